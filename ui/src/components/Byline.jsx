import { CreatorAvatar } from "./CreatorAvatar.jsx";
import { open_link } from "./open_link.js";

/** The creator line of a row or entry: avatar and name, or "by {name}". */
export function Byline({ creator = null, name }) {
  if (!creator) return <span class="byline">by {name}</span>;
  return (
    <span class="byline">
      <CreatorAvatar creator={creator} class="byline-avatar" />
      {creator.profileUrl ? (
        <button
          type="button"
          class="byline-link"
          title="Open the profile on Skyloft"
          onClick={() => open_link(creator.profileUrl)}
        >
          {creator.name}
        </button>
      ) : (
        <span>{creator.name}</span>
      )}
    </span>
  );
}
