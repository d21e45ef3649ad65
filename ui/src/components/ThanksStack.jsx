import { useLayoutEffect, useRef } from "preact/hooks";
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

/** The page's room below the lists for the cards: their height and the gaps around them. */
export const ROOM_PROPERTY = "--thanks-room";
const GAPS = 24 + 16;

/**
 * Keeps the page's room for the cards as tall as they are while they show, so a list can
 * scroll its last row above them instead of lying under them.
 */
function use_room(stack) {
  const measure = () => {
    const element = stack.current;
    if (element) document.documentElement.style.setProperty(ROOM_PROPERTY, `${Math.ceil(element.getBoundingClientRect().height) + GAPS}px`);
  };
  // After every render (a card came or went), and whenever the cards change size on their own.
  useLayoutEffect(measure);
  useLayoutEffect(() => {
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    if (stack.current) observer?.observe(stack.current);
    return () => {
      observer?.disconnect();
      document.documentElement.style.removeProperty(ROOM_PROPERTY);
    };
  }, []);
}

/** The newest three thank-you cards at the bottom right. */
export function ThanksStack({ items, onDismiss }) {
  if (!items || items.length === 0) return null;
  return <Cards items={items} onDismiss={onDismiss} />;
}

function Cards({ items, onDismiss }) {
  const stack = useRef(/** @type {HTMLDivElement|null} */ (null));
  use_room(stack);
  return (
    <div class="thanks-stack" role="status" ref={stack}>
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
