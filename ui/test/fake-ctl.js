// A controller object for view tests: the controller's own initial state (with
// nothing stored) for a signed-in user with an empty ready scan, every operation
// recorded in `ctl.calls` as [name, ...args]. Give the fields a test needs as
// overrides.
import { initial_state } from "../src/app/core.js";
import { create_settings_store } from "../src/settings.js";
import { library_kinds } from "../src/rules.js";

const OPERATIONS = [
  "set_view", "show_banner", "show_toast", "request_sync", "request_quiet_sync", "end_session",
  "check_unauthorized", "reload_user", "update_session", "signed_in", "new_sign_in_url",
  "valid_login_ref", "clear_login_ref", "sign_in_with_token", "handle_install_link",
  "set_active_sim", "open_confirm", "close_confirm", "open_which_file", "close_which_file",
  "open_uninstall", "close_uninstall", "close_quit_dialog", "quit_anyway", "dismiss_thanks",
  "set_preferences", "set_autostart", "queue_rows", "cancel_row", "queue_store", "cancel_store",
  "switch_rows", "skip_row_update", "offer_again", "open_row_folder", "uninstall",
  "answer_which_file", "choose_community_folder", "choose_storage_folder",
  "move_rows_to_storage", "move_rows_to_community", "install_app_update", "open_url", "clear_toast",
  "set_community_path", "set_storage_path", "check_app_update",
  "activate_profile", "enabled_folders", "uninstall_row", "remove_from_downloads", "open_path", "open_log_folder",
];

export function fake_ctl(overrides = {}) {
  const calls = [];
  const ctl = {
    calls,
    ...initial_state(create_settings_store()),
    session: { userId: 7, username: "pilot", avatar: null, premium: false, quota: null },
    scan_state: "ready",
    // What the controller derives from its state and sets beside it.
    active_sim: "msfs2024",
    moving: false,
    app_update: { stage: "idle" },
    app_version: "",
    running_slot: null,
    switching: false,
    community_folder: "/home/pilot/Community",
    storage_folder: null,
    available_sims: ["msfs2024"],
    sim_running: false,
    updates: [],
    up_to_date: [],
    unrecognized: [],
    running_count: 0,
    busy: false,
    busy_or_moving: false,
    blocked_reason: null,
    candidates: [],
    library_count: 0,
    store_count: 0,
    installed_rows: [],
    movable_rows: [],
    stored_rows: [],
    install_refusal: null,
  };
  for (const name of OPERATIONS) {
    ctl[name] = (...args) => {
      calls.push([name, ...args]);
      return undefined;
    };
  }
  Object.assign(ctl, overrides);
  // The Library's kinds as the controller derives them from the candidates given.
  if (!("library_kinds" in overrides)) ctl.library_kinds = library_kinds(ctl.candidates);
  return ctl;
}
