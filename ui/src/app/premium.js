// @ts-check
// The decisions of the Premium view: free or Premium account, today's free
// downloads and the countdown to the next one, the promotion built into this
// build (if any), and the account re-read after a purchase.
import { format_duration, format_time, parse_site_date } from "../format.js";

/** The daily number of free installs when the account's quota names none. */
export const DEFAULT_DAILY_LIMIT = 5;
/** How often the countdown to the next free download is renewed. */
export const COUNTDOWN_TICK_MS = 15000;
/** How long "Copy code" reads "Copied". */
export const COPIED_MS = 2500;

/**
 * The site's Premium page, opened in the browser.
 * @param {string} origin  the site's origin, as the shell tells it
 */
export const premium_url = (origin) => origin + "/premium";

/**
 * A promotion of the site's Premium membership.
 * @typedef {Object} Promotion
 * @property {string} name
 * @property {string} code   the discount code for the site's checkout
 * @property {string} offer  short offer text; its first word is the discount
 * @property {string} plans  the plans the code applies to
 * @property {Date} until    local date and time at which it ends
 */

/**
 * The promotion this build carries; none. The view and the confirm dialog
 * work the same without one.
 * @type {Promotion|null}
 */
export const PROMOTION = null;

/** The promotion while `now` (ms) is before its end, else null. */
export function active_promotion(now, promotion = PROMOTION) {
  if (!promotion) return null;
  return now < promotion.until.getTime() ? promotion : null;
}

/** Whole calendar days from now to the end, in local time (0 on the last day). */
export function promotion_days_left(until, now) {
  const a = new Date(now);
  const day = (d) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate());
  return Math.round((day(until) - day(a)) / 86400000);
}

/** "Ends today", "Ends tomorrow" or "{days} days left". */
export function ends_text(days) {
  if (days <= 0) return "Ends today";
  if (days === 1) return "Ends tomorrow";
  return `${days} days left`;
}

const LONG_DATE = new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "long", year: "numeric" });

/** The texts of the promotion's box and of the line under the Premium button. */
export function promotion_texts(promotion, now) {
  return {
    label: `${promotion.name} offer`,
    heading: `${promotion.name}: ${promotion.offer}`,
    body: `Enter the code at checkout for ${promotion.plans}. Valid until ${LONG_DATE.format(promotion.until)}.`,
    ends: ends_text(promotion_days_left(promotion.until, now)),
    discount: promotion.offer.trim().split(/\s+/)[0] ?? "",
  };
}

/**
 * The quota of the session as the page uses it: the daily number, whether the
 * free downloads are used up, the reset time and the milliseconds left until
 * it (null when it is missing or cannot be read).
 * @param {any} session the `User`
 * @param {number} now  ms since the epoch
 */
export function quota_state(session, now) {
  const quota = session?.downloadQuota ?? null;
  const limit = typeof quota?.limit === "number" ? quota.limit : DEFAULT_DAILY_LIMIT;
  const premium = session?.premium === true;
  const remaining = typeof quota?.remaining === "number" ? quota.remaining : null;
  const used_up = !premium && remaining === 0;
  const reset = used_up ? parse_site_date(quota?.resetAt) : null;
  return {
    premium,
    limit,
    remaining,
    used_up,
    reset_at: reset ? quota.resetAt : null,
    left: reset ? reset.getTime() - now : null,
  };
}

/**
 * Today's box of a free account: {used_up, bold, text}; bold is null when the
 * box only says that repeated downloads do not count.
 */
export function today_box(q) {
  const repeat = "A download you repeat within 24 hours does not count again.";
  if (q.used_up) {
    const next =
      q.left !== null && q.left > 0
        ? `The next one is possible in ${format_duration(q.left)}, at ${format_time(q.reset_at)}.`
        : "The next one is possible soon.";
    return {
      used_up: true,
      bold: `Today's ${q.limit} free downloads are used up.`,
      text: `${next} Until then you can download add-ons on Skyloft and install them by hand.`,
    };
  }
  if (q.remaining !== null) {
    return { used_up: false, bold: `${q.remaining} of ${q.limit} free downloads left today.`, text: repeat };
  }
  return { used_up: false, bold: null, text: repeat };
}

/**
 * Whether the page re-reads the account by itself: the downloads are used
 * up, the reset time was readable and has passed, and this reset time has not
 * been re-read for yet (so an answer with the same stale time does not start
 * a loop).
 */
export function refresh_due(q, refreshed_for) {
  return q.used_up && q.left !== null && q.left <= 0 && q.reset_at !== refreshed_for;
}

/**
 * Re-reads the account; never rejects. An expired sign-in ends the session
 * through `check_unauthorized`; other failures leave the page as it is.
 * @param {{reload_user: () => any, check_unauthorized: (e: any) => boolean}} ctl
 */
export async function refresh_account(ctl) {
  try {
    await ctl.reload_user();
  } catch (error) {
    try {
      ctl.check_unauthorized(error);
    } catch {
      // Nothing more to do: the page keeps showing the free account.
    }
  }
}
