// Property-based tests of the readers of outside input on the page: the two
// deep-link parsers and the migration of the old local-storage settings.
// Generated inputs; a failure prints the smallest input fast-check found.

import { test, describe } from "node:test";
import assert from "node:assert/strict";
import fc from "fast-check";
import { parse_install_link, parse_login_link, LOGIN_REF_LIFETIME_MS } from "../src/links.js";
import { create_settings_store } from "../src/settings.js";
import { install_fake_shell, settle } from "./fake-bridge.js";

// The same seed every run, so a failure shows again on the next run.
const RUNS = { numRuns: 300, seed: 1717 };

// Texts that look like links: the scheme in any letter case, one of the hosts
// or something near them, then arbitrary query text.
const near_link = fc
  .tuple(
    fc.constantFrom("skyloft-manager://", "SKYLOFT-MANAGER://", "Skyloft-Manager:", "skyloft-manager:/", "https://", ""),
    fc.constantFrom("install", "login", "INSTALL", "install:80", "install.", "", "login@install"),
    fc.constantFrom("?", "/?", "#?", "?&", ""),
    fc.array(
      fc.tuple(
        fc.constantFrom("addon", "item", "user", "token", "ref", "Addon", "addon%20", "", "&"),
        fc.oneof(fc.string(), fc.stringMatching(/^[0-9]{0,14}$/), fc.constantFrom("%31", "%00", "+1", "1e3", "0x1", "１")),
      ),
      { maxLength: 5 },
    ),
  )
  .map(([scheme, host, sep, pairs]) => scheme + host + sep + pairs.map(([k, v]) => `${k}=${v}`).join("&"));

const any_input = fc.oneof(near_link, fc.string(), fc.string({ unit: "binary" }), fc.anything());

const ID_MAX = 999999999999;

describe("install links (properties)", () => {
  test("any input gives null or whole ids in range, and never throws", () => {
    fc.assert(
      fc.property(any_input, (url) => {
        const link = parse_install_link(url);
        if (link === null) return;
        assert.deepEqual(Object.keys(link), ["addon", "item", "user"]);
        assert.ok(Number.isSafeInteger(link.addon) && link.addon >= 1 && link.addon <= ID_MAX);
        assert.ok(Number.isSafeInteger(link.item) && link.item >= 0 && link.item <= ID_MAX);
        assert.ok(link.user === null || (Number.isSafeInteger(link.user) && link.user >= 0 && link.user <= ID_MAX));
      }),
      RUNS,
    );
  });

  test("a link the site builds reads back as its ids, whatever the scheme's case and the other keys", () => {
    fc.assert(
      fc.property(
        fc.integer({ min: 1, max: ID_MAX }),
        fc.option(fc.integer({ min: 0, max: ID_MAX }), { nil: undefined }),
        fc.option(fc.integer({ min: 0, max: ID_MAX }), { nil: undefined }),
        fc.constantFrom("skyloft-manager", "SKYLOFT-MANAGER", "Skyloft-Manager"),
        fc.dictionary(fc.stringMatching(/^[a-z]{1,6}$/).filter((k) => !["addon", "item", "user"].includes(k)), fc.string()),
        (addon, item, user, scheme, extra) => {
          const query = new URLSearchParams(extra);
          query.set("addon", String(addon));
          if (item !== undefined) query.set("item", String(item));
          if (user !== undefined) query.set("user", String(user));
          assert.deepEqual(parse_install_link(`${scheme}://install?${query}`), {
            addon,
            item: item ?? 0,
            user: user ?? null,
          });
        },
      ),
      RUNS,
    );
  });
});

describe("sign-in links (properties)", () => {
  const kinds = ["token", "mismatch", "ignore"];

  test("any input and any pending sign-in give one of the three answers, and never throw", () => {
    fc.assert(
      fc.property(
        any_input,
        fc.oneof(fc.anything(), fc.record({ ref: fc.string(), at: fc.oneof(fc.double(), fc.integer()) })),
        fc.integer({ min: 0, max: 2 ** 45 }),
        (url, login_ref, now) => {
          const answer = parse_login_link(url, login_ref, now);
          assert.ok(kinds.includes(answer.kind));
          if (answer.kind === "token") {
            assert.ok(typeof answer.token === "string" && answer.token.length > 0);
            assert.equal(typeof login_ref?.ref, "string");
          }
        },
      ),
      RUNS,
    );
  });

  test("a token answers only the pending sign-in, and only while it is valid", () => {
    fc.assert(
      fc.property(
        fc.string({ minLength: 1 }),
        fc.string(),
        fc.string(),
        fc.integer({ min: 0, max: 2 ** 40 }),
        fc.integer({ min: -1000, max: 2 * LOGIN_REF_LIFETIME_MS }),
        (token, ref, sent_ref, at, age) => {
          const query = new URLSearchParams({ token, ref: sent_ref });
          const answer = parse_login_link(`skyloft-manager://login?${query}`, { ref, at }, at + age);
          if (sent_ref === ref && age < LOGIN_REF_LIFETIME_MS) assert.deepEqual(answer, { kind: "token", token });
          else assert.deepEqual(answer, { kind: "mismatch" });
        },
      ),
      RUNS,
    );
  });
});

// The old entries as earlier versions stored them: JSON texts of any value, and
// plain texts that are no JSON.
const LEGACY = ["user", "communityPaths", "sim", "libraryPaths", "profiles", "preferences", "route", "skipped"];
const legacy_value = fc.oneof(
  fc.jsonValue().map((v) => JSON.stringify(v)),
  fc.string(),
  fc.string({ unit: "binary" }),
  fc.constantFrom("null", "", "{", "\ud800", '"\\ud800"', "undefined"),
);
const legacy_entries = fc.dictionary(
  fc.oneof(fc.constantFrom(...LEGACY), fc.string({ maxLength: 6 })),
  legacy_value,
  { maxKeys: 10 },
);

function storage_of(entries) {
  return {
    getItem: (key) => (key.startsWith("skyl.") && Object.hasOwn(entries, key.slice(5)) ? entries[key.slice(5)] : null),
  };
}

function expected_document(entries) {
  const doc = {};
  for (const key of LEGACY) {
    if (!Object.hasOwn(entries, key)) continue;
    let value;
    try {
      value = JSON.parse(entries[key]);
    } catch {
      value = entries[key];
    }
    if (value === null) delete doc[key];
    else doc[key] = value;
  }
  return doc;
}

// Lone UTF-16 surrogates cannot be stored: the back end keeps only valid UTF-8
// and refuses the escapes "\ud800" without their pair.
function has_lone_surrogate(text) {
  return /\\u[dD][89abAB][0-9a-fA-F]{2}(?!\\u[dD][c-fC-F])|(?<!\\u[dD][89abAB][0-9a-fA-F]{2})\\u[dD][c-fC-F][0-9a-fA-F]{2}/.test(text);
}

describe("settings migration (properties)", () => {
  test("the old entries become the document, saved once as a JSON object the back end can store", async () => {
    await fc.assert(
      fc.asyncProperty(legacy_entries, async (entries) => {
        globalThis.localStorage = storage_of(entries);
        try {
          const fake = install_fake_shell({ commands: { load_state: () => null } });
          const s = create_settings_store();
          await s.load_settings();
          await settle();
          const expected = expected_document(entries);
          for (const key of LEGACY) assert.deepEqual(s.get_setting(key, "absent"), expected[key] ?? "absent");
          const saves = fake.calls.filter((c) => c.command === "save_state").map((c) => c.args.json);
          const found = LEGACY.some((key) => Object.hasOwn(entries, key));
          assert.equal(saves.length, found ? 1 : 0);
          if (saves.length === 1) {
            assert.equal(has_lone_surrogate(saves[0]), false, "a stored text holds no lone surrogate");
            const stored = JSON.parse(saves[0]);
            assert.equal(typeof stored, "object");
            assert.ok(stored !== null && !Array.isArray(stored));
            assert.equal(stored.version, 1);
          }
        } finally {
          delete globalThis.localStorage;
        }
      }),
      { numRuns: 150, seed: 1717 },
    );
  });
});
