import { test, describe, mock } from "node:test";
import assert from "node:assert/strict";
import { install_fake_shell, settle } from "./fake-bridge.js";
import * as ipc from "../src/ipc.js";
import { CommandError, to_command_error } from "../src/ipc.js";

describe("to_command_error", () => {
  const cases = [
    ["the back end's object with a null message", { kind: "network", message: null, resetAt: null, retryAfter: null }, ["network", "Something went wrong.", null]],
    ["the back end's object without a message", { kind: "forbidden" }, ["forbidden", "Something went wrong.", null]],
    [
      "a rate limit keeps its reset time",
      { kind: "rate_limited", message: "The daily download limit of your free account is used up.", resetAt: "2026-12-14T00:00:00Z", retryAfter: 3600 },
      ["rate_limited", "The daily download limit of your free account is used up.", "2026-12-14T00:00:00Z"],
    ],
    ["a kind the front end does not know is kept", { kind: "teapot", message: "No." }, ["teapot", "No.", null]],
    ["a cancelled install", { kind: "cancelled", message: "cancelled", resetAt: null, retryAfter: null }, ["cancelled", "cancelled", null]],
    ["a plain text (the shell's own failure)", "invalid args `job` for command `install_from_site`: missing field `addonId`", ["other", "invalid args `job` for command `install_from_site`: missing field `addonId`", null]],
    ["an Error", new Error("worker ended"), ["other", "worker ended", null]],
    ["null", null, ["other", "null", null]],
    ["a number", 42, ["other", "42", null]],
  ];
  for (const [name, input, [kind, message, resetAt]] of cases) {
    test(name, () => {
      const e = to_command_error(input);
      assert.ok(e instanceof CommandError);
      assert.ok(e instanceof Error);
      assert.deepEqual([e.kind, e.message, e.resetAt], [kind, message, resetAt]);
      assert.equal("retryAfter" in e, false);
    });
  }

  test("a CommandError is returned unchanged", () => {
    const e = new CommandError("not_found", "Skyloft does not know this add-on (anymore).");
    assert.equal(to_command_error(e), e);
  });
});

describe("invoke_plain and invoke_mapped", () => {
  test("a plain command rejects with the back end's text as it came", async () => {
    install_fake_shell({ commands: { apply_states: () => Promise.reject("The simulator is running.") } });
    await assert.rejects(ipc.apply_states("C:\\Community", null, []), (e) => e === "The simulator is running.");
  });

  test("a mapped command rejects with a CommandError, also for a plain-text failure", async () => {
    install_fake_shell({
      commands: {
        sync_addons: () => Promise.reject({ kind: "unauthorized", message: "Your sign-in is no longer valid.", resetAt: null, retryAfter: null }),
        fetch_feed: () => Promise.reject("Command fetch_feed not found"),
      },
    });
    await assert.rejects(ipc.sync_addons("C:\\Community"), (e) => e instanceof CommandError && e.kind === "unauthorized");
    await assert.rejects(ipc.fetch_feed(), (e) => e.kind === "other" && e.message === "Command fetch_feed not found");
  });

  test("without the shell every call rejects instead of throwing", async () => {
    delete globalThis.skyloft;
    await assert.rejects(ipc.detect_sims(), /shell is not available/);
    await assert.rejects(ipc.current_user(), (e) => e instanceof CommandError && e.kind === "other");
  });
});

describe("command wrappers send their arguments by name", () => {
  const ref = { fileId: 7, itemId: 2 };
  const cases = [
    ["detect_sims", () => ipc.detect_sims(), "detect_sims", undefined],
    ["apply_states with a missing storage folder", () => ipc.apply_states("C:\\C", undefined, [{ folder: "a", enabled: false }]), "apply_states", { community: "C:\\C", library: null, changes: [{ folder: "a", enabled: false }] }],
    ["sync_addons", () => ipc.sync_addons("C:\\C"), "sync_addons", { community: "C:\\C", library: null }],
    ["choose_file", () => ipc.choose_file("C:\\C", "D:\\L", "pkg", ref), "choose_file", { community: "C:\\C", library: "D:\\L", folder: "pkg", fileId: 7, itemId: 2 }],
    ["uninstall_addons", () => ipc.uninstall_addons("C:\\C", undefined, ["a", "b"]), "uninstall_addons", { community: "C:\\C", library: null, folders: ["a", "b"] }],
    ["cancel of a row", () => ipc.cancel_row_install(12, 3), "cancel_install", { id: "12:3" }],
    ["cancel of a store purchase", () => ipc.cancel_store_install(12), "cancel_install", { id: "store:12" }],
    ["fetch_store", () => ipc.fetch_store("bestsellers"), "fetch_store", { list: "bestsellers" }],
    ["remove_download", () => ipc.remove_download(5), "remove_download", { fileId: 5 }],
    ["skip_update", () => ipc.skip_update(5), "skip_update", { fileId: 5 }],
    ["save_state", () => ipc.save_state("{}"), "save_state", { json: "{}" }],
    ["sign_in", () => ipc.sign_in("tok"), "sign_in", { token: "tok" }],
    ["pick_folder", () => ipc.pick_folder("Community folder for Microsoft Flight Simulator 2024"), "pick_folder", { title: "Community folder for Microsoft Flight Simulator 2024" }],
  ];
  for (const [name, call, command, args] of cases) {
    test(name, async () => {
      const fake = install_fake_shell();
      await call();
      assert.deepEqual(fake.calls, [{ command, args }]);
    });
  }

  test("row install job: empty version becomes null, missing folders become null, no store key", async () => {
    const fake = install_fake_shell({ commands: { install_from_site: () => ({ addonId: 9, itemId: 1, folders: [], version: "", rateLimit: null }) } });
    const answer = await ipc.install_row_job({
      fileId: 9, itemId: 1, expectedBytes: 1000, communityPath: "C:\\C",
      replaceFolders: ["old"], enabled: true, version: "", siteHashes: { a: "ff" },
    });
    assert.equal(answer.addonId, 9);
    assert.deepEqual(fake.calls[0].args.job, {
      addonId: 9, itemId: 1, expectedBytes: 1000, communityPath: "C:\\C", libraryPath: null,
      replaceFolders: ["old"], folderHint: null, enabled: true, expectedVersion: null, siteHashes: { a: "ff" },
    });
    await ipc.install_row_job({ fileId: 9, itemId: 1, communityPath: "C:\\C", replaceFolders: [], enabled: false, siteHashes: {} });
    assert.equal(fake.calls[1].args.job.expectedVersion, null);
    assert.equal(fake.calls[1].args.job.expectedBytes, null);
  });

  test("store install job: store true, item 0, no size, version unchanged", async () => {
    const fake = install_fake_shell();
    await ipc.install_store_job({ fileId: 4, communityPath: "C:\\C", libraryPath: "D:\\L", replaceFolders: [], folderHint: "pkg", enabled: true, version: "", siteHashes: {} });
    assert.deepEqual(fake.calls[0].args.job, {
      store: true, addonId: 4, itemId: 0, expectedBytes: null, communityPath: "C:\\C", libraryPath: "D:\\L",
      replaceFolders: [], folderHint: "pkg", enabled: true, expectedVersion: "", siteHashes: {},
    });
  });

  test("answers: changelog only, dropped skip answer, null for a cancelled folder dialog", async () => {
    install_fake_shell({
      commands: {
        fetch_addon: () => ({ id: 1, title: "T", changelog: [{ version: "2", date: "2024-01-01", content: "x" }] }),
        skip_update: () => "2.0",
        pick_folder: () => null,
        load_state: () => null,
      },
    });
    assert.deepEqual(await ipc.fetch_addon(1), [{ version: "2", date: "2024-01-01", content: "x" }]);
    assert.equal(await ipc.skip_update(1), undefined);
    assert.equal(await ipc.pick_folder("t"), null);
    assert.equal(await ipc.load_state(), null);
  });
});

describe("wrappers that never reject or reject with an Error", () => {
  test("check_library: null when accepted, the refusal text when refused", async () => {
    const fake = install_fake_shell({ commands: { check_library: () => null } });
    assert.equal(await ipc.check_library("C:\\C", "D:\\L"), null);
    fake.commands.check_library = () => Promise.reject("The storage folder must not lie inside the Community folder.");
    assert.equal(await ipc.check_library("C:\\C", "C:\\C\\x"), "The storage folder must not lie inside the Community folder.");
  });

  test("folders_stamp: the stamp, or null for a refused folder", async () => {
    const fake = install_fake_shell({ commands: { folders_stamp: () => "42:17" } });
    assert.equal(await ipc.folders_stamp("C:\\C"), "42:17");
    fake.commands.folders_stamp = () => Promise.reject("This folder was not approved.");
    assert.equal(await ipc.folders_stamp("C:\\X"), null);
  });

  test("open_folder and open_log reject with an Error carrying the text", async () => {
    install_fake_shell({
      commands: { open_folder: () => Promise.reject("The folder could not be opened."), open_log: () => Promise.reject("The log is not available.") },
    });
    await assert.rejects(ipc.open_folder("C:\\C"), (e) => e instanceof Error && e.message === "The folder could not be opened.");
    await assert.rejects(ipc.open_log(), (e) => e instanceof Error && e.message === "The log is not available.");
  });
});

describe("move progress", () => {
  for (const [name, call, command] of [
    ["move_to_library", ipc.move_to_library, "move_to_library"],
    ["move_to_community", ipc.move_to_community, "move_to_community"],
  ]) {
    test(`${name} reports the command's progress and ends its subscription`, async () => {
      const seen = [];
      const fake = install_fake_shell();
      fake.commands[command] = (args) => {
        // The subscription is in place before the command starts.
        fake.emit("move-progress", { folder: "a", index: 1, count: 1, doneBytes: 5, totalBytes: 10 });
        return [{ folder: "a", error: null }];
      };
      const answer = await call("C:\\C", "D:\\L", ["a"], (p) => seen.push(p));
      assert.deepEqual(answer, [{ folder: "a", error: null }]);
      assert.deepEqual(seen, [{ folder: "a", index: 1, count: 1, doneBytes: 5, totalBytes: 10 }]);
      assert.deepEqual(fake.calls[0].args, { community: "C:\\C", library: "D:\\L", folders: ["a"] });
      assert.equal(fake.listener_count("move-progress"), 0);
    });
  }

  test("the subscription also ends when the move rejects", async () => {
    const fake = install_fake_shell({ commands: { move_to_library: () => Promise.reject("The simulator is running.") } });
    await assert.rejects(ipc.move_to_library("C:\\C", "D:\\L", ["a"], () => {}), (e) => e === "The simulator is running.");
    assert.equal(fake.listener_count("move-progress"), 0);
  });
});

describe("log_ui", () => {
  test("sends the line without waiting and swallows a failure", async () => {
    const fake = install_fake_shell({ commands: { log_message: () => Promise.reject("no log") } });
    const unhandled = [];
    const on = (e) => unhandled.push(e);
    process.on("unhandledRejection", on);
    ipc.log_ui("warn", "sync took long");
    await settle();
    process.off("unhandledRejection", on);
    assert.deepEqual(fake.calls, [{ command: "log_message", args: { level: "warn", message: "sync took long" } }]);
    assert.deepEqual(unhandled, []);
  });

  test("a deep link never reaches the log with its query", async () => {
    const fake = install_fake_shell();
    ipc.log_ui("info", "deep link skyloft-manager://login?token=SECRET-TOKEN&ref=abc received");
    await settle();
    assert.equal(fake.calls[0].args.message, "deep link skyloft-manager://login?… received");
    assert.doesNotMatch(fake.calls[0].args.message, /SECRET/);
  });

  const cases = [
    ["a login link", "skyloft-manager://login?token=t0k&ref=1", "skyloft-manager://login?…"],
    ["an install link", "link: skyloft-manager://install?addon=12&user=3", "link: skyloft-manager://install?…"],
    ["a link without slashes", "skyloft-manager:login?token=t0k", "skyloft-manager:login?…"],
    ["a link in capitals", "SKYLOFT-MANAGER://login?token=t0k", "SKYLOFT-MANAGER://login?…"],
    ["a quoted link", "\"skyloft-manager://login?token=t0k\"", "\"skyloft-manager://login?…"],
    ["a web address", "GET https://example.org/api/v1/user?token=x failed", "GET https://example.org/api/v1/user?… failed"],
    ["an address without query", "see https://example.org/a", "see https://example.org/a"],
    ["a question in prose", "Why? The folder is gone.", "Why? The folder is gone."],
  ];
  for (const [name, input, expected] of cases) {
    test(`without_queries: ${name}`, () => assert.equal(ipc.without_queries(input), expected));
  }
});

describe("events", () => {
  test("install progress and tray check reach their handlers until unsubscribed", async () => {
    const fake = install_fake_shell();
    const progress = [];
    let checks = 0;
    const end_progress = await ipc.on_install_progress((p) => progress.push(p));
    const end_checks = await ipc.on_check_updates((...args) => {
      assert.deepEqual(args, []);
      checks += 1;
    });
    fake.emit("install-progress", { id: "1:0", phase: "downloading", done: 1, total: 2, attempt: 1 });
    fake.emit("check-updates", null);
    end_progress();
    end_checks();
    fake.emit("install-progress", { id: "1:0", phase: "installing", done: 0, total: null, attempt: 1 });
    fake.emit("check-updates", null);
    assert.equal(progress.length, 1);
    assert.equal(checks, 1);
  });

  test("close requests follow the mode; the tray's quit request asks", async () => {
    const fake = install_fake_shell();
    let mode = "quit";
    let asked = 0;
    const end = await ipc.watch_close_requests(() => mode, () => (asked += 1));
    fake.request_close();
    mode = "hide";
    fake.request_close();
    mode = "ask";
    fake.request_close();
    fake.emit("quit-requested", null);
    await settle();
    assert.deepEqual(fake.ops.map((o) => o[0]), ["window.close", "window.hide"]);
    assert.equal(asked, 2);
    end();
    assert.equal(fake.close_handler_count(), 0);
    assert.equal(fake.listener_count("quit-requested"), 0);
  });

  test("deep links: those of this start first, in order, then each handed-over one", async () => {
    const fake = install_fake_shell({ current_links: ["skyloft-manager://install?addon=1", "skyloft-manager://install?addon=2"] });
    const seen = [];
    const end = await ipc.on_deep_links((url) => seen.push(url));
    fake.emit("deep-link://new-url", ["skyloft-manager://install?addon=3"]);
    end();
    fake.emit("deep-link://new-url", ["skyloft-manager://install?addon=4"]);
    assert.deepEqual(seen, ["skyloft-manager://install?addon=1", "skyloft-manager://install?addon=2", "skyloft-manager://install?addon=3"]);
  });

  test("deep links: a start without links hands over only later ones", async () => {
    const fake = install_fake_shell({ current_links: null });
    const seen = [];
    await ipc.on_deep_links((url) => seen.push(url));
    fake.emit("deep-link://new-url", ["skyloft-manager://login?token=a"]);
    assert.deepEqual(seen, ["skyloft-manager://login?token=a"]);
  });
});

describe("shell operations", () => {
  test("notify asks for permission first and shows nothing when refused", async () => {
    const fake = install_fake_shell();
    await ipc.notify("Updates", "2 add-ons have updates.");
    fake.notifications.granted = false;
    fake.notifications.answer = "denied";
    await ipc.notify("Updates", "not shown");
    fake.notifications.answer = "granted";
    await ipc.notify("Updates", "after asking");
    assert.deepEqual(
      fake.ops.filter((o) => o[0].startsWith("notifications")),
      [
        ["notifications.notify", "Updates", "2 add-ons have updates."],
        ["notifications.requestPermission"],
        ["notifications.requestPermission"],
        ["notifications.notify", "Updates", "after asking"],
      ],
    );
    fake.notifications.notify = () => Promise.reject(new Error("no daemon"));
    await ipc.notify("x", "y");
  });

  test("start at login: read with a fallback, changes reject on failure", async () => {
    const fake = install_fake_shell();
    fake.autostart.isEnabled = () => Promise.resolve(true);
    assert.equal(await ipc.autostart_enabled(), true);
    fake.autostart.isEnabled = () => Promise.reject(new Error("no entry"));
    assert.equal(await ipc.autostart_enabled(), false);
    await ipc.enable_autostart(true);
    await ipc.enable_autostart(false);
    assert.deepEqual(fake.ops.map((o) => o[0]), ["autostart.enable", "autostart.disable"]);
    fake.autostart.enable = () => Promise.reject(new Error("read-only"));
    await assert.rejects(ipc.enable_autostart(true), /read-only/);
  });

  test("window visibility counts as visible when it cannot be asked", async () => {
    const fake = install_fake_shell({ visible: false });
    assert.equal(await ipc.window_visible(), false);
    fake.window.isVisible = () => Promise.reject(new Error("gone"));
    assert.equal(await ipc.window_visible(), true);
  });

  test("app update: notes trimmed, download reports percentages, install then relaunch", async () => {
    const fake = install_fake_shell({ visible: false });
    const order = [];
    fake.updater.check = () =>
      Promise.resolve({
        version: "2.0.0",
        notes: "  Faster sync.\n",
        download: async (on_event) => {
          on_event({ event: "Started", data: { contentLength: 200 } });
          on_event({ event: "Progress", data: { chunkLength: 50 } });
          on_event({ event: "Progress", data: { chunkLength: 250 } });
          on_event({ event: "Finished" });
        },
        install: async () => order.push("install"),
      });
    fake.updater.relaunch = async () => order.push("relaunch");
    const update = await ipc.check_for_app_update();
    assert.equal(update.version, "2.0.0");
    assert.equal(update.notes, "Faster sync.");
    const percents = [];
    await update.download((p) => percents.push(p));
    assert.deepEqual(percents, [25, 100, 100]);
    await update.install();
    assert.deepEqual(order, ["install", "relaunch"]);
  });

  test("app update: none found, blank notes, unknown length", async () => {
    const fake = install_fake_shell();
    assert.equal(await ipc.check_for_app_update(), null);
    fake.updater.check = () =>
      Promise.resolve({
        version: "2.0.1",
        notes: "   ",
        download: async (on_event) => {
          on_event({ event: "Started", data: { contentLength: null } });
          on_event({ event: "Progress", data: { chunkLength: 50 } });
          on_event({ event: "Finished" });
        },
        install: async () => {},
      });
    const update = await ipc.check_for_app_update();
    assert.equal(update.notes, null);
    const percents = [];
    await update.download((p) => percents.push(p));
    assert.deepEqual(percents, [100]);
  });

  test("an update started while the window is visible shows the window after the restart", async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const store = new Map();
    globalThis.localStorage = {
      getItem: (k) => (store.has(k) ? store.get(k) : null),
      setItem: (k, v) => store.set(k, String(v)),
      removeItem: (k) => store.delete(k),
    };
    try {
      const fake = install_fake_shell({ visible: true });
      let installed = false;
      fake.updater.check = () =>
        Promise.resolve({ version: "3", notes: null, download: async () => {}, install: async () => (installed = true) });
      const update = await ipc.check_for_app_update();
      const done = update.install();
      await settle();
      assert.equal(store.get("skyl.showAfterUpdate"), "1");
      assert.equal(installed, false, "the install waits for the mark to be stored");
      t.mock.timers.tick(400);
      await done;
      assert.equal(installed, true);

      const next = install_fake_shell();
      await ipc.show_after_update();
      assert.equal(store.has("skyl.showAfterUpdate"), false);
      assert.deepEqual(next.ops.map((o) => o[0]), ["window.show"]);
      await ipc.show_after_update();
      assert.deepEqual(next.ops.map((o) => o[0]), ["window.show"]);
    } finally {
      delete globalThis.localStorage;
    }
  });

  test("version, browser and hiding go to the shell", async () => {
    const fake = install_fake_shell();
    assert.equal(await ipc.app_version(), "1.2.3");
    await ipc.open_url("https://example.org/");
    await ipc.hide_window();
    assert.deepEqual(fake.ops.slice(1), [["opener.openUrl", "https://example.org/"], ["window.hide"]]);
  });
});

test("the page names only commands of the shared list, with the list's error form", async () => {
  const { readFile } = await import("node:fs/promises");
  const list = JSON.parse(await readFile(new URL("../src/commands.json", import.meta.url), "utf8"));
  const source = await readFile(new URL("../src/ipc.js", import.meta.url), "utf8");
  const form = new Map(list.map((c) => [c.name, c.errors]));
  assert.equal(form.size, 32);
  const used = [...source.matchAll(/\b(invoke_plain|invoke_mapped|rejecting_with_error|with_move_progress)\("([a-z_]+)"/g)];
  assert.ok(used.length >= 28);
  for (const [, how, name] of used) {
    assert.ok(form.has(name), `${name} is not a command`);
    assert.equal(how === "invoke_mapped", form.get(name) === "command-error", `${name} is called with ${how}`);
  }
});
