import { test, describe } from "node:test";
import assert from "node:assert/strict";
import {
  row_flags,
  version_cell,
  action_cell,
  switch_cell,
  meta_notes,
  error_line,
  row_menu_items,
  menu_opens_up,
} from "../src/components/row_rules.js";
import { account_label, initial_of } from "../src/components/account.js";
import { list_row } from "./rows-fixture.js";

describe("row flags", () => {
  const cases = [
    ["queued installed row", { status: "queued" }, { running: false, is_new: false, version_unknown: false, managed: true, in_queue: true }],
    ["downloading row", { status: "downloading" }, { running: true, is_new: false, version_unknown: false, managed: true, in_queue: true }],
    ["installing new row", { status: "installing", folders: [], installed: "" }, { running: true, is_new: true, version_unknown: false, managed: true, in_queue: true }],
    ["installed row without version", { status: "outdated", installed: "" }, { running: false, is_new: false, version_unknown: true, managed: true, in_queue: false }],
    ["unrecognized folder", { status: "unmanaged", fileId: null }, { running: false, is_new: false, version_unknown: false, managed: false, in_queue: false }],
  ];
  for (const [name, fields, expected] of cases) {
    test(name, () => assert.deepEqual(row_flags(list_row(fields)), expected));
  }
});

describe("version column", () => {
  const cases = [
    ["current", { status: "current", installed: "2.0", latest: "2.0" }, false, { kind: "plain", now: "v2.0", sub: "Latest version", sub_title: null }],
    ["skipped", { status: "current", installed: "1.0", latest: "2.0", skipped: "2.0" }, false, { kind: "plain", now: "v1.0", sub: "Skipped v2.0", sub_title: null }],
    ["site library unread: no claim of the latest version", { status: "current", installed: "1.0", latest: "1.0", latestUnknown: true }, false, { kind: "plain", now: "v1.0", sub: "Latest version unknown", sub_title: "Skyloft could not be read, so updates cannot be checked right now." }],
    ["unrecognized shows its folder", { status: "unmanaged", fileId: null, installed: "0.3", folders: ["My-Folder", "b"] }, false, { kind: "plain", now: "v0.3", sub: "My-Folder", sub_title: null }],
    ["second attempt", { status: "downloading", latest: "2.0", attempt: 2, totalBytes: 5e6, doneBytes: 1e6 }, false, { kind: "change", old: "v1.0", latest: "v2.0", sub: "Connection lost. Try 2 of 4", sub_title: null }],
    ["known total", { status: "downloading", latest: "2.0", totalBytes: 250e6, doneBytes: 12e6 }, false, { kind: "change", old: "v1.0", latest: "v2.0", sub: "12 MB of 250 MB", sub_title: null }],
    ["known total before the first report", { status: "downloading", latest: "2.0", totalBytes: 3e9 }, false, { kind: "change", old: "v1.0", latest: "v2.0", sub: "< 1 MB of 3.00 GB", sub_title: null }],
    ["first attempt, total unknown", { status: "downloading", latest: "2.0", totalBytes: null, doneBytes: 100 }, false, { kind: "change", old: "v1.0", latest: "v2.0", sub: "Downloading", sub_title: null }],
    ["installing", { status: "installing", latest: "2.0" }, false, { kind: "change", old: "v1.0", latest: "v2.0", sub: "Copying to Community folder", sub_title: null }],
    ["queued while the simulator runs", { status: "queued", latest: "2.0" }, true, { kind: "change", old: "v1.0", latest: "v2.0", sub: "Starts when the simulator closes", sub_title: null }],
    ["queued", { status: "queued", latest: "2.0" }, false, { kind: "change", old: "v1.0", latest: "v2.0", sub: "Waiting for its turn", sub_title: null }],
    ["new row, not installed", { status: "outdated", folders: [], installed: "", latest: "2.0" }, false, { kind: "change", old: null, latest: "v2.0", sub: "Not installed yet", sub_title: null }],
    ["installed, version unknown", { status: "outdated", installed: "", latest: "2.0", updateReason: "unknown" }, false, { kind: "change", old: "Older", latest: "v2.0", sub: "Installed by hand, files differ", sub_title: "This copy was installed by hand. Its files are not those of the current version, so it is probably older." }],
    ["reupload", { status: "outdated", latest: "1.0", updateReason: "reupload" }, false, { kind: "change", old: "v1.0", latest: "v1.0", sub: "Same version, new files", sub_title: "The creator replaced the files without changing the version number." }],
    ["downloaded", { status: "outdated", latest: "2.0", updateReason: "downloaded" }, false, { kind: "change", old: "v1.0", latest: "v2.0", sub: "Downloaded, but not installed", sub_title: "You downloaded this version from Skyloft before, but the copy on this PC is older. The website counts it as up to date; the Manager goes by the files in your Community folder." }],
    ["outdated without reason", { status: "outdated", latest: "2.0" }, false, { kind: "change", old: "v1.0", latest: "v2.0", sub: "Update available", sub_title: null }],
    ["new row failed", { status: "failed", folders: [], installed: "", latest: "2.0", error: "x" }, false, { kind: "change", old: null, latest: "v2.0", sub: "Install failed", sub_title: null }],
    ["installed row failed", { status: "failed", latest: "2.0", error: "x" }, false, { kind: "change", old: "v1.0", latest: "v2.0", sub: "Update failed", sub_title: null }],
  ];
  for (const [name, fields, sim_running, expected] of cases) {
    test(name, () => assert.deepEqual(version_cell(list_row(fields), sim_running), expected));
  }
});

describe("action column", () => {
  const cases = [
    ["outdated installed", { status: "outdated" }, false, { kind: "button", label: "Update", primary: true, run: "update" }],
    ["outdated new", { status: "outdated", folders: [] }, false, { kind: "button", label: "Install", primary: true, run: "update" }],
    ["failed", { status: "failed" }, false, { kind: "button", label: "Try again", primary: false, run: "update" }],
    ["queued", { status: "queued" }, false, { kind: "queued" }],
    ["downloading rounds", { status: "downloading", progress: 41.6 }, false, { kind: "downloading", percent: 42 }],
    ["installing", { status: "installing", progress: 100 }, false, { kind: "installing" }],
    ["skipped", { status: "current", skipped: "2.0" }, false, { kind: "state", text: "Update skipped", ok: false }],
    ["just updated", { status: "current", justUpdated: true }, false, { kind: "state", text: "Updated", ok: true }],
    ["current", { status: "current" }, false, { kind: "state", text: "Current", ok: false }],
    ["site library unread", { status: "current", latestUnknown: true }, false, { kind: "state", text: "Not checked", ok: false }],
    ["unrecognized with a question", { status: "unmanaged", fileId: null }, true, { kind: "button", label: "Which file?", primary: false, run: "identify" }],
    ["unrecognized", { status: "unmanaged", fileId: null }, false, { kind: "state", text: "Not managed", ok: false }],
  ];
  for (const [name, fields, identify, expected] of cases) {
    test(name, () => assert.deepEqual(action_cell(list_row(fields), identify), expected));
  }
});

describe("switch", () => {
  const ON = "Switch off: stays installed, but the simulator does not load it";
  const cases = [
    ["on", { enabled: true }, null, { disabled: false, title: ON }],
    ["off", { enabled: false }, null, { disabled: false, title: "Switch on" }],
    ["queued", { status: "queued" }, null, { disabled: true, title: "Wait until the update is done" }],
    ["running, blocked too", { status: "downloading" }, "Wait until the running updates are done.", { disabled: true, title: "Wait until the update is done" }],
    ["new row", { status: "outdated", folders: [] }, null, { disabled: true, title: ON }],
    ["blocked", { enabled: true }, "Close Microsoft Flight Simulator 2024 first. It only notices changed add-ons when it starts.", { disabled: true, title: "Close Microsoft Flight Simulator 2024 first. It only notices changed add-ons when it starts." }],
  ];
  for (const [name, fields, blocked, expected] of cases) {
    test(name, () => {
      const cell = switch_cell(list_row(fields), blocked);
      assert.deepEqual({ disabled: cell.disabled, title: cell.title }, expected);
      assert.equal(cell.label, "Alpha Field switched on");
    });
  }
});

test("meta notes and the error line", () => {
  assert.deepEqual(
    meta_notes(list_row({ sizeLabel: "120 MB", location: "external", target: "d:\\Addons\\pkg", enabled: false })),
    [
      { text: "120 MB", title: null, off: false },
      { text: "Linked from drive D:", title: "d:\\Addons\\pkg", off: false },
      { text: "Switched off", title: null, off: true },
    ],
  );
  assert.deepEqual(meta_notes(list_row({ location: "external", target: "/mnt/addons/pkg" }))[0].text, "Linked from another folder");
  assert.deepEqual(meta_notes(list_row({ location: "library" })), [{ text: "In storage folder", title: null, off: false }]);
  assert.equal(error_line(list_row({ status: "failed", folders: [], error: "The download broke off." })), "The download broke off. Nothing was installed.");
  assert.equal(error_line(list_row({ status: "failed", error: "The download broke off." })), "The download broke off. The installed version was not changed.");
  assert.equal(error_line(list_row({ status: "failed" })), "The installed version was not changed.");
  assert.equal(error_line(list_row({ status: "outdated" })), null);
});

describe("row menu", () => {
  const ctl = (fields = {}) => {
    const calls = [];
    const op = (name) => (...args) => calls.push([name, ...args]);
    return {
      calls,
      busy_or_moving: false,
      blocked_reason: null,
      open_url: op("open_url"),
      open_row_folder: op("open_row_folder"),
      skip_row_update: op("skip_row_update"),
      offer_again: op("offer_again"),
      open_uninstall: op("open_uninstall"),
      ...fields,
    };
  };
  const labels = (items) => items.map((i) => [i.label, i.blocked ?? null, !!i.danger]);

  test("entries in order, each only when it applies", () => {
    const cases = [
      ["outdated with page", { status: "outdated", latest: "2.0", link: "https://s/a" }, [["Open page on Skyloft", null, false], ["Open folder", null, false], ["Skip v2.0", null, false], ["Uninstall", null, true]]],
      ["outdated, version unknown: no skip", { status: "outdated", installed: "" }, [["Open folder", null, false], ["Uninstall", null, true]]],
      ["new row: page only", { status: "outdated", folders: [], installed: "", link: "https://s/a" }, [["Open page on Skyloft", null, false]]],
      ["skipped", { status: "current", skipped: "2.0" }, [["Open folder", null, false], ["Offer v2.0 again", null, false], ["Uninstall", null, true]]],
      ["unrecognized", { status: "unmanaged", fileId: null }, [["Open folder", null, false], ["Uninstall", null, true]]],
    ];
    for (const [name, fields, expected] of cases) {
      assert.deepEqual(labels(row_menu_items(list_row(fields), ctl())), expected, name);
    }
  });

  test("uninstall is blocked while work runs, else by the blocked reason", () => {
    const uninstall = (c) => row_menu_items(list_row(), c).find((i) => i.label === "Uninstall").blocked;
    assert.equal(uninstall(ctl({ busy_or_moving: true, blocked_reason: "Wait until the running updates are done." })), "Wait until the running installs are done");
    const sim = "Close Microsoft Flight Simulator 2020 first. It only notices changed add-ons when it starts.";
    assert.equal(uninstall(ctl({ blocked_reason: sim })), sim);
    assert.equal(uninstall(ctl()), null);
  });

  test("each entry runs its operation with the row", () => {
    const c = ctl();
    const row = list_row({ status: "outdated", latest: "2.0", link: "https://s/a", skipped: null });
    for (const item of row_menu_items(row, c)) item.onClick();
    assert.deepEqual(c.calls, [["open_url", "https://s/a"], ["open_row_folder", row], ["skip_row_update", row], ["open_uninstall", row]]);
    const skipped = list_row({ skipped: "2.0" });
    row_menu_items(skipped, c).find((i) => i.label === "Offer v2.0 again").onClick();
    assert.deepEqual(c.calls.at(-1), ["offer_again", skipped]);
  });
});

test("the menu opens upward when the room below is short", () => {
  // three entries need 3 * 36 + 24 = 132 px below the button
  const cases = [
    [760, 760 - 131, 3, true],
    [760, 760 - 132, 3, false],
    [760, 100, 5, false],
    [760, 700, 1, false],
    [760, 701, 1, true],
  ];
  for (const [height, bottom, count, up] of cases) {
    assert.equal(menu_opens_up(height, bottom, count), up, `${height} ${bottom} ${count}`);
  }
});

test("account label and initials", () => {
  const cases = [
    [{ premium: true, downloadQuota: { limit: 5, remaining: 2 } }, "Premium"],
    [{ premium: false, downloadQuota: { limit: 5, remaining: 2 } }, "2 of 5 downloads left"],
    [{ downloadQuota: { limit: 5, remaining: 0 } }, "0 of 5 downloads left"],
    [{ downloadQuota: { limit: null, remaining: 0 } }, "Skyloft account"],
    [{ downloadQuota: { limit: 5 } }, "Skyloft account"],
    [{}, "Skyloft account"],
  ];
  for (const [user, label] of cases) assert.equal(account_label(user), label, JSON.stringify(user));
  assert.equal(initial_of("émile"), "É");
  assert.equal(initial_of(""), "?");
});
