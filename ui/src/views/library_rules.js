// @ts-check
// The decisions of the Library page: the search, the two lists (ready to
// install, installed by hand), its texts and what one entry offers. Pure.
import { search_words } from "./settings_rules.js";
import { site_update_listed } from "../rules.js";

function entry_matches(candidate, words) {
  const e = candidate.entry;
  const text = [e.title ?? "", e.author?.name ?? "", e.category ?? ""].join(" ").toLowerCase();
  return words.every((w) => text.includes(w));
}

/**
 * The lists of the Library (`kinds` from library_kinds) for a search text and a tab
 * ("ready" or "byHand"): {ready, by_hand, both, by_hand_shown, shown, matching, words}.
 */
export function library_lists(kinds, search, tab) {
  const words = search_words(search);
  // Without a search every download matches: thousands of them, and no text is made.
  const matches = (c) => entry_matches(c, words);
  const ready = words.length === 0 ? kinds.ready : kinds.ready.filter(matches);
  const by_hand = words.length === 0 ? kinds.by_hand : kinds.by_hand.filter(matches);
  const both = kinds.both;
  const by_hand_shown = both ? tab === "byHand" : ready.length === 0 && by_hand.length > 0;
  const matching = ready.length + by_hand.length;
  return { ready, by_hand, both, by_hand_shown, shown: by_hand_shown ? by_hand : ready, matching, words };
}

/** The text under the title, with the count of entries Skyloft lists as updates. */
export function library_intro(sim_name, candidates) {
  let text = `Files from your Skyloft downloads for ${sim_name} that are not on this PC. Add-ons you installed by hand are recognised automatically and do not appear here.`;
  const m = candidates.filter((c) => site_update_listed(c.entry)).length;
  if (m > 0) {
    const one = m === 1;
    text += ` ${m} of them ${one ? "is" : "are"} listed as ${one ? "an update" : "updates"} on Skyloft, because a newer version came out since you downloaded ${one ? "it" : "them"}.`;
  }
  return text;
}

/** What shows instead of the list, or null when the list has entries. */
export function library_empty_text({ sim_name, total, shown, words, matching, search, library_unknown = false }) {
  if (total === 0 && library_unknown) {
    return "Your Skyloft library could not be read, so what is not on this PC and what has updates cannot be checked right now.";
  }
  if (total === 0) return `Everything from your library for ${sim_name} is on this PC.`;
  if (shown > 0) return null;
  if (words.length === 0) return "Nothing here.";
  if (matching > 0) {
    return `Nothing matches "${search}" here, but ${matching} ${matching === 1 ? "download does" : "downloads do"} in the other list.`;
  }
  return `Nothing matches "${search}".`;
}

/**
 * What one entry offers: the single file installed with the row's own button
 * (or null), why nothing can be installed (or null) and whether Skyloft lists
 * it as an update.
 */
export function entry_facts(candidate) {
  const { installable, others, partlyInstalled } = candidate;
  const single = installable.length === 1 && others.length === 0 && !partlyInstalled ? installable[0] : null;
  let reason = null;
  if (installable.length === 0) reason = others[0]?.reason ?? "Not installed by the Manager";
  return { single, reason, listed: site_update_listed(candidate.entry) };
}
