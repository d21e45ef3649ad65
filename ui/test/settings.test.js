import { test, describe, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { install_local_storage } from "./dom.js";
import { install_fake_shell, deferred, settle } from "./fake-bridge.js";

import { create_settings_store } from "../src/settings.js";

// Each test gets a store of its own.
const fresh_store = async () => create_settings_store();

let remove_storage;
beforeEach(() => {
  remove_storage = install_local_storage();
});
afterEach(() => remove_storage());

const saves = (fake) => fake.calls.filter((c) => c.command === "save_state").map((c) => JSON.parse(c.args.json));
const logs = (fake) => fake.calls.filter((c) => c.command === "log_message").map((c) => c.args);

describe("loading", () => {
  test("a stored document is read; null values and missing keys give the fallback", async () => {
    install_fake_shell({ commands: { load_state: () => '{"sim":"msfs2020","user":null,"communityPaths":{"msfs2024":"C:\\\\C"}}' } });
    const s = await fresh_store();
    await s.load_settings();
    assert.equal(s.get_setting("sim", "msfs2024"), "msfs2020");
    assert.equal(s.get_setting("user", "none"), "none");
    assert.equal(s.get_setting("profiles", "none"), "none");
    assert.equal(s.get_setting("toString", "none"), "none");
    assert.deepEqual(s.get_setting("communityPaths", {}), { msfs2024: "C:\\C" });
  });

  test("nothing stored: the old local-storage entries are migrated and saved at once", async () => {
    localStorage.setItem("skyl.sim", "msfs2020");
    localStorage.setItem("skyl.preferences", '{"background":false}');
    localStorage.setItem("skyl.unrelated", "1");
    const fake = install_fake_shell({ commands: { load_state: () => null } });
    const s = await fresh_store();
    await s.load_settings();
    await settle();
    assert.equal(s.get_setting("sim"), "msfs2020");
    assert.deepEqual(s.get_setting("preferences"), { background: false });
    assert.deepEqual(saves(fake), [{ sim: "msfs2020", preferences: { background: false }, version: 1 }]);
    assert.equal(localStorage.getItem("skyl.sim"), "msfs2020", "the old entries stay in place");
  });

  test("a local-storage entry that cannot be read is skipped", async () => {
    globalThis.localStorage = {
      getItem(key) {
        if (key === "skyl.user") throw new Error("storage disabled");
        return key === "skyl.route" ? "home" : null;
      },
    };
    const fake = install_fake_shell({ commands: { load_state: () => null } });
    const s = await fresh_store();
    await s.load_settings();
    await settle();
    assert.deepEqual(saves(fake), [{ route: "home", version: 1 }]);
  });

  test("nothing stored and nothing to migrate: no save until the first change", async () => {
    const fake = install_fake_shell({ commands: { load_state: () => null } });
    const s = await fresh_store();
    await s.load_settings();
    await settle();
    assert.deepEqual(saves(fake), []);
    s.set_setting("sim", "msfs2024");
    await settle();
    assert.deepEqual(saves(fake), [{ sim: "msfs2024", version: 1 }]);
  });

  test("a change during the load starts no save and is replaced by the stored document", async () => {
    const answer = deferred();
    const fake = install_fake_shell({ commands: { load_state: () => answer.promise } });
    const s = await fresh_store();
    const loading = s.load_settings();
    s.set_setting("sim", "msfs2020");
    assert.equal(s.get_setting("sim"), "msfs2020");
    answer.resolve('{"sim":"msfs2024"}');
    await loading;
    await settle();
    assert.equal(s.get_setting("sim"), "msfs2024");
    assert.deepEqual(saves(fake), []);
  });
});

describe("saving", () => {
  test("the text is the document's keys then version 1, two-space indented; a stored version keeps its place", async () => {
    const fake = install_fake_shell({ commands: { load_state: () => '{"version":0,"sim":"msfs2020"}' } });
    const s = await fresh_store();
    await s.load_settings();
    s.set_setting("skipped", { "site:1:0": { version: "2", hashes: "" } });
    await settle();
    const text = fake.calls.find((c) => c.command === "save_state").args.json;
    assert.equal(
      text,
      '{\n  "version": 1,\n  "sim": "msfs2020",\n  "skipped": {\n    "site:1:0": {\n      "version": "2",\n      "hashes": ""\n    }\n  }\n}',
    );
  });

  test("a lone surrogate from an old entry is stored as U+FFFD, in keys and values, so the back end can keep the text", async () => {
    localStorage.setItem("skyl.route", '"a\\ud800b"');
    localStorage.setItem("skyl.profiles", '{"\\udc00":["\\ud83d\\ude00", "\\ud83d"]}');
    const fake = install_fake_shell({ commands: { load_state: () => null } });
    const s = await fresh_store();
    await s.load_settings();
    await settle();
    const text = fake.calls.filter((c) => c.command === "save_state")[0].args.json;
    assert.equal(text.includes("\\ud"), false);
    assert.deepEqual(JSON.parse(text), { route: "a\uFFFDb", profiles: { "\uFFFD": ["\u{1F600}", "\uFFFD"] }, version: 1 });
    assert.equal(s.get_setting("route"), "a\ud800b", "the document in memory is unchanged");
  });

  test("null deletes a key", async () => {
    const fake = install_fake_shell({ commands: { load_state: () => '{"user":{"userId":1}}' } });
    const s = await fresh_store();
    await s.load_settings();
    s.set_setting("user", null);
    await settle();
    assert.deepEqual(saves(fake), [{ version: 1 }]);
  });

  test("saves run one at a time in the order of the changes, each with the document of its change", async () => {
    const first = deferred();
    const fake = install_fake_shell({ commands: { load_state: () => "{}" } });
    const s = await fresh_store();
    await s.load_settings();
    let running = 0;
    let overlap = false;
    fake.commands.save_state = () => {
      running += 1;
      if (running > 1) overlap = true;
      const done = saves(fake).length === 1 ? first.promise : Promise.resolve();
      return done.finally(() => (running -= 1));
    };
    s.set_setting("sim", "msfs2020");
    s.set_setting("sim", "msfs2024");
    await settle();
    assert.equal(saves(fake).length, 1, "the second save waits for the first");
    first.reject("The settings could not be stored in /data: disk full (os error 28)");
    await s.save_settings();
    assert.equal(overlap, false);
    assert.deepEqual(saves(fake), [
      { sim: "msfs2020", version: 1 },
      { sim: "msfs2024", version: 1 },
      { sim: "msfs2024", version: 1 },
    ]);
    assert.deepEqual(logs(fake), [
      { level: "error", message: "settings could not be stored: The settings could not be stored in /data: disk full (os error 28)" },
    ]);
  });
});

describe("after a failed load", () => {
  const failures = [
    ["the command rejects", () => Promise.reject("The data folder could not be read."), "settings could not be loaded: The data folder could not be read."],
    ["the text is not JSON", () => "{broken", /^settings could not be loaded: /],
    ["the text is not an object", () => "[]", "settings could not be loaded: the stored settings are not a JSON object"],
  ];
  for (const [name, load_state, logged] of failures) {
    test(`${name}: logged, and automatic changes do not overwrite the stored settings`, async () => {
      const fake = install_fake_shell({ commands: { load_state } });
      const s = await fresh_store();
      await s.load_settings();
      await settle();
      const [line] = logs(fake);
      assert.equal(line.level, "error");
      if (typeof logged === "string") assert.equal(line.message, logged);
      else assert.match(line.message, logged);

      s.set_setting("user", { userId: 1, username: "ana" });
      s.set_setting("sim", "msfs2024");
      await s.save_settings();
      assert.deepEqual(saves(fake), [], "neither the file nor its backup is replaced");
      assert.equal(s.get_setting("sim"), "msfs2024", "the change still counts in memory");
    });
  }

  test("a change made on purpose stores the document, and saving goes on from there", async () => {
    const fake = install_fake_shell({ commands: { load_state: () => Promise.reject("unreadable") } });
    const s = await fresh_store();
    await s.load_settings();
    s.set_setting("user", { userId: 1 });
    s.set_setting("communityPaths", { msfs2024: "C:\\C" }, { deliberate: true });
    s.set_setting("sim", "msfs2020");
    await s.save_settings();
    assert.deepEqual(saves(fake).slice(0, 2), [
      { user: { userId: 1 }, communityPaths: { msfs2024: "C:\\C" }, version: 1 },
      { user: { userId: 1 }, communityPaths: { msfs2024: "C:\\C" }, sim: "msfs2020", version: 1 },
    ]);
  });

  test("preferences are always the user's own change", async () => {
    const fake = install_fake_shell({ commands: { load_state: () => Promise.reject("unreadable") } });
    const s = await fresh_store();
    await s.load_settings();
    s.write_preferences({ background: false, autoInstall: true });
    await settle();
    assert.deepEqual(saves(fake), [{ preferences: { background: false, autoInstall: true }, version: 1 }]);
  });

  test("a later successful load lets automatic saves through again", async () => {
    const fake = install_fake_shell({ commands: { load_state: () => Promise.reject("unreadable") } });
    const s = await fresh_store();
    await s.load_settings();
    fake.commands.load_state = () => '{"sim":"msfs2020"}';
    await s.load_settings();
    s.set_setting("user", { userId: 2 });
    await settle();
    assert.deepEqual(saves(fake), [{ sim: "msfs2020", user: { userId: 2 }, version: 1 }]);
  });
});

describe("preferences", () => {
  const cases = [
    ["nothing stored", undefined, { background: true, autoInstall: false }],
    ["only autoInstall stored", { autoInstall: true }, { background: true, autoInstall: true }],
    ["stored values win, other keys stay", { background: false, extra: 1 }, { background: false, autoInstall: false, extra: 1 }],
    ["a migrated text instead of an object", "yes", { background: true, autoInstall: false }],
    ["a list instead of an object", [true], { background: true, autoInstall: false }],
  ];
  for (const [name, stored, expected] of cases) {
    test(name, async () => {
      const doc = stored === undefined ? {} : { preferences: stored };
      install_fake_shell({ commands: { load_state: () => JSON.stringify(doc) } });
      const s = await fresh_store();
      await s.load_settings();
      assert.deepEqual(s.read_preferences(), expected);
    });
  }

  test("write_preferences stores them under preferences", async () => {
    const fake = install_fake_shell({ commands: { load_state: () => "{}" } });
    const s = await fresh_store();
    await s.load_settings();
    s.write_preferences({ background: true, autoInstall: true });
    await settle();
    assert.deepEqual(saves(fake), [{ preferences: { background: true, autoInstall: true }, version: 1 }]);
    assert.deepEqual(s.read_preferences(), { background: true, autoInstall: true });
  });
});
