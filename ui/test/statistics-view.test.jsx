import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { fake_ctl } from "./fake-ctl.js";
import { stat_row_maker } from "./rows-fixture.js";
import { record, entry, item } from "./fixtures.js";
import { fake_env } from "./fake-env.js";
import { install_fake_shell, settle } from "./fake-bridge.js";
import { use_dom, render_in_app, in_app, tl } from "./view-fixture.js";

const V = use_dom(() => import("../src/views/StatisticsView.jsx"));

const MB = 1000000;
const row = stat_row_maker({ author: "Northwind Scenery", category: "Scenery", diskBytes: 100 * MB });

function show(overrides) {
  const ctl = fake_ctl(overrides);
  render_in_app(ctl, <V.StatisticsView />);
  return ctl;
}

const card = (title) => tl.screen.getByText(title).closest("section");
const card_rows = (title) =>
  [...card(title).querySelectorAll(".stat-row")].map((li) => ({
    name: li.querySelector(".stat-row-name").textContent,
    count: li.querySelector(".stat-row-count").textContent,
    size: li.querySelector(".stat-row-size").textContent,
    span: li.querySelector(".meter-span").style.width,
    fill: li.querySelector(".meter-fill").style.width,
    off: li.classList.contains("is-off"),
    title: li.title,
    cls: li.className,
  }));

describe("states without numbers", () => {
  const cases = [
    [{ scan_state: "scanning", rows: [row()] }, "Reading your add-ons…"],
    [{ scan_state: "detecting", rows: [] }, "Reading your add-ons…"],
    [{ scan_state: "ready", rows: [row({ folders: [] })] }, "No add-ons found for MSFS 2024 yet. Numbers appear here once there are some."],
    [{ scan_state: "error", scan_error: "Permission denied.", rows: [] }, "The Community folder could not be read: Permission denied."],
    [
      { scan_state: "no-folder", rows: [] },
      "No Microsoft Flight Simulator installation was found on this PC. Choose your Community folder in Settings.",
    ],
  ];
  for (const [state, text] of cases) {
    test(`${state.scan_state}: ${text}`, () => {
      const { container } = render_in_app(fake_ctl(state), <V.StatisticsView />);
      assert.equal(container.querySelector(".page-title").textContent, "Statistics");
      assert.equal(container.querySelector(".page-intro").textContent, text);
      assert.equal(container.querySelector(".stat-tile"), null);
    });
  }
});

describe("numbers", () => {
  const rows = [
    row({ title: "Big airport", diskBytes: 300 * MB, status: "outdated" }),
    row({ title: "Liner", variant: "Cargo", category: "Aircraft", author: "  northwind scenery ", diskBytes: 100 * MB, enabled: false, status: "failed" }),
    row({ title: "Tool", category: "Utility", author: "", diskBytes: null, status: "unmanaged", location: "external", target: "/mnt/ssd/x" }),
  ];

  test("intro and tiles", () => {
    const ctl = show({ rows });
    assert.equal(
      tl.screen.getByText(/^Your MSFS 2024 add-ons/).textContent,
      "Your MSFS 2024 add-ons on this PC. Sizes are space on disk; 1 add-on has no readable size and is left out of them.",
    );
    const tiles = [...document.querySelectorAll(".stat-tile")].map((t) => [
      t.querySelector(".stat-label").textContent,
      t.querySelector(".stat-value").textContent,
      t.querySelector(".stat-note").textContent,
      t.querySelector(".meter-fill")?.style.width ?? null,
    ]);
    assert.deepEqual(tiles, [
      ["Switched on", "2 of 3", "67% of your add-ons are loaded by the simulator", "67%"],
      ["Loaded into the simulator", "300 MB", "of 400 MB on disk", "75%"],
      ["Updates waiting", "2", "Show updates", null],
      ["Not matched to Skyloft", "1", "Show unrecognized add-ons", null],
    ]);
    tl.fireEvent.click(tl.screen.getByText("Show updates"));
    tl.fireEvent.click(tl.screen.getByText("Show unrecognized add-ons"));
    assert.deepEqual(ctl.calls, [
      ["set_view", "updates"],
      ["set_view", "other"],
    ]);
  });

  test("tiles without updates or unmatched add-ons explain instead", () => {
    show({ rows: [row(), row({ status: "current" })] });
    assert.ok(tl.screen.getByText("2 add-ons are checked against Skyloft"));
    assert.ok(tl.screen.getByText("Everything on this PC is in your library"));
  });

  test("cards: types in their colours, places, largest and creators", () => {
    show({ rows });
    assert.deepEqual(
      card_rows("By type").map((r) => [r.name, r.count, r.size, r.span, r.fill, r.cls]),
      [
        ["Scenery and airports", "1 of 1 on", "300 MB", "100%", "100%", "stat-row type-scenery"],
        ["Aircraft", "0 of 1 on", "100 MB", "33.33333333333333%", "0%", "stat-row type-aircraft"],
        ["Utilities and other", "1 of 1 on", "–", "2%", "100%", "stat-row type-utility"],
      ],
    );
    assert.equal(card_rows("By type")[0].title, "Scenery and airports: 1 of 1 switched on, 300 MB of 300 MB loaded");
    assert.deepEqual(
      card_rows("Where they are stored").map((r) => r.name),
      ["Community folder's drive", "Your folders on /mnt/ssd"],
    );
    assert.deepEqual(
      card_rows("Largest add-ons").map((r) => [r.name, r.count, r.size, r.span, r.fill, r.off, r.title]),
      [
        ["Big airport", "On", "300 MB", "100%", "100%", false, "Big airport: 300 MB, switched on"],
        ["Liner Cargo", "Off", "100 MB", "33.33333333333333%", "0%", true, "Liner: 100 MB, switched off"],
      ],
    );
    assert.deepEqual(
      card_rows("Creators").map((r) => [r.name, r.count]),
      [
        ["Northwind Scenery", "1 of 2 on"],
        ["Unknown creator", "1 of 1 on"],
      ],
    );
    assert.equal(tl.screen.queryByText("What each profile loads"), null, "no profiles, no card");
  });

  test("what each profile loads, measured against all add-ons", () => {
    const [big, liner] = rows;
    show({
      rows,
      profiles: {
        msfs2024: [
          { id: "a", name: "Everything big", enabled: [...big.folders, ...liner.folders] },
          { id: "b", name: "Nothing", enabled: [] },
        ],
      },
    });
    assert.ok(tl.screen.getByText("Compared with everything you have installed."));
    assert.deepEqual(
      card_rows("What each profile loads").map((r) => [r.name, r.count, r.size, r.span, r.fill, r.title]),
      [
        ["Everything big", "2 add-ons", "400 MB", "100%", "100%", "Everything big: 2 add-ons, 400 MB"],
        ["Nothing", "0 add-ons", "< 1 MB", "2%", "100%", "Nothing: 0 add-ons, < 1 MB"],
      ],
    );
  });
});

describe("with the controller against the shell", () => {
  const USER = { userId: 7, username: "pilot", avatar: null, premium: false, quota: null };
  const SIM = { sim: "msfs2024", store: "Steam", communityPath: "/sim24/Community", configPath: "/sim24/UserCfg.opt", exists: true };
  // Add-ons recorded by an earlier sync, one of them outdated on the site, and one folder of the user's own.
  const installed = [
    record({ folder: "alpine", fileId: 1, itemId: 0, siteVersion: "1.0", sizeBytes: 100 * MB }),
    record({ folder: "coast", fileId: 2, itemId: 0, siteVersion: "2.0", sizeBytes: 50 * MB }),
    record({ folder: "own-livery", sizeBytes: 10 * MB, enabled: false }),
  ];
  const library = [
    entry({ fileId: 1, title: "Alpine", latestVersion: "1.2", items: [item({ itemId: 0, latestVersion: "1.2" })] }),
    entry({ fileId: 2, title: "Coast", latestVersion: "2.0", items: [item({ itemId: 0, latestVersion: "2.0" })] }),
  ];
  const unread = { installed, library: [], ambiguous: [], libraryProblem: "Skyloft answered with an error (500)." };

  const tiles = () =>
    Object.fromEntries(
      [...document.querySelectorAll(".stat-tile")].map((t) => [
        t.querySelector(".stat-label").textContent,
        [t.querySelector(".stat-value").textContent, t.querySelector(".stat-note").textContent],
      ]),
    );

  test("a site library that could not be read: no count of waiting or checked add-ons, the disk's counts stay", async () => {
    const { create_controller, view_object } = await import("../src/app/controller.js");
    const { load_settings } = await import("../src/settings.js");
    const { useEffect, useState } = await import("preact/hooks");
    let answer = unread;
    const shell = install_fake_shell({
      commands: {
        load_state: () => JSON.stringify({ user: USER }),
        detect_sims: () => [SIM],
        running_sims: () => [],
        current_user: () => USER,
        sync_addons: () => answer,
        folders_stamp: () => "s1",
      },
    });
    await load_settings();
    const c = create_controller(fake_env());
    function Live() {
      const [value, set_value] = useState(() => view_object(c));
      useEffect(() => c.subscribe(() => set_value(view_object(c))), []);
      return in_app(value, <V.StatisticsView />);
    }
    tl.render(<Live />);
    await tl.act(async () => {
      c.start();
      await settle();
      await settle();
    });
    assert.equal(c.state.scan_state, "ready");
    assert.ok(shell.calls.some((x) => x.command === "sync_addons"));
    assert.deepEqual(tiles(), {
      "Switched on": ["2 of 3", "67% of your add-ons are loaded by the simulator"],
      "Loaded into the simulator": ["150 MB", "of 160 MB on disk"],
      "Updates waiting": ["–", "Skyloft could not be read, so updates cannot be checked right now."],
      "Not matched to Skyloft": ["1", "Show unrecognized add-ons"],
    });
    assert.doesNotMatch(document.querySelector(".statistics").textContent, /checked against Skyloft/);

    // Once the site answers, the numbers come back.
    answer = { ...unread, library, libraryProblem: null };
    await tl.act(async () => {
      c.ops.request_sync();
      await settle();
      await settle();
    });
    assert.deepEqual(tiles()["Updates waiting"], ["1", "Show updates"]);
    c.stop();
  });
});
