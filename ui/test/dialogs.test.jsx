import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { fake_ctl } from "./fake-ctl.js";
import { install_fake_shell, deferred, settle } from "./fake-bridge.js";
import { row } from "./part-controller.js";
import { entry, item, creator } from "./fixtures.js";
import { use_dom, in_app, render_in_app, tl } from "./view-fixture.js";

const dialogs = use_dom(async () => {
  const [c, w, u, q, m] = await Promise.all([
    import("../src/views/dialogs/ConfirmDialog.jsx"),
    import("../src/views/dialogs/WhichFileDialog.jsx"),
    import("../src/views/dialogs/UninstallDialog.jsx"),
    import("../src/views/dialogs/QuitDialog.jsx"),
    import("../src/views/dialogs/Modal.jsx"),
  ]);
  return { ...c, ...w, ...u, ...q, topmost_dialog: m.topmost_dialog };
});

const fresh = (fields = {}) => row({ folders: [], installed: "", latest: "2.0", ...fields });

/** Renders the four dialogs in the shell's order with a fake controller. */
function show(overrides = {}, commands = {}) {
  const shell = install_fake_shell({ commands: { fetch_addon: () => ({ changelog: [] }), ...commands } });
  const ctl = fake_ctl(overrides);
  const tree = (value) =>
    in_app(value, <dialogs.WhichFileDialog />, <dialogs.QuitDialog />, <dialogs.UninstallDialog />, <dialogs.ConfirmDialog />);
  const view = tl.render(tree(ctl));
  const rerender = (more) => {
    Object.assign(ctl, more);
    view.rerender(tree({ ...ctl }));
  };
  const called = (name) => ctl.calls.filter((c) => c[0] === name);
  return { ctl, shell, view, rerender, called, screen: tl.screen };
}

// Escape as the web view handles it: a cancel event at the dialog on top, nowhere else.
const escape = () => {
  const top = dialogs.topmost_dialog();
  if (top) tl.fireEvent(top, new window.Event("cancel", { cancelable: true }));
};
const used_up = { premium: false, downloadQuota: { limit: 5, remaining: 0, used: 5, resetAt: null } };

describe("confirm dialog", () => {
  test("one new row with the limit reached: open on Skyloft, the Premium link, focus on the main button", async () => {
    const { screen, ctl, called } = show({
      session: { userId: 7, ...used_up },
      confirm_rows: [fresh({ title: "Alps", link: "https://skyloft.example/alps" })],
    });
    assert.equal(screen.getByRole("heading", { level: 2 }).textContent, "Install Alps");
    const main = screen.getByRole("button", { name: "Open on Skyloft" });
    assert.equal(document.activeElement, main);
    assert.ok(screen.getByRole("button", { name: "See what Premium includes" }));
    assert.match(screen.getByRole("status").textContent, /^Today's 5 free downloads are used up\. You can still download it manually/);
    main.click();
    await settle();
    assert.deepEqual(ctl.calls, [["close_confirm"], ["open_url", "https://skyloft.example/alps"]]);
    screen.getByRole("button", { name: "Try here anyway" }).click();
    assert.deepEqual(called("queue_rows").length, 1);
  });

  test("a running promotion is named in the limit box", () => {
    const shell = install_fake_shell({ commands: { fetch_addon: () => ({ changelog: [] }) } });
    const ctl = fake_ctl({ session: { userId: 7, ...used_up }, confirm_rows: [fresh()] });
    const promotion = { name: "Winter", code: "SNOW20", offer: "20% off", plans: "yearly", until: new Date(Date.now() + 86400000 * 3) };
    render_in_app(ctl, <dialogs.ConfirmDialog promotion={promotion} />);
    assert.match(tl.screen.getByRole("status").textContent, /Premium has no daily limit, and until \d+ \w+ it is 20% off with the code SNOW20\. See what Premium includes$/);
    assert.ok(shell);
  });

  test("a row without page opens the site itself", async () => {
    const { screen, ctl } = show({ session: { userId: 7, ...used_up }, confirm_rows: [fresh({ link: null })] });
    screen.getByRole("button", { name: "Open on Skyloft" }).click();
    await settle();
    assert.deepEqual(ctl.calls, [["close_confirm"], ["open_url", "https://skyloft.example"]]);
  });

  test("two rows with the limit reached: Upgrade to Premium, no Premium link", () => {
    const { screen, ctl } = show({ session: { userId: 7, ...used_up }, confirm_rows: [row({ fileId: 1 }), row({ fileId: 2 })] });
    assert.equal(screen.getByRole("heading", { level: 2 }).textContent, "Update 2 add-ons");
    assert.equal(screen.queryByRole("button", { name: "See what Premium includes" }), null);
    screen.getByRole("button", { name: "Upgrade to Premium" }).click();
    assert.deepEqual(ctl.calls, [["close_confirm"], ["set_view", "premium"]]);
  });

  test("confirming queues the rows as handed in and closes; the simulator's note and button", () => {
    const rows = [row({ fileId: 1 }), row({ fileId: 2 })];
    const { screen, ctl } = show({ confirm_rows: rows, sim_running: true, active_sim: "msfs2020" });
    assert.ok(screen.getByText("Microsoft Flight Simulator 2020 is running. This starts when you close it."));
    screen.getByRole("button", { name: "Add to queue" }).click();
    assert.deepEqual(ctl.calls, [["queue_rows", rows], ["close_confirm"]]);
  });

  test("the changelog since the installed version, as text; a failed load does not block", async () => {
    const log = [
      { version: "1.3", date: "2024-03-05", content: "<img src=x onerror=alert(1)>\nSecond line" },
      { version: "1.2", date: "2024-02-01", content: "old" },
    ];
    const { screen, view } = show(
      { confirm_rows: [row({ fileId: 1, installed: "1.2", latest: "1.3", sizeLabel: "40 MB" }), row({ fileId: 2, title: "Broken" })] },
      { fetch_addon: ({ id }) => (id === 1 ? { changelog: log } : Promise.reject({ kind: "network", message: "Offline." })) },
    );
    assert.equal(screen.getAllByText("Loading changes…").length, 2);
    await settle();
    const text = view.container.querySelector(".changelog-text");
    assert.equal(text.textContent, "<img src=x onerror=alert(1)>\nSecond line");
    assert.equal(view.container.querySelector("img"), null);
    assert.equal(view.container.querySelectorAll(".changelog-entry").length, 1);
    assert.ok(screen.getByText("5 Mar 2024"));
    assert.ok(screen.getByText("The changes could not be loaded. You can still update."));
    assert.equal(screen.getByRole("button", { name: "Update all" }).disabled, false);
  });

  test("a new install whose newest entry is its latest version: the version in bold with the size, no versions line", async () => {
    const { view } = show(
      { confirm_rows: [fresh({ fileId: 1, latest: "2.0", sizeLabel: "40 MB" })] },
      { fetch_addon: () => ({ changelog: [{ version: "2.0", date: "2024-03-05", content: "First." }] }) },
    );
    await settle();
    assert.equal(view.container.querySelector(".changelog-head"), null);
    assert.equal(view.container.querySelector(".changelog-version b").textContent, "v2.0");
    assert.equal(view.container.querySelector(".changelog-version .changelog-size").textContent, "40 MB");
    assert.ok(view.container.querySelector(".changelog-entry.is-first"));
  });

  test("rows of one creator share one creator block", () => {
    const ann = { ...creator("Ann"), donation: [{ provider: "paypal", label: "PayPal", url: "https://pay" }] };
    const { view } = show({ confirm_rows: [row({ fileId: 1, creator: ann }), row({ fileId: 2 }), row({ fileId: 3, creator: ann })] });
    assert.equal(view.container.querySelectorAll(".creator").length, 1);
    assert.equal(view.container.querySelectorAll(".changelog").length, 3);
  });

  test("an answer after the dialog closed is dropped", async () => {
    const late = deferred();
    const { rerender, view } = show({ confirm_rows: [row({ fileId: 1 })] }, { fetch_addon: () => late.promise });
    rerender({ confirm_rows: null });
    late.resolve({ changelog: [] });
    await settle();
    assert.equal(view.container.querySelector(".modal"), null);
  });
});

describe("closing rules", () => {
  test("Escape and a press on the backdrop cancel; a press inside the panel does not", () => {
    const { view, ctl } = show({ confirm_rows: [row()] });
    tl.fireEvent.mouseDown(view.container.querySelector(".modal-head"));
    assert.deepEqual(ctl.calls, []);
    tl.fireEvent.mouseDown(view.container.querySelector(".modal-backdrop"));
    escape();
    assert.deepEqual(ctl.calls, [["close_confirm"], ["close_confirm"]]);
  });

  const alone = [
    ["which file", { which_file: { row: row(), ambiguous: { folder: "x", candidates: [] } } }, "close_which_file"],
    ["uninstall", { uninstall_target: row() }, "close_uninstall"],
    ["confirm", { confirm_rows: [row()] }, "close_confirm"],
  ];
  for (const [name, state, close] of alone) {
    test(`${name}: Escape and the backdrop close it`, () => {
      const { view, ctl } = show(state);
      escape();
      tl.fireEvent.mouseDown(view.container.querySelector(".modal-backdrop"));
      assert.deepEqual(ctl.calls, [[close], [close]]);
    });
  }

  test("a dialog is a native modal dialog: it takes the focus and gives it back once it is gone", () => {
    const opener = document.createElement("button");
    opener.textContent = "Uninstall";
    document.body.append(opener);
    opener.focus();
    const { rerender, view } = show({});
    rerender({ uninstall_target: row({ title: "Alps" }) });
    const dialog = view.container.querySelector("dialog");
    assert.equal(dialog.open, true);
    assert.ok(dialog.contains(document.activeElement), "the focus is inside the dialog");
    rerender({ uninstall_target: null });
    assert.equal(view.container.querySelector("dialog"), null);
    assert.equal(document.activeElement, opener);
    opener.remove();
  });

  test("a dialog opened under the quit question stays under it; the question keeps the focus", () => {
    const { rerender } = show({ quit_open: true, running_count: 1 });
    const keep = tl.screen.getByRole("button", { name: "Keep running" });
    assert.equal(document.activeElement, keep);
    rerender({ confirm_rows: [row()] });
    assert.ok(dialogs.topmost_dialog().contains(keep));
    assert.equal(document.activeElement, keep);
  });

  test("one Escape closes only the topmost dialog", () => {
    const { ctl } = show({ confirm_rows: [row()], uninstall_target: row(), which_file: { row: row(), ambiguous: { folder: "x", candidates: [] } } });
    escape();
    assert.deepEqual(ctl.calls, [["close_confirm"]]);
  });

  test("the quit dialog lies above the others and ignores Escape; its backdrop keeps the program running", () => {
    const { ctl, view } = show({ confirm_rows: [row()], quit_open: true, running_count: 1 });
    const backdrops = [...view.container.querySelectorAll(".modal-backdrop")];
    const quit = backdrops.find((b) => b.querySelector("#quit-title"));
    assert.ok(dialogs.topmost_dialog().contains(quit), "opened with the confirmation, it is on top");
    assert.equal(view.container.querySelectorAll("dialog[open]").length, 2, "both are modal dialog elements, both shown");
    escape();
    assert.deepEqual(ctl.calls, []);
    tl.fireEvent.mouseDown(quit);
    assert.deepEqual(ctl.calls, [["close_quit_dialog"]]);
  });
});

describe("quit dialog", () => {
  test("during an install: focus on Keep running, the text follows the running count, Quit anyway quits", () => {
    const { screen, rerender, ctl } = show({ quit_open: true, running_count: 2 });
    assert.equal(screen.getByRole("alertdialog").getAttribute("aria-labelledby"), "quit-title");
    assert.equal(document.activeElement, screen.getByRole("button", { name: "Keep running" }));
    assert.match(screen.getByRole("alertdialog").textContent, /2 add-ons are being installed or waiting for it\./);
    rerender({ running_count: 0 });
    assert.match(screen.getByRole("alertdialog").textContent, /You can quit safely\./);
    rerender({ running_slot: "site:1:0" });
    assert.match(screen.getByRole("alertdialog").textContent, /1 add-on is being installed/);
    rerender({ running_slot: null, moving: true });
    assert.doesNotMatch(screen.getByRole("alertdialog").textContent, /safely/);
    screen.getByRole("button", { name: "Quit anyway" }).click();
    assert.deepEqual(ctl.calls, [["quit_anyway"]]);
  });
});

describe("uninstall dialog", () => {
  const library = [entry({ fileId: 10, title: "Alps" }), entry({ fileId: 11, title: "Jet", isPayware: true })];

  test("a row: focus on Cancel, the checkbox decides the removal from the downloads", () => {
    const target = row({ fileId: 10, title: "Alps", variant: "Winter", folders: ["a", "b"], diskBytes: 2_500_000_000 });
    const { screen, ctl, view } = show({ uninstall_target: target, library, rows: [target] });
    assert.equal(screen.getByRole("heading", { level: 2 }).textContent, "Uninstall Alps (Winter)?");
    assert.ok(screen.getByText("Deletes its 2 folders (2.50 GB) from this PC. This cannot be undone here; you can install it again from your library."));
    assert.equal(document.activeElement, screen.getByRole("button", { name: "Cancel" }));
    const box = screen.getByRole("checkbox");
    assert.equal(box.checked, false);
    tl.fireEvent.click(box);
    screen.getByRole("button", { name: "Uninstall" }).click();
    assert.deepEqual(ctl.calls, [["uninstall", target, true], ["close_uninstall"]]);
    assert.ok(view.container.querySelector("#uninstall-title"));
  });

  test("a bought add-on has no checkbox but the note, and is never removed from the downloads", () => {
    const target = row({ fileId: 11, title: "Jet" });
    const { screen, ctl } = show({ uninstall_target: target, library, rows: [target] });
    assert.equal(screen.queryByRole("checkbox"), null);
    assert.ok(screen.getByText("It stays in your Skyloft downloads, because you bought it."));
    screen.getByRole("button", { name: "Uninstall" }).click();
    assert.deepEqual(ctl.calls[0], ["uninstall", target, false]);
  });

  test("an external add-on says its files stay where they are", () => {
    const target = row({ fileId: 12, title: "Mine", location: "external", target: "E:\\Mine" });
    const { screen } = show({ uninstall_target: target });
    assert.ok(screen.getByText(/^Its files are in E:\\Mine, a folder of your own\./));
  });

  test("a library entry: Remove", () => {
    const { screen, ctl } = show({ uninstall_target: library[0], library });
    assert.equal(screen.getByRole("heading", { level: 2 }).textContent, "Remove Alps from your downloads?");
    screen.getByRole("button", { name: "Remove" }).click();
    assert.deepEqual(ctl.calls, [["uninstall", library[0], true], ["close_uninstall"]]);
  });
});

describe("which-file dialog", () => {
  const library = [
    entry({ fileId: 1, title: "Alps", items: [item({ itemId: 0, title: "Summer", size: "1 GB" }), item({ itemId: 1, title: "Winter", downloadedVersion: "2.0" })] }),
  ];
  const question = { row: row({ fileId: null, title: "alps-scenery", folders: ["alps"] }), ambiguous: { folder: "alps", candidates: [{ fileId: 1, itemId: 0 }, { fileId: 1, itemId: 1 }] } };

  test("the downloaded file is chosen first; the choice is handed over", () => {
    const { screen, ctl } = show({ which_file: question, library });
    assert.equal(screen.getByRole("heading", { level: 2 }).textContent, "Which file is alps-scenery?");
    assert.ok(screen.getByText(`Several of your Skyloft downloads unpack into the folder "alps". Choose the one you installed, so updates replace it with the same one.`));
    const radios = screen.getAllByRole("radio");
    assert.deepEqual(radios.map((r) => r.checked), [false, true]);
    assert.ok(screen.getByText("You downloaded v2.0 on Skyloft"));
    tl.fireEvent.click(radios[0]);
    screen.getByRole("button", { name: "Use this file" }).click();
    assert.deepEqual(ctl.calls, [["answer_which_file", { fileId: 1, itemId: 0 }]]);
  });

  test("candidates missing from the library: an empty list and the button stays disabled", () => {
    const { screen } = show({ which_file: { ...question, ambiguous: { folder: "alps", candidates: [{ fileId: 9, itemId: 0 }] } }, library });
    assert.deepEqual(screen.queryAllByRole("radio"), []);
    assert.equal(screen.getByRole("button", { name: "Use this file" }).disabled, true);
  });
});

describe("dialogs on the controller", () => {
  test("the controller offers what the dialogs call", async () => {
    const { create_controller, view_object } = await import("../src/app/controller.js");
    const { fake_env } = await import("./part-controller.js");
    install_fake_shell();
    const ctl = view_object(create_controller(fake_env()));
    for (const name of [
      "queue_rows", "close_confirm", "set_view", "open_url", "answer_which_file", "close_which_file", "uninstall",
      "close_uninstall", "close_quit_dialog", "quit_anyway", "check_unauthorized",
    ]) {
      assert.equal(typeof ctl[name], "function", name);
    }
    assert.deepEqual([ctl.running_slot, ctl.switching, ctl.store_jobs, ctl.thanks], [null, false, {}, []]);
  });

  test("an update confirmed in the dialog installs; the quit question follows the install", async () => {
    const { part_controller } = await import("./part-controller.js");
    const { attach_queue } = await import("../src/app/queue.js");
    const { attach_actions } = await import("../src/app/actions.js");
    const { view_object } = await import("../src/app/controller.js");
    const { useEffect, useState } = await import("preact/hooks");
    const gate = deferred();
    const h = part_controller({
      state: { rows: [row({ fileId: 1, title: "Alps" })] },
      commands: { install_from_site: () => gate.promise, fetch_addon: () => ({ changelog: [] }) },
      attach: [attach_queue, attach_actions],
    });
    h.c.ops.close_confirm = () => h.c.update({ confirm_rows: null });
    h.c.ops.close_quit_dialog = () => h.c.update({ quit_open: false });
    function Live() {
      const [value, set_value] = useState(() => view_object(h.c));
      useEffect(() => h.c.subscribe(() => set_value(view_object(h.c))), []);
      return in_app(value, <dialogs.QuitDialog />, <dialogs.ConfirmDialog />);
    }
    tl.render(<Live />);
    tl.act(() => h.c.update({ confirm_rows: [h.c.state.rows[0]] }));
    tl.screen.getByRole("button", { name: "Update now" }).click();
    await settle();
    assert.equal(tl.screen.queryByRole("dialog"), null);
    assert.equal(h.shell.calls.filter((x) => x.command === "install_from_site").length, 1);
    tl.act(() => h.c.update({ quit_open: true }));
    assert.match(tl.screen.getByRole("alertdialog").textContent, /1 add-on is being installed/);
    await tl.act(async () => {
      gate.resolve({ addonId: 1, itemId: 0, folders: ["pkg-a"], version: "1.1", rateLimit: null });
      await settle();
    });
    assert.match(tl.screen.getByRole("alertdialog").textContent, /You can quit safely\./);
    assert.equal(h.c.state.rows[0].status, "current");
  });
});
