import { useState } from "preact/hooks";

/**
 * An image loaded lazily; nothing without a source or after a failed load (the tile's background shows).
 * @param {{src: string|null|undefined, class?: string}} props
 */
export function LazyImage({ src, class: style = undefined }) {
  const [broken, set_broken] = useState(/** @type {string|null} */ (null));
  if (typeof src !== "string" || src === "" || src === broken) return null;
  return <img class={style} src={src} alt="" loading="lazy" draggable={false} onError={() => set_broken(src)} />;
}
