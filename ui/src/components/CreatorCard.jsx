import { useEffect, useState } from "preact/hooks";
import { CreatorAvatar } from "./CreatorAvatar.jsx";
import { DonationButtons } from "./DonationButtons.jsx";
import { open_link } from "./open_link.js";

/**
 * Whether the cover image loaded: null while it loads, then true or false.
 * The cover is drawn only once it loaded; a failed one leaves the plain layout.
 */
function use_cover(url) {
  const [state, set_state] = useState(/** @type {{url: string|null, ok: boolean|null}} */ ({ url: null, ok: null }));
  useEffect(() => {
    if (!url) return undefined;
    let alive = true;
    const image = document.createElement("img");
    image.onload = () => alive && set_state({ url, ok: true });
    image.onerror = () => alive && set_state({ url, ok: false });
    image.src = url;
    return () => {
      alive = false;
    };
  }, [url]);
  return !!url && state.url === url && state.ok === true;
}

/** The creator block of the install confirmation. */
export function CreatorCard({ creator }) {
  const has_cover = use_cover(creator?.cover ?? null);
  if (!creator) return null;
  const donates = Array.isArray(creator.donation) && creator.donation.length > 0;
  return (
    <div
      class={has_cover ? "creator has-cover" : "creator"}
      style={has_cover ? { backgroundImage: `url("${String(creator.cover).replace(/["\\]/g, "\\$&")}")` } : undefined}
    >
      <CreatorAvatar creator={creator} class="creator-avatar" />
      <div class="creator-text">
        <div class="creator-name">
          {creator.profileUrl ? (
            <button
              type="button"
              class="creator-link"
              title="Open the profile on Skyloft"
              onClick={() => open_link(creator.profileUrl)}
            >
              {creator.name}
            </button>
          ) : (
            <span>{creator.name}</span>
          )}
          {creator.proCreator ? (
            <span class="creator-pro" title="Professional Creator on Skyloft">
              Pro Creator
            </span>
          ) : null}
        </div>
        <div class="creator-hint">
          {donates ? "Shares this for free. Say thanks with a donation:" : "Creator on Skyloft"}
        </div>
      </div>
      <DonationButtons creator={creator} />
    </div>
  );
}
