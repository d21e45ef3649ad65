// @ts-check
// Which items of a long list are drawn: those in view and a few on either side, with the
// room the others take kept above and below them. Pure.

/** Lists shorter than this draw every item. */
export const WINDOW_FROM = 120;
/** Items drawn beyond each edge of the view: a Tab or an arrow key finds the next one drawn. */
export const OVERSCAN = 8;

/**
 * The items to draw of `count` items `item_height` pixels high each, for a view
 * `view_height` pixels high whose top is `view_top` pixels below the list's top (negative
 * while the list starts lower in the view): {start, end} (end excluded) and the pixels kept
 * before and after them.
 * @param {{count: number, item_height: number, view_top: number, view_height: number, overscan?: number}} a
 */
export function window_range({ count, item_height, view_top, view_height, overscan = OVERSCAN }) {
  const height = Math.max(1, item_height);
  const first = Math.floor(Math.max(0, view_top) / height);
  const last = Math.ceil(Math.max(0, view_top + Math.max(0, view_height)) / height);
  const start = Math.min(count, Math.max(0, first - overscan));
  const end = Math.max(start, Math.min(count, last + overscan));
  return { start, end, before: start * height, after: (count - end) * height };
}
