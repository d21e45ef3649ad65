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

/**
 * The height of one item of each kind of list before any is measured, in pixels: the
 * height of the common item of that kind (an add-on row; a Library entry with one file, and
 * one with a reason it cannot be installed). A list whose first drawing starts from the
 * right height is laid out once; a wrong one is corrected by measuring, in a second drawing.
 * @type {Readonly<Record<string, number>>}
 */
export const FIRST_ESTIMATES = Object.freeze({ addons: 77, library: 70, "library-by-hand": 70 });

/** The height of one item of a list of `kind`, before any is measured. */
export function first_estimate(kind) {
  return FIRST_ESTIMATES[kind] ?? FIRST_ESTIMATES.addons;
}

/**
 * The view a list assumes before it is laid out: its top at the top of the view, which is
 * as high as the window. It draws at least every item the list can show once laid out
 * while it is not scrolled: the list starts at or below the view's top, and no view is
 * higher than the window.
 */
export function guessed_view(window_height) {
  return { top: 0, height: Math.max(0, window_height) };
}

/**
 * Whether the items drawn before the list was laid out (`drawn`, a range of window_range,
 * for a guess of its view or the view it had when last shown) can stay after the list's
 * first reading of where it is asks for `wanted`: they do when they hold every item
 * `wanted` holds, so the list is not drawn and laid out a second time before its first frame
 * for a few items drawn beyond the edge. The next reading (a scroll, a resize) draws exactly
 * what it asks for.
 * @param {{start: number, end: number}} drawn
 * @param {{start: number, end: number}} wanted
 */
export function guess_holds(drawn, wanted) {
  return drawn.start <= wanted.start && wanted.end <= drawn.end;
}
