import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { fake_ctl } from "./fake-ctl.js";
import { record } from "./fixtures.js";
import { still_env } from "./fake-env.js";
import { use_dom, in_app, render_in_app, tl } from "./view-fixture.js";

const V = use_dom(() => import("../src/views/ProfilesView.jsx"));

const row = (id, folders, enabled) => ({ id, folders, enabled, title: id, status: "current" });
const ROWS = [row("a", ["a"], true), row("b", ["b1", "b2"], false), row("c", ["c"], false)];
const RECORDS = [
  record({ folder: "a", enabled: true }),
  record({ folder: "b1", enabled: false }),
  record({ folder: "b2", enabled: false }),
  record({ folder: "c", enabled: false }),
];
const PROFILES = [
  { id: "p1", name: "Only A", enabled: ["A"] },
  { id: "p2", name: "B and C", enabled: ["b1", "b2", "c", "gone"] },
];

/** A fake controller with the profiles and their rows. */
const ctl_with = (overrides = {}) =>
  fake_ctl({ rows: ROWS, records: RECORDS, profiles: { msfs2024: PROFILES, msfs2020: [] }, ...overrides });

function show(ctl) {
  render_in_app(ctl, <V.ProfilesView />);
  return ctl;
}

const item = (name) => tl.screen.getByText(name).closest("li");
const buttons = (li) => [...li.querySelectorAll("button")].map((b) => b.textContent);

describe("profile rows", () => {
  test("the active profile is marked, the other says what it would switch", () => {
    show(ctl_with());
    const active = item("Only A");
    assert.equal(active.querySelector(".row-meta").textContent, "1 add-on on");
    assert.deepEqual(buttons(active), ["Delete"]);
    assert.ok(tl.within(active).getByText("Active"));

    const other = item("B and C");
    assert.deepEqual(
      [...other.querySelectorAll(".row-meta span")].map((s) => s.textContent),
      ["2 add-ons on", "1 no longer installed", "Switches 2 on, 1 off"],
    );
    assert.deepEqual(buttons(other), ["Delete", "Save current here", "Activate"]);
    assert.equal(
      tl.within(other).getByText("Save current here").title,
      "Replace this profile with the add-ons that are on right now",
    );
  });

  test("activate and overwrite call the controller with the profile", () => {
    const ctl = show(ctl_with());
    const other = item("B and C");
    tl.fireEvent.click(tl.within(other).getByText("Activate"));
    tl.fireEvent.click(tl.within(other).getByText("Save current here"));
    assert.deepEqual(ctl.calls, [
      ["activate_profile", PROFILES[1]],
      ["overwrite_profile", PROFILES[1]],
    ]);
  });

  test("while blocked the notice shows why and Activate is disabled; saving stays possible", () => {
    const reason = "Close Microsoft Flight Simulator 2024 first. It only notices changed add-ons when it starts.";
    show(ctl_with({ blocked_reason: reason }));
    assert.equal(tl.screen.getByRole("status").textContent, reason);
    assert.equal(tl.within(item("B and C")).getByText("Activate").disabled, true);
    assert.equal(tl.within(item("B and C")).getByText("Save current here").disabled, false);
  });

  test("deleting asks in place, one profile at a time", () => {
    const ctl = show(ctl_with());
    tl.fireEvent.click(tl.within(item("Only A")).getByText("Delete"));
    assert.deepEqual(buttons(item("Only A")), ["Keep", "Delete profile"]);

    tl.fireEvent.click(tl.within(item("B and C")).getByText("Delete"));
    assert.deepEqual(buttons(item("Only A")), ["Delete"], "the confirmation moved");
    assert.deepEqual(buttons(item("B and C")), ["Keep", "Delete profile"]);

    tl.fireEvent.click(tl.within(item("B and C")).getByText("Keep"));
    assert.deepEqual(buttons(item("B and C")), ["Delete", "Save current here", "Activate"]);

    tl.fireEvent.click(tl.within(item("B and C")).getByText("Delete"));
    tl.fireEvent.click(tl.within(item("B and C")).getByText("Delete profile"));
    assert.deepEqual(ctl.calls, [["delete_profile", PROFILES[1]]]);
  });

  test("the other simulator's list is shown for it", () => {
    show(ctl_with({ active_sim: "msfs2020" }));
    assert.equal(tl.screen.queryByText("Only A"), null);
    assert.ok(tl.screen.getByText(/A profile remembers which MSFS 2020 add-ons/));
  });
});

describe("new profile", () => {
  const field = () => tl.screen.getByPlaceholderText("Airliners Europe");
  const save = () => tl.screen.getByText("Save profile");

  test("the label counts the add-ons that are on, in the plural form", () => {
    show(ctl_with());
    assert.ok(tl.screen.getByText("Save the 1 add-ons that are on right now as a new profile"));
  });

  test("a name is trimmed and saved by Enter; the field empties; blanks cannot be saved", () => {
    const ctl = show(ctl_with());
    assert.equal(save().disabled, true);
    tl.fireEvent.input(field(), { target: { value: "   " } });
    assert.equal(save().disabled, true);
    tl.fireEvent.input(field(), { target: { value: "  Bush flying " } });
    assert.equal(save().disabled, false);
    tl.fireEvent.submit(field().closest("form"));
    assert.deepEqual(ctl.calls, [["save_profile", "Bush flying"]]);
    assert.equal(field().value, "");
  });

  test("the field holds at most 40 characters, counted in code points", () => {
    const ctl = show(ctl_with());
    tl.fireEvent.input(field(), { target: { value: "✈️".repeat(10) + "🛩".repeat(30) } });
    // "✈️" is two code points (the sign and a variation selector): 20 + 20 kept.
    assert.equal(field().value, "✈️".repeat(10) + "🛩".repeat(20));
    tl.fireEvent.input(field(), { target: { value: "x".repeat(45) } });
    assert.equal(field().value, "x".repeat(40));
    // Blanks before the name are trimmed when it is saved, so they take none of its 40.
    const forty = "Airliners Europe, long haul and shorts 1";
    tl.fireEvent.input(field(), { target: { value: `   ${forty}` } });
    tl.fireEvent.submit(field().closest("form"));
    assert.deepEqual(ctl.calls.at(-1), ["save_profile", forty]);
  });

  test("until the folders are read nothing is compared or saved", () => {
    for (const [scan_state, text] of [
      ["scanning", "Reading your add-ons…"],
      ["error", "The Community folder could not be read: Access denied."],
    ]) {
      show(ctl_with({ scan_state, scan_error: "Access denied." }));
      assert.equal(tl.screen.getByRole("status").textContent, text);
      assert.equal(tl.screen.queryByText("Activate"), null);
      assert.equal(tl.screen.queryByText("Active"), null);
      tl.fireEvent.input(field(), { target: { value: "Name" } });
      assert.equal(save().disabled, true);
      assert.deepEqual(buttons(item("Only A")), ["Delete"], scan_state);
      tl.cleanup();
    }
  });
});

describe("with the controller", () => {
  test("save a profile, activate another: the switch covers the rows that differ", async () => {
    const { create_controller, view_object } = await import("../src/app/controller.js");
    const { attach_profiles } = await import("../src/app/profiles.js");
    const { useEffect, useState } = await import("preact/hooks");
    const c = create_controller(still_env());
    c.update({
      chosen_sim: "msfs2024",
      community_paths: { msfs2024: "/c" },
      detected: [],
      scan_state: "ready",
      running_sims: [],
      store_jobs: {},
      move_status: null,
      rows: ROWS,
      records: RECORDS,
      profiles: { msfs2024: [{ id: "night", name: "Night", enabled: ["c"] }] },
    });
    const { attach_actions } = await import("../src/app/actions.js");
    const { install_fake_shell, settle } = await import("./fake-bridge.js");
    const shell = install_fake_shell({
      commands: { apply_states: ({ changes }) => changes.map((x) => ({ folder: x.folder, error: null })) },
    });
    attach_actions(c);
    attach_profiles(c);
    const switched = () => shell.calls.filter((x) => x.command === "apply_states").map((x) => x.args.changes);
    function Live() {
      const [, set] = useState(0);
      useEffect(() => c.subscribe(() => set((x) => x + 1)), []);
      return in_app(view_object(c), <V.ProfilesView />);
    }
    tl.render(<Live />);

    tl.fireEvent.input(tl.screen.getByPlaceholderText("Airliners Europe"), { target: { value: "Day" } });
    tl.fireEvent.click(tl.screen.getByText("Save profile"));
    assert.deepEqual(c.state.profiles.msfs2024.map((p) => [p.name, p.enabled]), [
      ["Night", ["c"]],
      ["Day", ["a"]],
    ]);
    assert.ok(tl.within(item("Day")).getByText("Active"));

    await tl.act(async () => {
      tl.fireEvent.click(tl.within(item("Night")).getByText("Activate"));
      await settle();
    });
    assert.deepEqual(switched(), [
      [
        { folder: "a", enabled: false },
        { folder: "c", enabled: true },
      ],
    ]);
    assert.ok(tl.within(item("Night")).getByText("Active"));
    assert.equal(tl.within(item("Day")).getByText("Activate").disabled, false);
  });
});
