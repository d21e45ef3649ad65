// A controller object for view tests: the controller's own initial state (with
// nothing stored) for a signed-in user with an empty ready scan, every operation
// recorded in `ctl.calls` as [name, ...args]. Give the fields a test needs as
// overrides.
import { initial_state } from "../src/app/core.js";
import { create_settings_store } from "../src/settings.js";
import { library_kinds } from "../src/rules.js";
import { create_controller } from "../src/app/controller.js";
import { still_env } from "./fake-env.js";

// The controller's own operations, so a view test offers exactly what the page does: one a
// view calls that the controller lacks fails the test instead of passing against the fake.
const OPERATIONS = Object.keys(create_controller(still_env()).ops);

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
    folders_read: true,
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
