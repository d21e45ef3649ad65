import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { fake_ctl } from "./fake-ctl.js";
import { use_dom, render_in_app, tl } from "./view-fixture.js";

const V = use_dom(() => import("../src/views/FaqView.jsx"));

function show() {
  const ctl = fake_ctl();
  render_in_app(ctl, <V.FaqView />);
  return ctl;
}

const search = (text) => tl.fireEvent.input(tl.screen.getByRole("searchbox", { name: "Search the answers" }), { target: { value: text } });
const question = (q) => tl.screen.getByRole("button", { name: q });
const shown = () => [...document.querySelectorAll(".faq-q")].map((b) => [b.textContent, b.getAttribute("aria-expanded")]);
const open = () => shown().filter(([, e]) => e === "true").map(([q]) => q);
const groups = () => [...document.querySelectorAll(".faq-group h2")].map((h) => h.textContent);

const COUNTS = "What counts against my daily downloads?";
const USED_UP = "My downloads for today are used up. What now?";
const UNINSTALL = "Does “Uninstall” also remove the add-on from my Skyloft downloads?";

describe("FAQ view", () => {
  test("all groups and questions, all closed; one open at a time by click", () => {
    show();
    assert.equal(tl.screen.getByRole("heading", { level: 1 }).textContent, "Questions and answers");
    assert.deepEqual(groups(), [
      "Updates and versions",
      "The pages",
      "Downloads and limits",
      "Your folders and files",
      "The app and your account",
    ]);
    assert.equal(shown().length, 24);
    assert.deepEqual(open(), []);

    tl.fireEvent.click(question(COUNTS));
    assert.deepEqual(open(), [COUNTS]);
    assert.ok(question(COUNTS).closest("li").classList.contains("is-open"));
    tl.fireEvent.click(question(USED_UP));
    assert.deepEqual(open(), [USED_UP]);
    tl.fireEvent.click(question(USED_UP));
    assert.deepEqual(open(), []);
  });

  test("an open answer shows its paragraphs and its link into another view", () => {
    const ctl = show();
    tl.fireEvent.click(question(COUNTS));
    const answer = question(COUNTS).closest("li").querySelector(".faq-a");
    assert.equal(answer.querySelectorAll("p").length, 3);
    tl.fireEvent.click(tl.within(answer).getByRole("button", { name: "Free and Premium compared" }));
    assert.deepEqual(ctl.calls, [["set_view", "premium"]]);
  });

  test("limit premium shows exactly the two quota questions, both open", () => {
    show();
    search("limit premium");
    assert.deepEqual(shown(), [
      [COUNTS, "true"],
      [USED_UP, "true"],
    ]);
    assert.deepEqual(groups(), ["Downloads and limits"]);
  });

  test("log finds the uninstall entry through dialog", () => {
    show();
    search("log");
    assert.ok(open().includes(UNINSTALL));
    assert.equal(shown().length, open().length);
  });

  test("no match: the line quotes the search as typed", () => {
    show();
    search("Zeppelin ");
    assert.deepEqual(groups(), []);
    assert.ok(tl.screen.getByText("No answer mentions “Zeppelin ”. Try another word."));
  });

  test("clearing the search closes all but the entry opened by a click before", () => {
    show();
    tl.fireEvent.click(question(USED_UP));
    search("premium");
    assert.deepEqual(open(), [COUNTS, USED_UP]);
    search("");
    assert.equal(shown().length, 24);
    assert.deepEqual(open(), [USED_UP]);

    tl.fireEvent.click(question(USED_UP));
    search("premium");
    search("  ");
    assert.deepEqual(open(), []);
  });
});
