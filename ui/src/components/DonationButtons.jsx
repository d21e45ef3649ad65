import { HeartIcon } from "./icons.jsx";
import { open_link } from "./open_link.js";

/** One button per donation link of the creator, in the given order. */
export function DonationButtons({ creator }) {
  const links = Array.isArray(creator?.donation) ? creator.donation : [];
  if (links.length === 0) return null;
  return (
    <div class="creator-donate">
      {links.map((link) => (
        <button type="button" key={link.url} class="btn btn-donate" title={link.url} onClick={() => open_link(link.url)}>
          <HeartIcon />
          {link.label}
        </button>
      ))}
    </div>
  );
}
