import { useState } from "preact/hooks";

/** The creator's avatar image, or the initial of the name when there is none or it does not load. */
export function CreatorAvatar({ creator, class: style }) {
  const [broken, set_broken] = useState(/** @type {string|null} */ (null));
  const url = creator?.avatar && creator.avatar !== broken ? creator.avatar : null;
  if (url) {
    return (
      <span class={style}>
        <img src={url} alt="" loading="lazy" onError={() => set_broken(url)} />
      </span>
    );
  }
  return (
    <span class={style} aria-hidden="true">
      {String(creator?.name ?? "").charAt(0).toUpperCase()}
    </span>
  );
}
