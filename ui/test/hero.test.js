import { test } from "node:test";
import assert from "node:assert/strict";
import { updates_hero } from "../src/app/hero.js";
import { list_row } from "./rows-fixture.js";

const outdated = (id, fields = {}) => list_row({ id, status: "outdated", latest: "2.0", ...fields });
const current = (id) => list_row({ id, status: "current" });

const state = (fields = {}) => ({
  scan_state: "ready",
  scan_error: "",
  community_folder: "/games/Community",
  updates: [],
  up_to_date: [],
  library_count: 0,
  active_sim: "msfs2024",
  busy: false,
  busy_or_moving: false,
  sim_running: false,
  running_slot: null,
  running_count: 0,
  ...fields,
});

test("heading and line: the first case that applies", () => {
  const cases = [
    ["detecting without folder", { scan_state: "detecting", community_folder: null }, "Checking your add-ons", "Looking for your simulator"],
    ["scanning", { scan_state: "scanning", updates: [outdated("a")] }, "Checking your add-ons", "Reading /games/Community"],
    ["no folder", { scan_state: "no-folder", community_folder: null }, "No Community folder found", "No Microsoft Flight Simulator installation was found on this PC. Choose your Community folder in Settings."],
    ["error", { scan_state: "error", scan_error: "Access is denied." }, "The Community folder could not be read", "Access is denied."],
    ["nothing, one library file", { library_count: 1 }, "No Skyloft add-ons found on this PC", "Your Skyloft library has 1 file for MSFS 2024 that is not on this PC. Install them from the Library and the app keeps them up to date."],
    ["nothing, three library files", { library_count: 3, active_sim: "msfs2020" }, "No Skyloft add-ons found on this PC", "Your Skyloft library has 3 files for MSFS 2020 that are not on this PC. Install them from the Library and the app keeps them up to date."],
    ["nothing at all", {}, "No Skyloft add-ons found on this PC", "Add-ons you download on Skyloft appear in the Library. Install them from there and the app keeps them up to date."],
    ["all current", { up_to_date: [current("a"), current("b")] }, "Everything is current.", "All 2 add-ons this app manages for MSFS 2024 match the latest versions."],
    ["the one current", { up_to_date: [current("a")] }, "Everything is current.", "The one add-on this app manages for MSFS 2024 matches the latest version."],
    ["site library unread", { up_to_date: [current("a"), current("b")], library_unknown: true }, "Updates cannot be checked right now", "Skyloft could not be read. Your 2 add-ons for MSFS 2024 are shown as installed; check again later."],
    ["site library unread, one add-on", { up_to_date: [current("a")], library_unknown: true }, "Updates cannot be checked right now", "Skyloft could not be read. Your 1 add-on for MSFS 2024 is shown as installed; check again later."],
    ["site library unread, only failures", { updates: [list_row({ status: "failed" })], library_unknown: true }, "1 update failed", "The installed versions were not changed. Try again when your connection is stable."],
    ["waiting for the simulator", { updates: [list_row({ status: "queued" })], busy: true, sim_running: true, running_count: 1 }, "1 download is waiting", "They start when you close the simulator."],
    ["waiting, several", { updates: [list_row({ status: "queued" })], busy: true, sim_running: true, running_count: 3 }, "3 downloads are waiting", "They start when you close the simulator."],
    ["simulator runs but a download holds the slot", { updates: [list_row({ status: "downloading" })], busy: true, sim_running: true, running_slot: "site:1:0", running_count: 1 }, "Installing 1 add-on", "Installed versions stay in place until each download is complete and unpacked."],
    ["installing", { updates: [list_row({ status: "downloading" })], busy: true, running_count: 2 }, "Installing 2 add-ons", "Installed versions stay in place until each download is complete and unpacked."],
    ["one new version", { updates: [outdated("a"), list_row({ id: "b", status: "failed" })], up_to_date: [current("c")] }, "1 add-on has a new version", "1 other add-on is current."],
    ["new versions", { updates: [outdated("a"), outdated("b")], up_to_date: [] }, "2 add-ons have a new version", "0 other add-ons are current."],
    ["only failures", { updates: [list_row({ status: "failed" })] }, "1 update failed", "The installed versions were not changed. Try again when your connection is stable."],
    ["failures", { updates: [list_row({ id: "a", status: "failed" }), list_row({ id: "b", status: "failed" })] }, "2 updates failed", "The installed versions were not changed. Try again when your connection is stable."],
  ];
  for (const [name, fields, heading, line] of cases) {
    const hero = updates_hero(state(fields));
    assert.deepEqual([hero.heading, hero.line], [heading, line], name);
  }
});

test("buttons follow the scan state and the lists", () => {
  const a = outdated("a");
  const fresh = outdated("n", { folders: [], installed: "" });
  const b = outdated("b");
  const cases = [
    ["rows to update, new ones left out", { updates: [a, fresh, list_row({ id: "f", status: "failed" }), b] }, { update_all: [a, b], open_library: false, open_settings: false, check_again: { label: "Check again", disabled: false } }],
    ["only new rows", { updates: [fresh] }, { update_all: null, open_library: false, open_settings: false, check_again: { label: "Check again", disabled: false } }],
    ["no rows, library files", { library_count: 2 }, { update_all: null, open_library: true, open_settings: false, check_again: { label: "Check again", disabled: false } }],
    ["only current rows", { up_to_date: [current("c")], library_count: 2 }, { update_all: null, open_library: false, open_settings: false, check_again: { label: "Check again", disabled: false } }],
    ["no folder", { scan_state: "no-folder", library_count: 2 }, { update_all: null, open_library: false, open_settings: true, check_again: null }],
    ["error", { scan_state: "error" }, { update_all: null, open_library: false, open_settings: true, check_again: { label: "Check again", disabled: false } }],
    ["scanning", { scan_state: "scanning", updates: [a] }, { update_all: null, open_library: false, open_settings: false, check_again: { label: "Checking…", disabled: true } }],
    ["detecting", { scan_state: "detecting" }, { update_all: null, open_library: false, open_settings: false, check_again: { label: "Checking…", disabled: true } }],
    ["busy", { updates: [a, list_row({ id: "q", status: "queued" })], busy: true, busy_or_moving: true, running_count: 1 }, { update_all: [a], open_library: false, open_settings: false, check_again: { label: "Check again", disabled: true } }],
  ];
  for (const [name, fields, expected] of cases) {
    const { update_all, open_library, open_settings, check_again } = updates_hero(state(fields));
    assert.deepEqual({ update_all, open_library, open_settings, check_again }, expected, name);
  }
});

test("the horizon glows only for a ready list with updates", () => {
  assert.equal(updates_hero(state({ updates: [outdated("a")] })).calm, false);
  assert.equal(updates_hero(state({ up_to_date: [current("a")] })).calm, true);
  assert.equal(updates_hero(state({ scan_state: "scanning", updates: [outdated("a")] })).calm, true);
});
