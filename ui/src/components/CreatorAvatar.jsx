import { useState } from "preact/hooks";
import { initial_of } from "./account.js";

/**
 * The creator's avatar image, or the initial of the name in a round tile when
 * there is none or it does not load. `class` is the tile's style class
 * ("creator-avatar", "byline-avatar", "thanks-avatar", ...), which fixes its size: the image
 * loads lazily and decodes off the frame that first shows the tile, and nothing moves when it comes.
 */
export function CreatorAvatar({ creator, class: style }) {
  const [broken, set_broken] = useState(/** @type {string|null} */ (null));
  const url = creator?.avatar && creator.avatar !== broken ? creator.avatar : null;
  if (url) {
    return (
      <span class={style}>
        <img src={url} alt="" loading="lazy" decoding="async" onError={() => set_broken(url)} />
      </span>
    );
  }
  return (
    <span class={style} aria-hidden="true">
      {initial_of(creator?.name)}
    </span>
  );
}
