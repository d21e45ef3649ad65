import { CreatorAvatar } from "./CreatorAvatar.jsx";
import { DonationButtons } from "./DonationButtons.jsx";
import { CloseIcon } from "./icons.jsx";

import { thanks_key } from "../rules.js";

export { thanks_key };

/** The title line of a card: the one title, or "{n} add-ons by {creator name}". */
export function thanks_title(card) {
  const titles = card.titles ?? [];
  return titles.length === 1 ? titles[0] : `${titles.length} add-ons by ${card.creator?.name ?? ""}`;
}

/** The newest three thank-you cards at the bottom right. */
export function ThanksStack({ items, onDismiss }) {
  if (!items || items.length === 0) return null;
  return (
    <div class="thanks-stack" role="status">
      {items.slice(0, 3).map((card) => {
        const name = card.creator?.name ?? "";
        return (
          <div class="thanks" key={thanks_key(card.creator)}>
            <CreatorAvatar creator={card.creator} class="thanks-avatar" />
            <div class="thanks-body">
              <div class="thanks-what" title={(card.titles ?? []).join("\n")}>
                {thanks_title(card)}
              </div>
              <div class="thanks-ask">
                {card.fresh ? `Installed. Say thanks to ${name}:` : `Updated. Say thanks to ${name}:`}
              </div>
              <DonationButtons creator={card.creator} />
            </div>
            <button type="button" class="thanks-close" aria-label="Dismiss" onClick={() => onDismiss(card.creator)}>
              <CloseIcon />
            </button>
          </div>
        );
      })}
    </div>
  );
}
