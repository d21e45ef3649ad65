// @ts-check
// What an add-on row shows and offers, decided from its row alone: its flags,
// the texts of its version and action cells, its switch and its "More" menu.
// Pure functions; the components draw their answers.
import { is_new_row, version_label } from "../rules.js";
import { format_size, drive_label } from "../format.js";

/** The flags a row derives from its status and folders. */
export function row_flags(row) {
  const running = row.status === "downloading" || row.status === "installing";
  const is_new = is_new_row(row);
  return {
    running,
    is_new,
    version_unknown: !is_new && row.installed === "",
    managed: row.status !== "unmanaged",
    in_queue: running || row.status === "queued",
  };
}

/** Short and long texts of the reasons an installed row is outdated. */
/** The tooltip of a row whose latest version is unknown: the site library could not be read. */
export const LATEST_UNKNOWN = "Skyloft could not be read, so updates cannot be checked right now.";

export const UPDATE_REASONS = Object.freeze({
  unknown: {
    short: "Installed by hand, files differ",
    long: "This copy was installed by hand. Its files are not those of the current version, so it is probably older.",
  },
  reupload: {
    short: "Same version, new files",
    long: "The creator replaced the files without changing the version number.",
  },
  downloaded: {
    short: "Downloaded, but not installed",
    long: "You downloaded this version from Skyloft before, but the copy on this PC is older. The website counts it as up to date; the Manager goes by the files in your Community folder.",
  },
});

/** The rounded install progress, 0 to 100. */
export function progress_percent(row) {
  const p = Number(row.progress);
  if (!Number.isFinite(p)) return 0;
  return Math.min(100, Math.max(0, Math.round(p)));
}

/**
 * The version column.
 * Either {kind: "plain", now, sub} (current and unrecognized rows) or
 * {kind: "change", old (text or null for a new row), latest, sub, sub_title}.
 */
export function version_cell(row, simulator_running) {
  const { is_new, version_unknown, managed } = row_flags(row);
  if (row.status === "current" || row.status === "unmanaged") {
    let sub;
    let sub_title = null;
    if (!managed) sub = row.folders[0] ?? "";
    else if (row.latestUnknown) {
      sub = "Latest version unknown";
      sub_title = LATEST_UNKNOWN;
    } else if (row.skipped !== null && row.skipped !== undefined) sub = `Skipped ${version_label(row.skipped)}`;
    else sub = "Latest version";
    return { kind: "plain", now: version_label(row.installed), sub, sub_title };
  }
  let old = null;
  if (!is_new) old = version_unknown ? "Older" : version_label(row.installed);
  let sub = "";
  let sub_title = null;
  switch (row.status) {
    case "downloading":
      if (row.attempt > 1) sub = `Connection lost. Try ${row.attempt} of 4`;
      else if (row.totalBytes !== null && row.totalBytes !== undefined) {
        sub = `${format_size(row.doneBytes ?? 0)} of ${format_size(row.totalBytes)}`;
      } else sub = "Downloading";
      break;
    case "installing":
      sub = "Copying to Community folder";
      break;
    case "queued":
      sub = simulator_running ? "Starts when the simulator closes" : "Waiting for its turn";
      break;
    case "outdated":
      if (is_new) sub = "Not installed yet";
      else {
        const reason = row.updateReason ? UPDATE_REASONS[row.updateReason] : undefined;
        sub = reason ? reason.short : "Update available";
        sub_title = reason ? reason.long : null;
      }
      break;
    case "failed":
      sub = is_new ? "Install failed" : "Update failed";
      break;
  }
  return { kind: "change", old, latest: version_label(row.latest), sub, sub_title };
}

/**
 * The action column:
 * {kind: "button", label, primary, run: "update"|"identify"} |
 * {kind: "queued"} | {kind: "downloading", percent} | {kind: "installing"} |
 * {kind: "state", text, ok (the green check mark)}.
 */
export function action_cell(row, can_identify) {
  const { is_new } = row_flags(row);
  switch (row.status) {
    case "outdated":
      return { kind: "button", label: is_new ? "Install" : "Update", primary: true, run: "update" };
    case "failed":
      return { kind: "button", label: "Try again", primary: false, run: "update" };
    case "queued":
      return { kind: "queued" };
    case "downloading":
      return { kind: "downloading", percent: progress_percent(row) };
    case "installing":
      return { kind: "installing" };
    case "current":
      if (row.latestUnknown) return { kind: "state", text: "Not checked", ok: false };
      if (row.skipped !== null && row.skipped !== undefined) return { kind: "state", text: "Update skipped", ok: false };
      if (row.justUpdated) return { kind: "state", text: "Updated", ok: true };
      return { kind: "state", text: "Current", ok: false };
    default:
      if (can_identify) return { kind: "button", label: "Which file?", primary: false, run: "identify" };
      return { kind: "state", text: "Not managed", ok: false };
  }
}

/** The row's on/off switch: {checked, label, title, disabled}. */
export function switch_cell(row, toggle_blocked) {
  const { in_queue, is_new } = row_flags(row);
  let title;
  if (in_queue) title = "Wait until the update is done";
  else if (toggle_blocked) title = toggle_blocked;
  else if (row.enabled) title = "Switch off: stays installed, but the simulator does not load it";
  else title = "Switch on";
  return {
    checked: !!row.enabled,
    label: `${row.title} switched on`,
    title,
    disabled: in_queue || is_new || !!toggle_blocked,
  };
}

/** The parts of the meta line after the category and byline, in order. */
export function meta_notes(row) {
  const notes = [];
  if (row.sizeLabel) notes.push({ text: row.sizeLabel, title: null, off: false });
  if (row.location === "external") {
    notes.push({ text: `Linked from ${drive_label(row.target)}`, title: row.target ?? null, off: false });
  } else if (row.location === "library") {
    notes.push({ text: "In storage folder", title: null, off: false });
  }
  if (!row.enabled) notes.push({ text: "Switched off", title: null, off: true });
  return notes;
}

/** The error line of a failed row, or null. */
export function error_line(row) {
  if (row.status !== "failed") return null;
  const tail = is_new_row(row) ? "Nothing was installed." : "The installed version was not changed.";
  return row.error ? `${row.error} ${tail}` : tail;
}

/**
 * The "More" menu of an add-on row: [{label, onClick, danger?, blocked?}].
 * `ctl` supplies the operations, `busy_or_moving` and `blocked_reason`.
 */
export function row_menu_items(row, ctl) {
  const has_folders = row.folders.length > 0;
  const items = [];
  if (row.link) {
    items.push({ label: "Open page on Skyloft", onClick: () => ctl.open_url(row.link) });
  }
  if (has_folders) {
    items.push({
      label: "Open folder",
      onClick: () => ctl.open_row_folder(row),
    });
  }
  const skipped = row.skipped !== null && row.skipped !== undefined;
  if (row.status === "outdated" && has_folders && row.fileId !== null && row.fileId !== undefined && row.installed !== "") {
    items.push({
      label: `Skip ${version_label(row.latest)}`,
      onClick: () => ctl.skip_row_update(row),
    });
  }
  if (skipped) {
    items.push({
      label: `Offer ${version_label(row.skipped)} again`,
      onClick: () => ctl.offer_again(row),
    });
  }
  if (has_folders) {
    let blocked = null;
    if (ctl.busy_or_moving) blocked = "Wait until the running installs are done";
    else if (ctl.blocked_reason) blocked = ctl.blocked_reason;
    items.push({ label: "Uninstall", onClick: () => ctl.open_uninstall(row), danger: true, blocked });
  }
  return items;
}

/**
 * The entry a key moves the focus to in a menu of `count` entries, from the entry at `at`
 * (wrapping round at either end); null for a key that does not move it.
 */
export function menu_focus_step(key, at, count) {
  if (count <= 0) return null;
  switch (key) {
    case "ArrowDown":
      return (at + 1) % count;
    case "ArrowUp":
      return (at - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

/** Whether the menu opens upward: less room below the button than its items need. */
export function menu_opens_up(inner_height, button_bottom, count) {
  return inner_height - button_bottom < 36 * count + 24;
}

/** The category's thumbnail class: "thumb-scenery" and so on. */
export const thumb_class = (category) => `thumb-${String(category ?? "utility").toLowerCase()}`;
