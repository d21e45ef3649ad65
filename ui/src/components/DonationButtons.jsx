import { open_url } from "../ipc.js";

/** One button per donation link of the creator, in the given order. */
export function DonationButtons({ creator }) {
  const links = Array.isArray(creator?.donation) ? creator.donation : [];
  if (links.length === 0) return null;
  return (
    <div class="creator-donate">
      {links.map((link) => (
        <button
          type="button"
          key={link.url}
          class="btn btn-donate"
          title={link.url}
          onClick={() => open_url(link.url).catch(() => {})}
        >
          <svg class="heart" width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
            <path d="M8 14s-6-3.6-6-8a3.2 3.2 0 0 1 6-1.6A3.2 3.2 0 0 1 14 6c0 4.4-6 8-6 8z" fill="currentColor" />
          </svg>
          {link.label}
        </button>
      ))}
    </div>
  );
}
