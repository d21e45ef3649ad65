import { CreatorAvatar } from "./CreatorAvatar.jsx";
import { open_url } from "../ipc.js";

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
          onClick={() => open_url(creator.profileUrl).catch(() => {})}
        >
          {creator.name}
        </button>
      ) : (
        <span>{creator.name}</span>
      )}
    </span>
  );
}
