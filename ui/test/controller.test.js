import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { install_fake_shell, deferred, settle } from "./fake-bridge.js";
import { fake_env } from "./fake-env.js";
import { record, entry, item } from "./fixtures.js";
import { load_settings } from "../src/settings.js";
import { create_controller } from "../src/app/controller.js";
import { SESSION_EXPIRED, STAMP_POLL_MS, TICK_MS } from "../src/app/core.js";

const USER = { userId: 7, username: "pilot", avatar: null, premium: false, quota: null };
const SIM_2024 = { sim: "msfs2024", store: "Steam", communityPath: "/sim24/Community", configPath: "/sim24/UserCfg.opt", exists: true };
const SIM_2020 = { sim: "msfs2020", store: "Steam", communityPath: "/sim20/Community", configPath: "/sim20/UserCfg.opt", exists: true };

const outdated_record = record({ folder: "a-old", fileId: 10, itemId: 0, siteVersion: "1.0", title: "Old One" });
const library_entry = entry({ fileId: 10, title: "Old One", latestVersion: "2.0", items: [item({ itemId: 0, latestVersion: "2.0", installable: true, format: "zip" })] });
const SYNC = { installed: [outdated_record, record({ folder: "stray" })], library: [library_entry], ambiguous: [], libraryProblem: null };

/** A signed-in controller (unless user is null) over a fake shell, started. */
async function setup({ user = USER, doc = {}, commands = {}, detected = [SIM_2024], links = null, tray = true } = {}) {
  const shell = install_fake_shell({
    tray,
    current_links: links,
    commands: {
      load_state: () => JSON.stringify({ ...(user ? { user } : {}), ...doc }),
      detect_sims: () => detected,
      running_sims: () => [],
      current_user: () => user,
      sync_addons: () => SYNC,
      fetch_follows: () => null,
      fetch_feed: () => [],
      fetch_store: () => [],
      fetch_purchases: () => [],
      folders_stamp: () => "s1",
      ...commands,
    },
  });
  await load_settings();
  const env = fake_env();
  const c = create_controller(env);
  c.start();
  await settle();
  await settle();
  return { shell, env, c, calls: (name) => shell.calls.filter((x) => x.command === name) };
}

const logged = (shell, level, text) =>
  shell.calls.some((x) => x.command === "log_message" && x.args.level === level && x.args.message === text);

describe("session", () => {
  test("a stored user whose token the site refuses ends on the sign-in screen with the notice", async () => {
    const { c, shell } = await setup({
      commands: { current_user: () => Promise.reject({ kind: "unauthorized", message: "no", resetAt: null, retryAfter: null }) },
    });
    await settle();
    assert.equal(c.state.session, null);
    assert.equal(c.state.sign_in_notice, SESSION_EXPIRED);
    assert.deepEqual(c.state.rows, []);
    assert.ok(shell.calls.some((x) => x.command === "sign_out"));
    assert.ok(shell.calls.some((x) => x.command === "save_state" && !JSON.parse(x.args.json).user));
  });

  test("other failures of the account check keep the stored user", async () => {
    const { c } = await setup({ commands: { current_user: () => Promise.reject({ kind: "network", message: "x" }) } });
    await settle();
    assert.deepEqual(c.state.session, USER);
  });

  test("the browser sign-in stores a fresh ref for 15 minutes and a token sign-in clears it", async () => {
    const { c, env } = await setup({ user: null, commands: { sign_in: () => USER } });
    const url = await c.ops.new_sign_in_url();
    const ref = c.ops.valid_login_ref();
    assert.match(url, /^https:\/\/skyloft\.example\/auth\/[A-Za-z0-9]{32}\?ref=/);
    assert.ok(url.endsWith(`?ref=${ref}`));
    await env.advance(899_999);
    assert.equal(c.ops.valid_login_ref(), ref);
    await env.advance(1);
    assert.equal(c.ops.valid_login_ref(), null, "15 minutes later the ref is no longer valid");

    await c.ops.new_sign_in_url();
    assert.deepEqual(await c.ops.sign_in_with_token("tok"), USER);
    assert.equal(c.ops.valid_login_ref(), null);
  });

  test("signing in begins a session: detection, then the sync and the site loads", async () => {
    const { c, calls } = await setup({ user: null });
    assert.equal(calls("detect_sims").length, 0, "nothing runs before a session");
    c.ops.signed_in(USER);
    await settle();
    await settle();
    assert.equal(c.state.scan_state, "ready");
    assert.equal(c.state.rows.length, 2);
    assert.deepEqual(calls("sync_addons")[0].args, { community: "/sim24/Community", library: null });
    assert.equal(calls("fetch_store").length, 2);
  });
});

describe("sync", () => {
  test("a failed quiet re-read keeps rows and state; a failed full one empties the rows", async () => {
    let fail = null;
    const { c, shell } = await setup({ commands: { sync_addons: () => (fail ? Promise.reject(fail) : SYNC) } });
    assert.equal(c.state.scan_state, "ready");
    const rows = c.state.rows;
    fail = { kind: "network", message: "Skyloft could not be reached: timeout", resetAt: null, retryAfter: null };
    c.ops.request_quiet_sync();
    await settle();
    assert.equal(c.state.rows, rows);
    assert.equal(c.state.scan_state, "ready");
    assert.ok(logged(shell, "warn", "re-read failed: Skyloft could not be reached: timeout"));

    c.ops.request_sync();
    await settle();
    assert.deepEqual(c.state.rows, []);
    assert.equal(c.state.scan_state, "error");
    assert.equal(c.state.scan_error, "Skyloft could not be reached: timeout");
    assert.ok(logged(shell, "error", "folders could not be read: Skyloft could not be reached: timeout"));
  });

  test("the answer of a superseded sync is dropped", async () => {
    const first = deferred();
    let n = 0;
    const newer = { ...SYNC, installed: [record({ folder: "newest" })] };
    const { c } = await setup({ commands: { sync_addons: () => (++n === 2 ? first.promise : newer) } });
    c.ops.request_sync(); // n = 2: waits
    c.ops.request_sync(); // n = 3: answers at once
    await settle();
    first.resolve(SYNC);
    await settle();
    assert.deepEqual(c.state.rows.map((r) => r.folders[0]), ["newest"]);
  });

  test("a site library problem shows the banner and keeps the installed add-ons", async () => {
    const { c } = await setup({ commands: { sync_addons: () => ({ ...SYNC, library: [], libraryProblem: "Skyloft could not be reached." }) } });
    assert.equal(c.state.banner, "Skyloft could not be reached. Your installed add-ons are shown, but updates cannot be checked right now.");
    assert.equal(c.state.rows.length, 2);
  });

  test("a site library that cannot be read keeps the last one read in this session; without one nothing is called current", async () => {
    const unread = { ...SYNC, library: [], libraryProblem: "Skyloft sent an unexpected answer." };
    const answers = [SYNC, unread];
    const { c } = await setup({ commands: { sync_addons: () => answers.shift() ?? unread } });
    const old_one = () => c.state.rows.find((r) => r.fileId === 10);
    assert.equal(old_one().status, "outdated");
    c.ops.request_quiet_sync();
    await settle();
    assert.equal(old_one().status, "outdated", "still outdated: the library of the earlier sync");
    assert.deepEqual(c.state.library, [library_entry]);
    assert.equal(c.state.library_unknown, false);

    // A new session has no library read yet.
    c.ops.end_session();
    c.ops.signed_in(USER);
    await settle();
    await settle();
    assert.equal(c.state.scan_state, "ready");
    assert.equal(c.state.library_unknown, true);
    assert.equal(old_one().latestUnknown, true);
    assert.deepEqual(c.derived().up_to_date.map((r) => r.fileId), [10]);
  });

  test("a read of the site that succeeds again takes back the banner its failure raised, not a newer one", async () => {
    const unread = { ...SYNC, library: [], libraryProblem: "Skyloft could not be reached: timeout" };
    const raised = "Skyloft could not be reached: timeout Your installed add-ons are shown, but updates cannot be checked right now.";
    const answers = [unread, SYNC, unread];
    const { c } = await setup({ commands: { sync_addons: () => answers.shift() ?? SYNC } });
    assert.equal(c.state.banner, raised);
    assert.equal(c.state.library_unknown, true);
    c.ops.request_sync();
    await settle();
    assert.equal(c.state.banner, null, "the site answered: nothing is left to say");
    assert.equal(c.state.library_unknown, false);

    c.ops.request_quiet_sync();
    await settle();
    assert.equal(c.state.banner, raised);
    c.ops.show_banner("Moving failed.");
    c.ops.request_quiet_sync();
    await settle();
    assert.equal(c.state.banner, "Moving failed.", "a newer banner stays");
  });

  test("a failed full read offers nothing to install and counts nothing; the next read brings the Library back", async () => {
    const missing = entry({ fileId: 11, title: "Not Here", latestVersion: "1.0", items: [item({ itemId: 0, latestVersion: "1.0", installable: true, format: "zip" })] });
    let fail = null;
    const answer = { ...SYNC, library: [library_entry, missing] };
    const { c } = await setup({ commands: { sync_addons: () => (fail ? Promise.reject(fail) : answer) } });
    const files = () => c.derived().candidates.map((x) => x.entry.fileId);
    assert.deepEqual(files(), [11]);
    fail = "/sim24/.skyl-manager is a link.";
    c.ops.request_sync();
    await settle();
    assert.equal(c.state.scan_state, "error");
    assert.deepEqual(files(), [], "the installed add-on of the earlier read is not offered");
    assert.equal(c.derived().folders_read, false);
    fail = null;
    c.ops.request_sync();
    await settle();
    assert.deepEqual(files(), [11]);
    assert.equal(c.derived().folders_read, true);
  });

  test("a sign-out or quit the back end refuses reaches the log", async () => {
    const cases = [
      ["sign out", "sign_out", (c) => c.ops.end_session(), ["warn", "signing out failed: keyring locked"]],
      ["quit", "quit_app", (c) => c.ops.quit_anyway(), ["error", "the program could not quit: keyring locked"]],
    ];
    for (const [name, command, act, [level, text]] of cases) {
      const { c, shell } = await setup({ commands: { [command]: () => Promise.reject(new Error("keyring locked")) } });
      act(c);
      await settle();
      assert.ok(logged(shell, level, text), name);
      c.stop();
    }
  });

  test("without a Community folder nothing is read and the state is no-folder", async () => {
    const { c, calls } = await setup({ detected: [] });
    assert.equal(c.state.scan_state, "no-folder");
    assert.equal(calls("sync_addons").length, 0);
  });

  test("the other simulator is used for this run when the chosen one has no folder", async () => {
    const { c, calls } = await setup({ detected: [SIM_2020] });
    assert.equal(c.derived().active_sim, "msfs2020");
    assert.equal(c.state.chosen_sim, "msfs2024", "the choice is not stored");
    assert.equal(calls("sync_addons")[0].args.community, "/sim20/Community");
  });
});

describe("polls", () => {
  test("a changed stamp re-reads quietly only once it stayed the same for one more poll", async () => {
    let disk = "s1";
    const { env, calls } = await setup({ commands: { folders_stamp: () => disk } });
    const syncs = () => calls("sync_addons").length;
    const before = syncs();
    await env.advance(STAMP_POLL_MS); // s1, as read before the sync: nothing changed
    disk = "s2";
    await env.advance(STAMP_POLL_MS); // s2 (changed)
    disk = "s3";
    await env.advance(STAMP_POLL_MS); // s3 (changed again)
    assert.equal(syncs(), before, "different stamps start no re-read");
    await env.advance(STAMP_POLL_MS); // s3 equal: one quiet re-read
    assert.equal(syncs(), before + 1);
    await env.advance(STAMP_POLL_MS * 2); // the re-read's own baseline is s3: nothing more
    assert.equal(syncs(), before + 1);
  });

  test("a folder added just after a sync is seen: the baseline is the stamp read before the sync read the folders", async () => {
    for (const when of ["while the sync reads the folders", "right after the lists appear"]) {
      let disk = "before";
      const { c, env, calls } = await setup({
        commands: {
          folders_stamp: () => disk,
          sync_addons: () => {
            if (when === "while the sync reads the folders") disk = "after";
            return SYNC;
          },
        },
      });
      assert.equal(c.state.scan_state, "ready", when);
      disk = "after";
      const syncs = calls("sync_addons").length;
      await env.advance(STAMP_POLL_MS * 2); // changed, then the same again: one quiet re-read
      assert.equal(calls("sync_addons").length, syncs + 1, when);
    }
  });

  test("the stamp is not read while the window is hidden or before the first sync", async () => {
    const hidden = await setup();
    hidden.env.hidden = true;
    const n = hidden.calls("folders_stamp").length;
    await hidden.env.advance(STAMP_POLL_MS * 3);
    assert.equal(hidden.calls("folders_stamp").length, n);

    const failing = await setup({ commands: { sync_addons: () => Promise.reject("unreadable") } });
    const read_by_the_sync = failing.calls("folders_stamp").length;
    await failing.env.advance(STAMP_POLL_MS * 3);
    assert.equal(failing.calls("folders_stamp").length, read_by_the_sync);
  });

  test("the tick re-reads quietly and reads the account; while installs run only the account", async () => {
    const { c, env, calls } = await setup();
    const syncs = calls("sync_addons").length;
    const users = calls("current_user").length;
    await env.advance(TICK_MS);
    assert.equal(calls("sync_addons").length, syncs + 1);
    assert.equal(calls("current_user").length, users + 1);

    c.update({ store_jobs: { 5: { status: "downloading" } } });
    await env.advance(TICK_MS);
    assert.equal(calls("sync_addons").length, syncs + 1);
    assert.equal(calls("current_user").length, users + 2);
  });
});

describe("install links", () => {
  const link = (addon, item = 0, user = "") => `skyloft-manager://install?addon=${addon}&item=${item}${user ? `&user=${user}` : ""}`;

  test("a link that arrives before sign-in asks to sign in and is handled once the folders are read", async () => {
    const { c } = await setup({ user: null, links: [link(10)] });
    assert.equal(c.state.sign_in_notice, "Sign in to install the add-on you chose on Skyloft.");
    c.ops.signed_in(USER);
    await settle();
    await settle();
    assert.deepEqual(c.state.confirm_rows.map((r) => r.id), ["site:10:0"]);
  });

  test("a link while the folders could not be read is dropped with the banner", async () => {
    const { c, shell } = await setup({ commands: { sync_addons: () => Promise.reject("unreadable") } });
    shell.emit("deep-link://new-url", [link(10)]);
    await settle();
    assert.equal(c.state.pending_link, null);
    assert.match(c.state.banner, /^The add-on from the website cannot be installed yet/);
  });

  test("a link for the other simulator switches to it (stored) and opens the confirmation after its read", async () => {
    const other = entry({ fileId: 20, title: "Twenty", simulator: ["msfs2020"], items: [item({ itemId: 1, latestVersion: "1.0", installable: true })] });
    const { c, env, shell } = await setup({
      detected: [SIM_2024, SIM_2020],
      commands: { sync_addons: () => ({ ...SYNC, library: [library_entry, other] }) },
    });
    shell.emit("deep-link://new-url", [link(20, 1, 8)]);
    await settle();
    assert.equal(c.state.chosen_sim, "msfs2020");
    assert.ok(shell.calls.some((x) => x.command === "save_state" && JSON.parse(x.args.json).sim === "msfs2020"));
    await env.advance(100);
    await settle();
    assert.deepEqual(c.state.confirm_rows.map((r) => r.id), ["site:20:1"]);
    assert.equal(c.state.toast, "The website is signed in with another account. This download counts for pilot.");
  });

  test("while installs run a link never switches the simulator; it waits for the work to end", async () => {
    const other = entry({ fileId: 20, title: "Twenty", simulator: ["msfs2020"], items: [item({ itemId: 0, installable: true })] });
    const { c, shell } = await setup({
      detected: [SIM_2024, SIM_2020],
      commands: { sync_addons: () => ({ ...SYNC, library: [library_entry, other] }) },
    });
    c.update({ store_jobs: { 5: { status: "downloading" } } });
    shell.emit("deep-link://new-url", [link(20)]);
    await settle();
    assert.equal(c.state.chosen_sim, "msfs2024");
    assert.ok(c.state.pending_link);
    c.update({ store_jobs: {} });
    await settle();
    assert.equal(c.state.chosen_sim, "msfs2020");
  });

  test("installed, unknown and unsuitable files answer with their texts", async () => {
    const extra = entry({ fileId: 30, title: "Manual", items: [item({ itemId: 0, installable: false })] });
    const { c, shell } = await setup({
      commands: {
        sync_addons: () => ({ ...SYNC, library: [library_entry, extra] }),
        fetch_install_info: () => Promise.reject({ kind: "not_found", message: "That add-on was not found on Skyloft.", resetAt: null, retryAfter: null }),
      },
    });
    const cases = [
      [link(10), (s) => s.confirm_rows?.[0]?.id === "site:10:0"],
      [link(10, 4), (s) => s.banner === "Old One has no file with the number 4."],
      [link(30), (s) => s.banner === "Manual cannot be installed by the Manager: Not a simulator add-on. Download it on Skyloft and install it by hand."],
      [link(99), (s) => s.banner === "The add-on from the website could not be opened. That add-on was not found on Skyloft."],
    ];
    for (const [url, ok] of cases) {
      c.update({ banner: null, confirm_rows: null });
      shell.emit("deep-link://new-url", [url]);
      await settle();
      await settle();
      assert.ok(ok(c.state), url);
    }
  });
});

describe("closing", () => {
  test("a close request hides, asks or quits as the preference and the running work say", async () => {
    const { c, shell } = await setup({ doc: { preferences: { background: false } } });
    shell.request_close();
    assert.deepEqual(shell.ops.at(-1), ["window.close"]);
    c.update({ store_jobs: { 5: { status: "queued" } } });
    shell.request_close();
    assert.equal(c.state.quit_open, true);
    c.ops.set_preferences({ background: true, autoInstall: false });
    shell.request_close();
    assert.deepEqual(shell.ops.at(-1), ["window.hide"]);
  });

  test("without a notification area the background preference cannot hide the window", async () => {
    // The preference is on (the default), but nothing would show the icon of a hidden window.
    const { c, shell } = await setup({ tray: false });
    assert.equal(c.state.tray, false);
    shell.request_close();
    assert.deepEqual(shell.ops.at(-1), ["window.close"]);
    c.update({ store_jobs: { 5: { status: "queued" } } });
    shell.ops.length = 0;
    shell.request_close();
    assert.equal(c.state.quit_open, true, "work runs: the quit dialog asks first");
    assert.deepEqual(shell.ops, []);
    // A notification area appears: closing hides again.
    shell.emit("tray-changed", true);
    shell.request_close();
    assert.deepEqual(shell.ops.at(-1), ["window.hide"]);
  });
});
