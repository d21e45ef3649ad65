// @ts-check
// Install links: the website's "install with the Manager" button opens the
// program with a link; it waits until the user is signed in and the folders
// are read, may switch to the add-on's simulator, and ends in the install
// dialog (or a toast or banner that says why not).
import { text_of, fetch_install_info } from "../ipc.js";
import { entry_items, installability, candidate_row, sim_short_name, SIMULATORS } from "../rules.js";
import { community_folder_of } from "./derive.js";
import { install_link_step, joined_names, INSTALL_LINK_NO_FOLDER, INSTALL_LINK_SIGN_IN } from "./decisions.js";

export const SIM_SWITCH_DELAY_MS = 100;

/** @typedef {import("./controller.js").Controller} Controller */

/** Operation `handle_install_link`; the rule that takes up a pending link. @param {Controller} c */
export function attach_install_links(c) {
  c.watch(
    (s) => [s.pending_link ? JSON.stringify(s.pending_link) : "", s.session !== null, s.scan_state, c.derived().busy_or_moving].join("\u0000"),
    () => process_pending_link(c),
  );
  c.ops.handle_install_link = (link) => handle_install_link(c, link);
}

/** @param {Controller} c */
function process_pending_link(c) {
  const link = c.state.pending_link;
  if (!link) return;
  const step = install_link_step({ signed_in: c.state.session !== null, scan_state: c.state.scan_state });
  if (step === "notice") {
    c.update({ sign_in_notice: INSTALL_LINK_SIGN_IN });
  } else if (step === "drop") {
    c.update({ pending_link: null });
    c.ops.show_banner(INSTALL_LINK_NO_FOLDER);
  } else if (step === "handle") {
    c.update({ pending_link: null });
    c.ops.handle_install_link(link);
  }
}

/** @param {Controller} c */
async function handle_install_link(c, link) {
  if (c.state.session === null) return;
  const epoch = c.mem.epoch;
  c.log("info", `install link: add-on ${link.addon}, file ${link.item}`);
  if (answer_installed_row(c, link)) return;
  let entry = c.state.library.find((e) => e.fileId === link.addon);
  const in_library = !!entry;
  if (!entry) {
    entry = await fetch_link_entry(c, link, epoch);
    if (!entry) return;
  }
  const item = entry_items(entry).find((i) => i.itemId === link.item);
  if (!item) {
    c.ops.show_banner(`${entry.title} has no file with the number ${link.item}.`);
    return;
  }
  if (refuse_uninstallable(c, entry, item)) return;
  if (switch_sim_for_link(c, link, entry, epoch)) return;
  if (!in_library) c.update((s) => ({ library: [...s.library, entry] }));
  c.ops.open_confirm([candidate_row(entry, item)]);
  const user = c.state.session;
  if (link.user !== null && link.user !== undefined && user && link.user !== user.userId) {
    c.ops.show_toast(`The website is signed in with another account. This download counts for ${user.username}.`);
  }
}

/** A link for an installed row: its update is offered, or a toast says why not. @param {Controller} c */
function answer_installed_row(c, link) {
  const installed = c.state.rows.find((r) => r.folders.length > 0 && r.fileId === link.addon && r.itemId === link.item);
  if (!installed) return false;
  if (installed.status === "outdated" || installed.status === "failed") c.ops.open_confirm([installed]);
  else if (installed.status === "current") c.ops.show_toast(`${installed.title} is already installed and up to date.`);
  else c.ops.show_toast(`${installed.title} is being installed already.`);
  return true;
}

/** The site entry of a link's add-on outside the library; null when it could not be read or is stale. @param {Controller} c */
async function fetch_link_entry(c, link, epoch) {
  let entry;
  try {
    entry = await fetch_install_info(link.addon);
  } catch (error) {
    if (epoch !== c.mem.epoch) return null;
    if (!c.ops.check_unauthorized(error)) {
      c.ops.show_banner(`The add-on from the website could not be opened. ${text_of(error)}`);
    }
    return null;
  }
  if (epoch !== c.mem.epoch || c.state.session === null) return null;
  return entry;
}

/** Whether the Manager cannot install the item; the banner says why. @param {Controller} c */
function refuse_uninstallable(c, entry, item) {
  const { kind, reason } = installability(entry, item);
  if (kind !== "no" && kind !== "extra") return false;
  const detail = reason ? `: ${reason}` : "";
  const by_hand = entry.isPayware === true ? "" : " Download it on Skyloft and install it by hand.";
  c.ops.show_banner(`${entry.title} cannot be installed by the Manager${detail}.${by_hand}`);
  return true;
}

/**
 * An add-on for another simulator: switches to it and takes the link up
 * again there. Answers whether the link is handled for now.
 * @param {Controller} c
 */
function switch_sim_for_link(c, link, entry, epoch) {
  const known = (entry.simulator ?? []).filter((id) => SIMULATORS.some((s) => s.id === id));
  const d = c.derived();
  if (known.length === 0 || known.includes(d.active_sim)) return false;
  const target = known.find((id) => community_folder_of(id, c.state.community_paths, c.state.detected) !== null);
  if (target === undefined) {
    c.ops.show_banner(`${entry.title} is for ${joined_names(known.map(sim_short_name))}, which was not found on this PC.`);
    return true;
  }
  // Switching the simulator drops the queued and running rows of the
  // current one: while work runs the link waits for it to end.
  if (d.busy_or_moving) {
    c.update({ pending_link: link });
    return true;
  }
  c.ops.set_active_sim(target);
  c.env.set_timeout(() => {
    if (epoch === c.mem.epoch) c.update({ pending_link: link });
  }, SIM_SWITCH_DELAY_MS);
  return true;
}
