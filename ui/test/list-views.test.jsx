import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { fake_ctl } from "./fake-ctl.js";
import { list_row } from "./rows-fixture.js";
import { use_dom, in_app, render_in_app, tl } from "./view-fixture.js";

const V = use_dom(async () => ({
  ...(await import("../src/views/UpdatesView.jsx")),
  ...(await import("../src/views/UpToDateView.jsx")),
  ...(await import("../src/views/UnrecognizedView.jsx")),
  ...(await import("../src/components/RefreshButton.jsx")),
  ...(await import("../src/components/Toast.jsx")),
  ...(await import("../src/components/AlertBanner.jsx")),
  ...(await import("../src/components/UpdateNotice.jsx")),
}));

/** A controller whose lists are split from `rows` as the controller does. */
function ctl_with(fields = {}) {
  const rows = fields.rows ?? [];
  const updates = rows.filter((r) => r.status !== "current" && r.status !== "unmanaged");
  return fake_ctl({
    updates,
    up_to_date: rows.filter((r) => r.status === "current"),
    unrecognized: rows.filter((r) => r.status === "unmanaged"),
    clear_toast: undefined,
    ...fields,
  });
}

function show(View, ctl) {
  if (!ctl.clear_toast) ctl.clear_toast = () => ctl.calls.push(["clear_toast"]);
  return render_in_app(ctl, <View />);
}

const names = (ctl) => ctl.calls.map((c) => c[0]);
const button = (name) => tl.screen.getByRole("button", { name });
const no_button = (name) => assert.equal(tl.screen.queryByRole("button", { name }), null, name);

describe("Updates view", () => {
  test("hero with rows to update: Update all opens the confirmation with the installed outdated rows", () => {
    const a = list_row({ id: "a", title: "A", status: "outdated", latest: "2.0" });
    const n = list_row({ id: "n", title: "N", status: "outdated", folders: [], installed: "", latest: "1.0" });
    const c = list_row({ id: "c", title: "C" });
    const ctl = ctl_with({ rows: [a, n, c] });
    show(V.UpdatesView, ctl);
    assert.equal(document.querySelector(".hero h1").textContent, "2 add-ons have a new version");
    assert.equal(document.querySelector(".hero p").textContent, "1 other add-on is current.");
    assert.equal(document.querySelector(".horizon").className, "horizon");
    assert.deepEqual([...document.querySelectorAll(".hero-actions button")].map((b) => b.textContent), ["Update all", "Check again"]);
    tl.fireEvent.click(button("Update all"));
    tl.fireEvent.click(button("Check again"));
    assert.deepEqual(ctl.calls, [["open_confirm", [a]], ["request_sync"]]);
    assert.deepEqual([...document.querySelectorAll(".rows .row-title")].map((t) => t.textContent), ["A", "N"]);
  });

  test("only current rows: everything is current, and a way to them", () => {
    const ctl = ctl_with({ rows: [list_row()] });
    show(V.UpdatesView, ctl);
    assert.equal(document.querySelector(".hero h1").textContent, "Everything is current.");
    assert.equal(document.querySelector(".horizon").className, "horizon horizon-calm");
    no_button("Update all");
    tl.fireEvent.click(button("Show installed add-ons"));
    assert.deepEqual(ctl.calls, [["set_view", "current"]]);
  });

  test("no rows, files in the library: Open Library", () => {
    const ctl = ctl_with({ library_count: 2 });
    show(V.UpdatesView, ctl);
    tl.fireEvent.click(button("Open Library"));
    assert.deepEqual(ctl.calls, [["set_view", "library"]]);
    no_button("Show installed add-ons");
    assert.ok(document.querySelector(".empty"));
  });

  test("no folder: Open Settings and no Check again", () => {
    const ctl = ctl_with({ scan_state: "no-folder", community_folder: null });
    show(V.UpdatesView, ctl);
    assert.equal(document.querySelector(".hero h1").textContent, "No Community folder found");
    tl.fireEvent.click(button("Open Settings"));
    no_button("Check again");
    assert.equal(document.querySelector(".empty"), null);
    assert.deepEqual(ctl.calls, [["set_view", "settings"]]);
  });

  test("while reading: Checking… disabled, nothing below the hero", () => {
    show(V.UpdatesView, ctl_with({ scan_state: "scanning" }));
    assert.equal(button("Checking…").disabled, true);
    assert.equal(document.querySelector(".rows, .empty"), null);
  });

  test("the simulator notice; the hero's waiting heading while the slot is free", () => {
    const q = list_row({ id: "q", status: "queued", latest: "2.0" });
    show(V.UpdatesView, ctl_with({ rows: [q], sim_running: true, busy: true, busy_or_moving: true, running_count: 1, running_slot: null }));
    assert.equal(document.querySelector(".hero h1").textContent, "1 download is waiting");
    assert.equal(
      tl.screen.getByRole("status").textContent,
      "Microsoft Flight Simulator 2024 is running. Downloads wait in the queue and start when you close the simulator, because it locks the files of loaded add-ons.",
    );
    assert.equal(document.querySelector(".notice b").textContent, "Microsoft Flight Simulator 2024 is running.");
    assert.equal(button("Check again").disabled, true);
    assert.equal(document.querySelector(".version-sub").textContent, "Starts when the simulator closes");
  });

  test("rows: a failed row is queued at once, another opens the confirmation; cancel and switch", () => {
    const f = list_row({ id: "f", title: "F", status: "failed", latest: "2.0", error: "Broken." });
    const o = list_row({ id: "o", title: "O", status: "outdated", latest: "2.0" });
    const q = list_row({ id: "q", title: "Q", status: "queued", latest: "2.0" });
    const ctl = ctl_with({ rows: [f, o, q] });
    show(V.UpdatesView, ctl);
    tl.fireEvent.click(button("Try again"));
    tl.fireEvent.click(button("Update"));
    tl.fireEvent.click(button("Cancel"));
    tl.fireEvent.click(tl.screen.getByRole("switch", { name: "O switched on" }));
    assert.deepEqual(ctl.calls, [["queue_rows", [f]], ["open_confirm", [o]], ["cancel_row", q], ["switch_rows", [o], false]]);
  });

  test("the blocked reason reaches every row's switch", () => {
    const text = "Wait until the add-ons are moved.";
    show(V.UpdatesView, ctl_with({ rows: [list_row({ status: "outdated", latest: "2.0" })], blocked_reason: text }));
    assert.equal(tl.screen.getByRole("switch").title, text);
  });
});

describe("Up to date and Unrecognized", () => {
  test("Up to date: title, refresh and the empty text", () => {
    const ctl = ctl_with();
    show(V.UpToDateView, ctl);
    assert.equal(document.querySelector(".page-title").textContent, "Up to date");
    assert.equal(document.querySelector(".empty").textContent, "Nothing here yet.");
    tl.fireEvent.click(button("Check again"));
    assert.deepEqual(names(ctl), ["request_quiet_sync"]);
  });

  test("Up to date lists the current rows only", () => {
    show(V.UpToDateView, ctl_with({ rows: [list_row({ id: "a", title: "A" }), list_row({ id: "b", title: "B", status: "outdated", latest: "3" })] }));
    assert.deepEqual([...document.querySelectorAll(".row-title")].map((t) => t.textContent), ["A"]);
  });

  test("Unrecognized: Which file? for a folder that is exactly an ambiguous one", () => {
    const exact = list_row({ id: "folder:Pkg-A", fileId: null, title: "Pkg A", status: "unmanaged", folders: ["Pkg-A"] });
    const other_case = list_row({ id: "folder:pkg-b", fileId: null, title: "Pkg B", status: "unmanaged", folders: ["pkg-b"] });
    const question = { folder: "Pkg-A", candidates: [{ fileId: 1, itemId: 0 }, { fileId: 2, itemId: 0 }] };
    const ctl = ctl_with({ rows: [exact, other_case], ambiguous: [question, { folder: "Pkg-B", candidates: [] }] });
    show(V.UnrecognizedView, ctl);
    assert.equal(document.querySelector(".page-title").textContent, "Unrecognized");
    assert.ok(document.querySelector(".page-intro").textContent.startsWith("These are in your Community folder, but match nothing"));
    assert.equal(tl.screen.getAllByRole("button", { name: "Which file?" }).length, 1);
    tl.fireEvent.click(button("Which file?"));
    assert.deepEqual(ctl.calls, [["open_which_file", exact, question]]);
    assert.equal(document.querySelectorAll(".row-action")[1].textContent, "Not managed");
  });

  test("Unrecognized with no rows shows nothing below the text", () => {
    show(V.UnrecognizedView, ctl_with());
    assert.equal(document.querySelector(".rows"), null);
    assert.equal(document.querySelector(".empty").textContent, "");
  });
});

describe("RefreshButton", () => {
  const cases = [
    ["idle", {}, false, false, "Check again: reads your downloads and folders now"],
    ["syncing", { syncing: true }, true, true, "Checking…"],
    ["busy", { busy_or_moving: true }, true, false, "Check again: reads your downloads and folders now"],
    ["detecting", { scan_state: "detecting" }, true, false, "Check again: reads your downloads and folders now"],
    ["no folder", { scan_state: "no-folder" }, true, false, "Check again: reads your downloads and folders now"],
    ["scanning", { scan_state: "scanning" }, false, false, "Check again: reads your downloads and folders now"],
  ];
  for (const [name, fields, disabled, running, title] of cases) {
    test(name, () => {
      show(V.RefreshButton, ctl_with(fields));
      const b = button("Check again");
      assert.deepEqual([b.disabled, b.classList.contains("is-running"), b.title], [disabled, running, title]);
    });
  }
});

describe("Toast and banners", () => {
  test("toast with the progress link outside the Updates view", () => {
    const ctl = ctl_with({ toast: "2 updates are queued.", toast_progress: true, view: "library" });
    show(V.Toast, ctl);
    assert.equal(tl.screen.getByRole("status").textContent, "2 updates are queued.Show progress");
    tl.fireEvent.click(button("Show progress"));
    assert.deepEqual(ctl.calls, [["set_view", "updates"], ["clear_toast"]]);
  });

  test("no progress link in the Updates view or for a plain toast; nothing without text", () => {
    const { rerender } = show(V.Toast, ctl_with({ toast: "Done.", toast_progress: true, view: "updates" }));
    no_button("Show progress");
    const plain = ctl_with({ toast: "Done.", toast_progress: false });
    plain.clear_toast = () => {};
    rerender(in_app(plain, <V.Toast />));
    no_button("Show progress");
    tl.cleanup();
    show(V.Toast, ctl_with());
    assert.equal(document.querySelector(".toast"), null);
  });

  test("alert banner with Dismiss", () => {
    const ctl = ctl_with({ banner: "Opening the folder failed." });
    show(V.AlertBanner, ctl);
    assert.equal(document.querySelector(".notice.notice-alert").getAttribute("role"), "alert");
    tl.fireEvent.click(button("Dismiss"));
    assert.deepEqual(ctl.calls, [["show_banner", null]]);
  });

  test("update notice: ready, ready while busy, installing; nothing otherwise", () => {
    const cases = [
      [{ stage: "ready", version: "1.4.0" }, false, "Skyloft Manager 1.4.0 is ready. The app restarts for it; that takes a few seconds.", "Restart and update", false],
      [{ stage: "ready", version: "1.4.0" }, true, "Skyloft Manager 1.4.0 is ready. It can be installed when the running installs are done.", "Restart and update", true],
      [{ stage: "installing", version: "1.4.0" }, false, "Skyloft Manager 1.4.0 is ready. The app restarts for it; that takes a few seconds.", "Installing", true],
    ];
    for (const [app_update, busy, text, label, disabled] of cases) {
      const ctl = ctl_with({ app_update, busy });
      show(V.UpdateNotice, ctl);
      assert.equal(document.querySelector(".notice-update span").textContent, text);
      assert.equal(document.querySelector(".notice-update b").textContent, "Skyloft Manager 1.4.0");
      const b = button(label);
      assert.equal(b.disabled, disabled);
      tl.fireEvent.click(b);
      assert.deepEqual(names(ctl), disabled ? [] : ["install_app_update"]);
      tl.cleanup();
    }
    for (const stage of ["idle", "downloading", "failed"]) {
      show(V.UpdateNotice, ctl_with({ app_update: { stage, version: "1.4.0" } }));
      assert.equal(document.querySelector(".notice-update"), null, stage);
      tl.cleanup();
    }
  });
});
