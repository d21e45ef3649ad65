import { test, describe } from "node:test";
import assert from "node:assert/strict";
import * as f from "../src/app/faq.js";

const questions = (groups) => groups.flatMap((g) => g.entries.map((e) => e.q));
const UNINSTALL = "Does “Uninstall” also remove the add-on from my Skyloft downloads?";

describe("the entries", () => {
  test("24 questions in 5 groups, every answer one to three paragraphs, links to known views", () => {
    assert.deepEqual(
      f.FAQ.map((g) => [g.title, g.entries.length]),
      [
        ["Updates and versions", 5],
        ["The pages", 5],
        ["Downloads and limits", 4],
        ["Your folders and files", 6],
        ["The app and your account", 4],
      ],
    );
    const all = f.FAQ.flatMap((g) => g.entries);
    assert.equal(new Set(all.map((e) => e.q)).size, 24, "questions are unique: they identify the open entry");
    for (const e of all) {
      assert.ok(e.a.length >= 1 && e.a.length <= 3, e.q);
      if (e.go) assert.ok(["settings", "library", "store", "premium", "profiles"].includes(e.go.view), e.q);
    }
  });

  test("texts name what this build uses, not Windows parts", () => {
    const text = f.FAQ.flatMap((g) => g.entries.flatMap((e) => [e.q, ...e.a])).join("\n");
    for (const word of ["Windows", "Credential Manager", "notification area", "C: drive"]) {
      assert.ok(!text.includes(word), word);
    }
    assert.ok(text.includes("system keyring"));
    assert.ok(text.includes("system tray"));
  });
});

describe("search", () => {
  const cases = [
    ["", 24],
    ["   ", 24],
    ["limit premium", ["What counts against my daily downloads?", "My downloads for today are used up. What now?"]],
    ["PREMIUM   Limit", ["What counts against my daily downloads?", "My downloads for today are used up. What now?"]],
    ["keyring", ["Does the Manager know my Skyloft password?"]],
    ["“skip this update”", ["What does “Skip this update” do?"]],
    ["zeppelin", []],
  ];
  for (const [search, expected] of cases) {
    test(JSON.stringify(search), () => {
      const found = questions(f.faq_results(search));
      if (typeof expected === "number") assert.equal(found.length, expected);
      else assert.deepEqual(found, expected);
    });
  }

  test("parts of words match: log finds the uninstall entry through dialog", () => {
    const found = questions(f.faq_results("log"));
    assert.ok(found.includes(UNINSTALL));
    assert.ok(!f.FAQ[4].entries[0].a.join(" ").includes("log"), "the password entry has no log");
  });

  test("group titles are not searched; groups without a match are hidden", () => {
    // "limits" occurs only in the group title "Downloads and limits".
    assert.deepEqual(f.faq_results("limits"), []);
    const groups = f.faq_results("account page");
    assert.deepEqual(groups.map((g) => g.title), ["The pages"]);
  });

  test("the no-answer line quotes the search as typed", () => {
    assert.equal(f.no_answer_text("Zeppelin  "), "No answer mentions “Zeppelin  ”. Try another word.");
  });

  test("opening: all shown entries while searching, otherwise the one clicked", () => {
    const [a, b] = f.FAQ[0].entries;
    let open = null;
    open = f.toggle_question(open, a.q);
    assert.deepEqual([f.is_open(a, "", open), f.is_open(b, "", open)], [true, false]);
    open = f.toggle_question(open, b.q);
    assert.deepEqual([f.is_open(a, "", open), f.is_open(b, "", open)], [false, true]);
    assert.deepEqual([f.is_open(a, "version", open), f.is_open(b, "version", open)], [true, true]);
    open = f.toggle_question(open, b.q);
    assert.equal(open, null);
  });
});
