import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { fake_ctl } from "./fake-ctl.js";
import { use_dom, in_app, render_in_app, tl } from "./view-fixture.js";
import { install_fake_shell, settle } from "./fake-bridge.js";
import { still_env } from "./fake-env.js";
import {
  community_line,
  storage_line,
  move_line,
  search_words,
  package_passes,
} from "../src/views/settings_rules.js";

const steam = { sim: "msfs2024", store: "Steam", communityPath: "/steam/Community", exists: true };
const ms_missing = { sim: "msfs2024", store: "Microsoft Store", communityPath: "/ms/Community", exists: false };
const steam_missing = { ...steam, exists: false };

describe("folder lines", () => {
  const community = [
    ["hand-set wins over a detected one", { msfs2024: "/mine" }, [steam],
      { path: "/mine", hint: "Set by you.", hand: true }],
    ["the installation whose folder exists", {}, [ms_missing, steam],
      { path: "/steam/Community", hint: "Found automatically (Steam).", hand: false }],
    ["neither exists: the first one's store and path", { msfs2024: "" }, [ms_missing, steam_missing],
      { path: null, hint: "The Microsoft Store installation points to /ms/Community, but that folder does not exist.", hand: false }],
    ["nothing detected", {}, [{ ...steam, sim: "msfs2020" }],
      { path: null, hint: "No installation found on this PC. If you use this simulator, choose its Community folder.", hand: false }],
  ];
  for (const [name, paths, detected, expected] of community) {
    test(`Community folder: ${name}`, () => assert.deepEqual(community_line("msfs2024", paths, detected), expected));
  }

  const base = { sim: "msfs2024", storage: "/store", active: true, scan_ready: true, stored: 0, busy: false, move_blocked: null, community_path: "/c" };
  const labels = (line) => line.buttons.map((b) => [b.label, b.disabled, b.title]);
  const storage = [
    ["no storage folder", { storage: null }, [["Choose folder", false, null]],
      "Add-ons are stored in the Community folder itself. Choose a folder on another drive to keep the simulator's drive free."],
    ["storage folder, nothing stored", {}, [["Use Community folder", false, null], ["Choose folder", false, null]],
      "New and updated add-ons are stored here. The Community folder only gets a link to each one, so they take no space on its drive."],
    ["one stored add-on: move back, never drop the folder", { stored: 1 },
      [["Move back to Community folder", false, "Copies each add-on back to the Community folder's drive, removes it from the storage folder, and stops using the storage folder"], ["Choose folder", false, null]],
      "New and updated add-ons are stored here. The Community folder only gets a link to each one, so they take no space on its drive. 1 add-on is stored here."],
    ["move back refused with the reason", { stored: 3, move_blocked: "Wait until the running updates are done." },
      [["Move back to Community folder", true, "Wait until the running updates are done."], ["Choose folder", false, null]], null],
    ["the other simulator: its add-ons are not known", { active: false, stored: 4, sim: "msfs2020" },
      [["Use Community folder", true, "Switch to MSFS 2020 first, so its add-ons can be read."], ["Choose folder", false, null]],
      "New and updated add-ons are stored here. The Community folder only gets a link to each one, so they take no space on its drive."],
    ["folders not read (error or still reading)", { scan_ready: false },
      [["Use Community folder", true, "Wait until your folders are read."], ["Choose folder", false, null]], null],
    ["busy disables everything", { busy: true }, [["Use Community folder", true, null], ["Choose folder", true, null]], null],
    ["no Community folder: no storage folder either", { storage: null, community_path: null }, [["Choose folder", true, null]], null],
  ];
  for (const [name, fields, buttons, hint] of storage) {
    test(`storage: ${name}`, () => {
      const line = storage_line({ ...base, ...fields });
      assert.deepEqual(labels(line), buttons);
      if (hint !== null) assert.equal(line.hint, hint);
    });
  }

  const move = [
    ["nothing to move", { storage: "/s", movable: 0, move_status: null, move_blocked: null }, null],
    ["no storage folder, not moving", { storage: null, movable: 3, move_status: null, move_blocked: null }, null],
    ["moving back ends with the folder dropped: the status still shows", { storage: null, movable: 0, move_status: "Moving back 1 of 2: A (50%)", move_blocked: null },
      { label: "Moving back 1 of 2: A (50%)", hint: null, button: null }],
    ["movable add-ons", { storage: "/s", movable: 1, move_status: null, move_blocked: null },
      { label: "1 add-on is still on the Community folder's drive", hint: "Moving copies each add-on to the storage folder, then replaces the original with a link. Add-ons that are on stay on.", button: { disabled: false } }],
    ["blocked", { storage: "/s", movable: 2, move_status: null, move_blocked: "Close X first." },
      { label: "2 add-ons are still on the Community folder's drive", hint: "Close X first.", button: { disabled: true } }],
    ["moving", { storage: "/s", movable: 2, move_status: "Moving 2 add-ons", move_blocked: null },
      { label: "Moving 2 add-ons", hint: "Keep the app open until this is done.", button: { disabled: true } }],
  ];
  for (const [name, input, expected] of move) {
    test(`move line: ${name}`, () => assert.deepEqual(move_line(input), expected));
  }
});

describe("licences search", () => {
  const pkg = { name: "serde_json", version: "1.0", license: "MIT OR Apache-2.0" };
  const cases = [
    ["", true],
    ["  ", true],
    ["mit apache", true],
    ["MIT\tApache", true],
    ["SERDE", true],
    ["gpl", false],
    ["mit gpl", false],
  ];
  for (const [search, passes] of cases) {
    test(`${JSON.stringify(search)} ${passes ? "passes" : "does not pass"}`, () =>
      assert.equal(package_passes(pkg, search_words(search)), passes));
  }
});

const FILE = {
  packages: [
    { name: "preact", version: "10.29.8", license: "MIT", url: "https://preactjs.com", texts: [0], part: "interface" },
    { name: "serde", version: "1.0", license: "MIT OR Apache-2.0", url: "https://serde.rs", texts: [0, 1], part: "app" },
    { name: "UnRAR", version: "7.0", license: "UnRAR", url: "https://www.rarlab.com/rar_add.htm", texts: [2], part: "app" },
    { name: "bare", version: "2", license: "BSD-3-Clause", url: "https://bare.example", texts: [], part: "app" },
  ],
  texts: ["MIT licence text", "Apache licence text", "UnRAR source code may be used in any software"],
};

describe("views", () => {
  const V = use_dom(async () => ({
    ...(await import("../src/views/SettingsView.jsx")),
    ...(await import("../src/components/UpdateNotice.jsx")),
  }));

  async function show(ctl) {
    return render_in_app(ctl, <V.SettingsView />);
  }

  const section = (title) => tl.screen.getByText(title).closest("section");
  const button_in = (el, name) => tl.within(el).getByRole("button", { name });

  test("folders of both simulators; the inactive one has no move line and cannot drop its storage folder", async () => {
    const ctl = fake_ctl({
      detected: [steam, { sim: "msfs2020", store: "Steam", communityPath: "/fs20/Community", exists: true }],
      community_paths: { msfs2024: "/mine" },
      library_paths: { msfs2024: "/store24", msfs2020: "/store20" },
      movable_rows: [{}, {}],
      stored_rows: [],
    });
    await show(ctl);
    const s24 = section("Microsoft Flight Simulator 2024");
    assert.ok(tl.within(s24).getByText("Set by you."));
    assert.ok(tl.within(s24).getByText("2 add-ons are still on the Community folder's drive"));
    button_in(s24, "Use automatic").click();
    button_in(s24, "Use Community folder").click();
    button_in(s24, "Move them here").click();
    const s20 = section("Microsoft Flight Simulator 2020");
    assert.ok(tl.within(s20).getByText("Found automatically (Steam)."));
    assert.equal(tl.within(s20).queryByText(/still on the Community folder's drive/), null);
    const drop = button_in(s20, "Use Community folder");
    assert.equal(drop.disabled, true);
    assert.equal(drop.title, "Switch to MSFS 2020 first, so its add-ons can be read.");
    button_in(tl.within(s20).getByText("Add-on storage").closest(".setting"), "Choose folder").click();
    assert.deepEqual(ctl.calls, [
      ["set_community_path", "msfs2024", null],
      ["set_storage_path", "msfs2024", null],
      ["move_rows_to_storage"],
      ["choose_storage_folder", "msfs2020"],
    ]);
  });

  test("a failed open shows its text in the banner", async () => {
    const fake = install_fake_shell({ commands: { open_folder: () => Promise.reject("The folder is gone.") } });
    const ctl = fake_ctl({ detected: [steam] });
    await show(ctl);
    button_in(section("Microsoft Flight Simulator 2024"), "Open folder").click();
    await settle();
    assert.deepEqual(fake.calls, [{ command: "open_folder", args: { path: "/steam/Community" } }]);
    assert.deepEqual(ctl.calls, [["show_banner", "The folder is gone."]]);
  });

  test("switches hand over the opposite state", async () => {
    const ctl = fake_ctl({ preferences: { background: true, autoInstall: false }, autostart: false });
    await show(ctl);
    const bg = tl.screen.getByRole("switch", { name: "Keep running in the background" });
    assert.equal(bg.getAttribute("aria-checked"), "true");
    bg.click();
    tl.screen.getByRole("switch", { name: "Start at login" }).click();
    tl.screen.getByRole("switch", { name: "Install updates automatically" }).click();
    assert.deepEqual(ctl.calls, [
      ["set_preferences", { background: false, autoInstall: false }],
      ["set_autostart", true],
      ["set_preferences", { background: true, autoInstall: true }],
    ]);
  });

  test("without a notification area the background switch shows off, cannot change and says why", async () => {
    const ctl = fake_ctl({ preferences: { background: true, autoInstall: false }, tray: false });
    await show(ctl);
    const bg = tl.screen.getByRole("switch", { name: "Keep running in the background" });
    assert.equal(bg.getAttribute("aria-checked"), "false");
    assert.equal(bg.disabled, true);
    tl.screen.getByText(
      "This desktop has no notification area to keep the app's icon in, so closing the window quits the app.",
    );
    assert.equal(tl.screen.queryByText(/Quit it from the icon's menu/), null);
  });

  test("account: profile link opens in the browser, sign-out without a notice", async () => {
    const ctl = fake_ctl({ session: { userId: 1, username: "pilot", profileUrl: "https://skyloft.example/u/pilot", premium: true } });
    await show(ctl);
    assert.ok(tl.screen.getByText(/Updates are downloaded as soon as they are found/));
    tl.screen.getByText("Open profile").click();
    button_in(section("Account"), "Sign out").click();
    await settle();
    assert.deepEqual(ctl.calls, [["open_url", "https://skyloft.example/u/pilot"], ["end_session", null]]);
  });

  const about = [
    ["ready while installs run", { app_update: { stage: "ready", version: "2.0", notes: null }, busy: true, busy_or_moving: true },
      "Version 2.0 is ready. It can be installed when the running installs are done.", "Restart and update", true, "Wait until the running installs are done."],
    ["ready while a move runs", { app_update: { stage: "ready", version: "2.0", notes: null }, moving: true, busy_or_moving: true },
      "Version 2.0 is ready.", "Restart and update", true, "Wait until the add-ons are moved."],
    ["ready", { app_update: { stage: "ready", version: "2.0", notes: null } }, "Version 2.0 is ready.", "Restart and update", false, ""],
    ["installing", { app_update: { stage: "installing", version: "2.0" } }, "Installing version 2.0. The app restarts on its own.", "Restart and update", true, ""],
    ["downloading", { app_update: { stage: "downloading", version: "2.0", percent: 12.4 } }, "Loading version 2.0: 12%", "Check for a new version", true, ""],
    ["refused update", { app_update: { stage: "failed", message: "Version 2.0 could not be installed. This copy was not installed from a release archive." } },
      "Version 2.0 could not be installed. This copy was not installed from a release archive.", "Check for a new version", false, ""],
  ];
  for (const [name, fields, status, label, disabled, tooltip] of about) {
    test(`about: ${name}`, async () => {
      const ctl = fake_ctl({ app_version: "0.1.7", ...fields });
      await show(ctl);
      const line = section("About");
      assert.ok(tl.within(line).getByText("Skyloft Manager 0.1.7"));
      assert.equal(tl.within(line).getByRole("status").textContent, status);
      const b = button_in(line, label);
      assert.equal(b.disabled, disabled);
      assert.equal(b.title, tooltip);
      b.click();
      assert.deepEqual(ctl.calls.length, disabled ? 0 : 1);
    });
  }

  test("the update notice's restart is refused with its reason while installs or a move run", async () => {
    const cases = [
      [{ busy: true, busy_or_moving: true }, true, "Wait until the running installs are done."],
      [{ moving: true, busy_or_moving: true }, true, "Wait until the add-ons are moved."],
      [{}, false, ""],
    ];
    for (const [fields, disabled, title] of cases) {
      const ctl = fake_ctl({ app_update: { stage: "ready", version: "2.0", notes: null }, ...fields });
      render_in_app(ctl, <V.UpdateNotice />);
      const b = tl.screen.getByRole("button", { name: "Restart and update" });
      assert.equal(b.disabled, disabled);
      assert.equal(b.title, title);
      tl.cleanup();
    }
  });

  test("licences: count, search for two words, nothing matches, a package without texts, expand and collapse", async () => {
    const { LicensesDialog } = await import("../src/views/dialogs/LicensesDialog.jsx");
    let closed = 0;
    tl.render(<LicensesDialog onClose={() => closed++} load={async () => FILE} />);
    assert.ok(tl.screen.getByText("Loading…"));
    await tl.waitFor(() => tl.screen.getByText(/These 4 packages are part of it/));
    assert.ok(tl.screen.getByText(/UnRAR library by Alexander Roshal/));
    const search = tl.screen.getByRole("searchbox", { name: "Search name or licence" });
    tl.fireEvent.input(search, { target: { value: "mit  apache" } });
    assert.deepEqual(tl.screen.getAllByRole("button", { expanded: false }).map((b) => b.textContent), ["serde 1.0MIT OR Apache-2.0"]);
    tl.screen.getByRole("button", { name: /^serde/ }).click();
    await settle();
    assert.ok(tl.screen.getByText("Apache licence text"));
    tl.fireEvent.input(search, { target: { value: "gpl  " } });
    assert.ok(tl.screen.getByText('Nothing matches "gpl  ".', { normalizer: (t) => t }));
    tl.fireEvent.input(search, { target: { value: "serde" } });
    assert.ok(tl.screen.getByText("Apache licence text"), "the expanded row survives the search");
    tl.fireEvent.input(search, { target: { value: "" } });
    tl.screen.getByRole("button", { name: /^bare/ }).click();
    await settle();
    assert.equal(tl.screen.queryByText("Apache licence text"), null, "one row open at a time");
    assert.ok(tl.screen.getByText("The package comes without a licence file. Its licence is BSD-3-Clause; the full text is on its page."));
    tl.screen.getByRole("button", { name: /^bare/ }).click();
    await settle();
    assert.equal(tl.screen.queryByText(/comes without a licence file/), null);
    // Escape as the web view handles it: a cancel event at the dialog on top.
    const { topmost_dialog } = await import("../src/views/dialogs/Modal.jsx");
    tl.fireEvent(topmost_dialog(), new window.Event("cancel", { cancelable: true }));
    assert.equal(closed, 1);
  });

  test("licences: a failed load, a press on the backdrop closes", async () => {
    const { LicensesDialog, load_licenses } = await import("../src/views/dialogs/LicensesDialog.jsx");
    await assert.rejects(load_licenses(async () => ({ ok: false, status: 404, json: async () => ({}) })));
    await assert.rejects(load_licenses(async () => ({ ok: true, status: 200, json: async () => { throw new SyntaxError("x"); } })));
    assert.equal((await load_licenses(async () => ({ ok: true, status: 200, json: async () => FILE }))).packages.length, 4);
    let closed = 0;
    const { container } = tl.render(<LicensesDialog onClose={() => closed++} load={() => Promise.reject(new Error("404"))} />);
    await tl.waitFor(() => tl.screen.getByText("The list could not be loaded."));
    tl.fireEvent.mouseDown(tl.screen.getByRole("dialog"));
    assert.equal(closed, 0);
    tl.fireEvent.mouseDown(container.querySelector(".modal-backdrop"));
    assert.equal(closed, 1);
  });

  test("Show licenses opens the dialog and Close hides it", async () => {
    const ctl = fake_ctl();
    await show(ctl);
    globalThis.fetch = async () => ({ ok: true, status: 200, json: async () => FILE });
    try {
      tl.screen.getByRole("button", { name: "Show licenses" }).click();
      await tl.waitFor(() => tl.screen.getByText(/These 4 packages/));
      tl.fireEvent.input(tl.screen.getByRole("searchbox"), { target: { value: "unrar" } });
      tl.screen.getByRole("button", { name: /^UnRAR/ }).click();
      await settle();
      assert.ok(tl.screen.getByText(/UnRAR source code may be used/));
      tl.screen.getByRole("button", { name: "Close" }).click();
      await settle();
      assert.equal(tl.screen.queryByRole("dialog"), null);
    } finally {
      delete globalThis.fetch;
    }
  });

  test("the version, an asked check that finds an update, and the restart refused while a move runs", async () => {
    const { create_controller, view_object } = await import("../src/app/controller.js");
    const fake = install_fake_shell();
    let answer = null;
    fake.updater.check = async () => answer;
    const c = create_controller(still_env());
    c.update({ rows: [], store_jobs: {}, running_sims: [], move_status: null, scan_state: "ready" });
    c.start();
    await settle();
    const view = () => in_app(view_object(c), <V.SettingsView />);
    const { rerender } = tl.render(view());
    c.subscribe(() => rerender(view()));
    const about = () => tl.screen.getByText("About").closest("section");
    assert.ok(tl.within(about()).getByText("Skyloft Manager 1.2.3"));
    answer = { version: "0.2.0", notes: null, download: async (on) => on({ event: "Finished" }), install: async () => {} };
    tl.fireEvent.click(tl.within(about()).getByRole("button", { name: "Check for a new version" }));
    await settle();
    assert.equal(tl.within(about()).getByRole("status").textContent, "Version 0.2.0 is ready.");
    c.update({ move_status: "Moving 3 add-ons" });
    const restart = tl.within(about()).getByRole("button", { name: "Restart and update" });
    assert.equal(restart.disabled, true);
    assert.equal(restart.title, "Wait until the add-ons are moved.");
    c.update({ move_status: null });
    // Hidden now: the install neither marks the window nor waits for it.
    fake.window.isVisible = async () => false;
    tl.fireEvent.click(tl.within(about()).getByRole("button", { name: "Restart and update" }));
    assert.equal(tl.within(about()).getByRole("status").textContent, "Installing version 0.2.0. The app restarts on its own.");
    await settle();
    assert.deepEqual(fake.ops.filter((o) => o[0] === "updater.relaunch").length, 1);
    c.stop();
  });
});
