// @ts-check
// What the dialogs decide from their inputs: the texts, the main buttons, the
// changelog entries since the installed version, the creator groups, the
// uninstall options and the which-file choices. Pure.
import { is_new_row, find_library_file } from "../../rules.js";
import { format_size, format_time } from "../../format.js";

/** The free downloads of the day are used up (a Premium account has no limit). */
export function limit_reached(premium, quota) {
  return !premium && !!quota && quota.remaining === 0;
}

/**
 * The quota note of the install confirmation; null when there is none.
 * @param {{premium: boolean, quota: any, running_sim: string|null, count: number}} input
 */
export function quota_note({ premium, quota, running_sim, count }) {
  if (limit_reached(premium, quota)) {
    const limit = quota.limit === null || quota.limit === undefined ? "" : `${quota.limit} `;
    const when = quota.resetAt ? `. The next one is possible from ${format_time(quota.resetAt)}` : "";
    return `Today's ${limit}free downloads are used up${when}.`;
  }
  if (running_sim) return `${running_sim} is running. This starts when you close it.`;
  if (premium || !quota) return null;
  const { remaining, limit } = quota;
  if (remaining === null || remaining === undefined || limit === null || limit === undefined) return null;
  if (count > remaining) {
    return `You have ${remaining} of ${limit} free downloads left today. The rest stays in the list when the limit is reached.`;
  }
  return `You have ${remaining} of ${limit} free downloads left today. This uses ${count}.`;
}

/** Single, new install and verb of the install confirmation. */
export function confirm_terms(rows) {
  const single = rows.length === 1;
  const new_install = single && is_new_row(rows[0]);
  return { single, new_install, verb: new_install ? "Install" : "Update" };
}

/** The heading and the line below it. */
export function confirm_head(rows) {
  const { single, new_install, verb } = confirm_terms(rows);
  return {
    heading: single ? `${verb} ${rows[0].title}` : `Update ${rows.length} add-ons`,
    line: new_install ? "The latest changes of this add-on." : "What changed since the versions you have installed.",
  };
}

/**
 * The main button: "open" opens the add-on's page, "premium" the Premium
 * view, "confirm" queues the rows.
 * @returns {{action: "open"|"premium"|"confirm", label: string, style: "primary"|"gold", title?: string}}
 */
export function confirm_main_button({ reached, single, sim_running, verb }) {
  if (reached && single) {
    return { action: "open", label: "Open on Skyloft", style: "primary", title: "Download it there and install it by hand" };
  }
  if (reached) return { action: "premium", label: "Upgrade to Premium", style: "gold" };
  if (sim_running) return { action: "confirm", label: "Add to queue", style: "primary" };
  return { action: "confirm", label: single ? `${verb} now` : "Update all", style: "primary" };
}

const DAY_AND_MONTH = new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "long" });

/** " Premium has no daily limit" with the running promotion, if any, and the full stop. */
export function premium_sentence(promotion) {
  if (!promotion) return " Premium has no daily limit.";
  const discount = String(promotion.offer ?? "").trim().split(/\s+/)[0] ?? "";
  return ` Premium has no daily limit, and until ${DAY_AND_MONTH.format(promotion.until)} it is ${discount} off with the code ${promotion.code}.`;
}

/** The warning about files the site has not checked; null when every row is checked. */
export function unchecked_warning(rows) {
  const n = rows.filter((r) => r.unchecked).length;
  if (n === 0) return null;
  const what = n === 1 ? "this file" : `${n} of these files`;
  return `Skyloft has not checked what is in ${what}. If it turns out not to be a simulator add-on, nothing is installed, but the download still counts.`;
}

/** The changelog entries newer than the installed version (all when it is empty or not listed). */
export function changelog_since(entries, installed) {
  const list = entries ?? [];
  if (!installed) return list;
  const at = list.findIndex((e) => e.version === installed);
  return at < 0 ? list : list.slice(0, at);
}

/** The rows grouped by creator, groups and rows in the order of first appearance. */
export function group_by_creator(rows) {
  /** @type {Map<string, {key: string, creator: any, rows: any[]}>} */
  const groups = new Map();
  for (const row of rows) {
    const c = row.creator;
    const key = c ? `creator:${c.id ?? c.username ?? c.name}` : `addon:${row.id}`;
    if (!groups.has(key)) groups.set(key, { key, creator: c ?? null, rows: [] });
    groups.get(key).rows.push(row);
  }
  return [...groups.values()];
}

/** What one changelog section of the confirmation shows. */
export function changelog_section(row, loaded, single) {
  const entries = Array.isArray(loaded) ? changelog_since(loaded, row.installed) : [];
  const first_is_latest = row.installed === "" && entries.length > 0 && entries[0].version === row.latest;
  const has_head = !(first_is_latest && single && !row.variant);
  return { entries, first_is_latest, has_head };
}

/** Whether the uninstall dialog offers the removal from the site downloads, or a note instead. */
export function uninstall_options(row, library, rows) {
  const none = { canRemoveFromDownloads: false, downloadsNote: null };
  if (row.fileId === null || row.fileId === undefined) return none;
  const entry = (library ?? []).find((e) => e.fileId === row.fileId);
  if (!entry) return none;
  if (entry.isPayware === true) {
    return { canRemoveFromDownloads: false, downloadsNote: "It stays in your Skyloft downloads, because you bought it." };
  }
  const other = (rows ?? []).some((r) => r.id !== row.id && r.fileId === row.fileId && r.folders.length > 0);
  if (other) {
    return {
      canRemoveFromDownloads: false,
      downloadsNote: "It stays in your Skyloft downloads, because another file of this add-on is still installed.",
    };
  }
  return { canRemoveFromDownloads: true, downloadsNote: null };
}

/**
 * The heading and line of the uninstall dialog.
 * @param {{name: string, local: {folders: number, diskBytes: number|null, keptIn: string|null}|null}} input
 */
export function uninstall_texts({ name, local }) {
  if (!local) {
    return {
      heading: `Remove ${name} from your downloads?`,
      line: "It is not on this PC. It disappears from your library here and from My Downloads on Skyloft.",
    };
  }
  const heading = `Uninstall ${name}?`;
  if (local.keptIn) {
    return {
      heading,
      line: `Its files are in ${local.keptIn}, a folder of your own. They stay there; only the link in the Community folder is removed, so the simulator no longer loads it.`,
    };
  }
  const what = local.folders === 1 ? "its folder" : `its ${local.folders} folders`;
  const size = typeof local.diskBytes === "number" ? ` (${format_size(local.diskBytes)})` : "";
  return {
    heading,
    line: `Deletes ${what}${size} from this PC. This cannot be undone here; you can install it again from your library.`,
  };
}

/** The uninstall dialog's inputs for a row (row form) or a library entry (entry form). */
export function uninstall_inputs(target, library, rows) {
  if (Array.isArray(target.folders)) {
    return {
      title: target.title,
      variant: target.variant ?? null,
      local: {
        folders: target.folders.length,
        diskBytes: target.diskBytes ?? null,
        keptIn: target.location === "external" ? target.target ?? "another folder" : null,
      },
      ...uninstall_options(target, library, rows),
    };
  }
  return { title: target.title, variant: null, local: null, canRemoveFromDownloads: true, downloadsNote: null };
}

/**
 * The line of the quit dialog. A running move counts as work too: quitting
 * then stops it part-way, so the dialog never calls that safe.
 */
export function quit_line(count, moving) {
  const move = "Add-ons are being moved between folders. If you quit now, the move stops part-way and the add-ons not moved yet stay where they are.";
  if (count > 0) {
    const who = count === 1 ? "add-on is" : "add-ons are";
    const text = `${count} ${who} being installed or waiting for it. If you quit now, that stops: unfinished downloads are dropped and have to start again. What is already installed stays as it is.`;
    return moving ? `${text} ${move}` : text;
  }
  return moving ? move : "Nothing is being installed any more. You can quit safely.";
}

/**
 * The choices of the which-file question: the candidates found in the
 * library, whether entry titles are shown and the first selection.
 */
export function which_file_choices(question, library) {
  const choices = [];
  for (const ref of question?.candidates ?? []) {
    const found = find_library_file(library ?? [], ref);
    if (found) choices.push({ ref, entry: found.entry, item: found.item });
  }
  const files = new Set(choices.map((x) => x.entry.fileId));
  const initial = choices.find((x) => x.item.downloadedVersion) ?? null;
  return { choices, show_entry_title: files.size > 1, initial: initial ? initial.ref : null };
}
