import { useState } from "preact/hooks";

/**
 * An image loaded lazily and decoded off the frame that first shows its box (the box's size is
 * fixed by its style, so nothing moves when the picture comes); nothing without a source or
 * after a failed load (the tile's background shows).
 * @param {{src: string|null|undefined, class?: string}} props
 */
export function LazyImage({ src, class: style = undefined }) {
  const [broken, set_broken] = useState(/** @type {string|null} */ (null));
  if (typeof src !== "string" || src === "" || src === broken) return null;
  return <img class={style} src={src} alt="" loading="lazy" decoding="async" draggable={false} onError={() => set_broken(src)} />;
}
