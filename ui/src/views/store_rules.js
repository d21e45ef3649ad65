// @ts-check
// The decisions of the Store page: which purchases show and in which order,
// the label of each, and the line of a running job. Pure.
import { order_purchases, purchases_for_sim, purchase_state } from "../rules.js";
import { search_words } from "./settings_rules.js";

/**
 * The text, the button and the urgency of a purchase that no job runs for.
 * @param {any} purchase
 * @param {string|null} state the purchase's state, null before the folders are read
 * @param {any[]} records the installed records it matched
 * @returns {{text: string, action: string, urgent: boolean}}
 */
export function purchase_label(purchase, state, records) {
  const store = purchase.version ? `v${purchase.version}` : null;
  const versions = [...new Set((records ?? []).map((r) => r.siteVersion).filter((v) => typeof v === "string" && v !== ""))];
  const installed = versions.length === 1 ? `v${versions[0]}` : null;
  switch (state) {
    case "current":
      return { text: "Installed · up to date" + (store ? ` (${store})` : ""), action: "Reinstall", urgent: false };
    case "outdated":
      if (installed && store && installed !== store) {
        return { text: `Installed ${installed} · the store has ${store}`, action: "Update", urgent: true };
      }
      return {
        text: "Installed · differs from the store's current files" + (store ? ` (${store})` : ""),
        action: "Update",
        urgent: true,
      };
    case "present": {
      let text = "Installed";
      if (installed) text += ` ${installed}`;
      if (store) text += ` · the store has ${store}`;
      return { text, action: "Reinstall", urgent: false };
    }
    case "missing":
      return { text: "Not installed" + (store ? ` · ${store}` : ""), action: "Install", urgent: false };
    default: {
      const downloaded = purchase.downloadedVersion ? purchase.downloadedVersion : null;
      if (purchase.updateAvailable) {
        const text = downloaded && store ? `Update: v${downloaded} → ${store}` : "Update available";
        return { text, action: "Update", urgent: true };
      }
      if (!downloaded) return { text: "Not downloaded yet" + (store ? ` · ${store}` : ""), action: "Install", urgent: false };
      return { text: `Downloaded v${downloaded}`, action: "Reinstall", urgent: false };
    }
  }
}

/**
 * The Store's list for the active simulator: each shown purchase with its
 * state and matched records (none before the folders are read), ordered
 * outdated, missing, then the rest; the count of purchases for other
 * simulators; the count of outdated ones.
 */
export function store_list({ purchases, sim, records, scanned, search }) {
  const all = purchases ?? [];
  const shown = purchases_for_sim(all, sim);
  const elsewhere = all.length - shown.length;
  const entries = shown.map((purchase) => {
    if (!scanned) return { purchase, state: null, records: [] };
    const { state, folders } = purchase_state(purchase, records ?? []);
    return { purchase, state, records: folders };
  });
  const differing = entries.filter((e) => e.state === "outdated").length;
  const words = search_words(search);
  const matching = entries.filter((e) => {
    const text = `${e.purchase.name ?? ""} ${e.purchase.publisher?.name ?? ""}`.toLowerCase();
    return words.every((w) => text.includes(w));
  });
  const listed = order_purchases(matching, (e) => e.state);
  return { shown: entries.length, elsewhere, differing, listed };
}

/** The text under the Store's title. */
export function store_intro(sim_name, differing) {
  let text = `Your purchases from the Skyloft store for ${sim_name} that the Manager can install. They do not count against your daily downloads.`;
  if (differing > 0) {
    text += ` ${differing} of the installed ones ${differing === 1 ? "differs" : "differ"} from what the store has now.`;
  }
  return text;
}

/** The line of a running (not failed) job. */
export function job_text(job, blocked) {
  if (job.status === "queued") return blocked ?? "Waiting for the running install";
  if (job.status === "downloading") return `Downloading ${Math.round(job.progress ?? 0)}%`;
  if (job.status === "installing") return "Installing…";
  return "";
}
