import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { fake_ctl } from "./fake-ctl.js";
import { deferred, install_fake_shell, settle } from "./fake-bridge.js";
import { CommandError } from "../src/ipc.js";
import { use_dom, in_app, tl } from "./view-fixture.js";

const V = use_dom(() => import("../src/views/PremiumView.jsx"));

// The tests run in UTC with the en-GB locale.
const NOW = Date.parse("2026-12-14T12:00:00Z");
const MIN = 60000;
const session = (quota, premium = false) => ({ userId: 7, username: "pilot", premium, downloadQuota: quota });
const used_up = (resetAt) => session({ limit: 5, used: 5, remaining: 0, resetAt });

function show(ctl, props = {}) {
  const view = (c) => in_app(c, <V.PremiumView {...props} />);
  const result = tl.render(view(ctl));
  return { ...result, again: (c) => result.rerender(view(c)) };
}

const today = () => tl.screen.getByRole("status");
const reloads = (ctl) => ctl.calls.filter(([name]) => name === "reload_user").length;

describe("countdown", () => {
  test("counts down every 15 seconds and re-reads the account once when the time has passed", async (t) => {
    t.mock.timers.enable({ apis: ["setInterval", "setTimeout", "Date"], now: NOW });
    const ctl = fake_ctl({ session: used_up(new Date(NOW + 90 * MIN).toISOString()) });
    show(ctl);
    assert.ok(today().classList.contains("is-used-up"));
    assert.equal(
      today().textContent,
      "Today's 5 free downloads are used up. The next one is possible in 1 h 30 min, at 13:30. Until then you can download add-ons on Skyloft and install them by hand.",
    );

    // 14 s: no tick yet; 15 s: the text follows the clock.
    await tl.act(() => t.mock.timers.tick(14000));
    assert.match(today().textContent, /in 1 h 30 min/);
    await tl.act(() => t.mock.timers.tick(46000));
    assert.match(today().textContent, /in 1 h 29 min, at 13:30/);
    assert.equal(reloads(ctl), 0);

    for (let i = 0; i < 89 * 4; i++) await tl.act(() => t.mock.timers.tick(15000));
    assert.match(today().textContent, /The next one is possible soon\./);
    assert.equal(reloads(ctl), 1);
    for (let i = 0; i < 8; i++) await tl.act(() => t.mock.timers.tick(15000));
    assert.equal(reloads(ctl), 1, "an answer with the same reset time is not re-read again");
  });

  test("the clock is renewed exactly every 15 seconds", async (t) => {
    t.mock.timers.enable({ apis: ["setInterval", "setTimeout", "Date"], now: NOW });
    // 90 min 10 s ahead: the minutes round up to 91 until 10 s have passed.
    show(fake_ctl({ session: used_up(new Date(NOW + 90 * MIN + 10000).toISOString()) }));
    assert.match(today().textContent, /in 1 h 31 min/);
    await tl.act(() => t.mock.timers.tick(14999));
    assert.match(today().textContent, /in 1 h 31 min/);
    await tl.act(() => t.mock.timers.tick(1));
    assert.match(today().textContent, /in 1 h 30 min/);
  });

  test("opened after the reset time: one re-read at once, none once downloads are back", async (t) => {
    t.mock.timers.enable({ apis: ["setInterval", "setTimeout", "Date"], now: NOW });
    const ctl = fake_ctl({ session: used_up(new Date(NOW - MIN).toISOString()) });
    const { again } = show(ctl);
    await tl.act(() => {});
    assert.equal(reloads(ctl), 1, "opened after the reset time: one re-read at once");

    again({ ...ctl, session: session({ limit: 5, used: 0, remaining: 5, resetAt: null }) });
    assert.equal(today().textContent, "5 of 5 free downloads left today. A download you repeat within 24 hours does not count again.");
    assert.ok(!today().classList.contains("is-used-up"));
    for (let i = 0; i < 10; i++) await tl.act(() => t.mock.timers.tick(15000));
    assert.equal(reloads(ctl), 1);
  });

  test("no re-read when the reset time cannot be read", async (t) => {
    t.mock.timers.enable({ apis: ["setInterval", "setTimeout", "Date"], now: NOW });
    const ctl = fake_ctl({ session: used_up("some day") });
    show(ctl);
    assert.match(today().textContent, /The next one is possible soon\./);
    for (let i = 0; i < 20; i++) await tl.act(() => t.mock.timers.tick(15000));
    assert.equal(reloads(ctl), 0);
  });
});

describe("free and Premium", () => {
  test("a Premium account sees only that it has Premium", () => {
    const { container } = show(fake_ctl({ session: session(null, true) }));
    assert.deepEqual(
      [...container.querySelectorAll("h1, p, button, [role=status]")].map((e) => e.textContent),
      [
        "You have Premium",
        "There is no daily limit in the Manager for your account. Updates and new add-ons install as often as you like.",
      ],
    );
  });

  test("a quota without limit shows 5 everywhere; without a remaining count only the repeat sentence", () => {
    show(fake_ctl({ session: session({ limit: null, used: null, remaining: null, resetAt: null }) }));
    assert.ok(tl.screen.getByText("With a free account the Manager installs 5 add-ons per day for you. With Premium there is no limit."));
    assert.ok(tl.screen.getByText("5 installs or updates per day"));
    assert.equal(today().textContent, "A download you repeat within 24 hours does not count again.");
    assert.equal(today().querySelector("strong"), null);
  });

  test("Get Premium opens the Premium page of the site the shell names; a failure to open is ignored", async () => {
    install_fake_shell().app.getSiteOrigin = () => Promise.resolve("https://hangar-nine.test");
    const opened = [];
    const ctl = fake_ctl({
      session: session(null),
      open_url: (url) => {
        opened.push(url);
        return Promise.reject(new Error("no browser"));
      },
    });
    show(ctl);
    tl.fireEvent.click(tl.screen.getByText("Get Premium on Skyloft"));
    await settle();
    assert.deepEqual(opened, ["https://hangar-nine.test/premium"]);
  });

  test("Check my account again: Checking… while it runs, then the free-account note", async () => {
    const answer = deferred();
    const ctl = fake_ctl({ session: session(null), reload_user: () => answer.promise });
    const { again } = show(ctl);
    tl.fireEvent.click(tl.screen.getByText("Check my account again"));
    const busy = tl.screen.getByText("Checking…");
    assert.equal(busy.disabled, true);
    await tl.act(async () => {
      answer.resolve();
      await settle();
    });
    const after = tl.screen.getByText("Check my account again").closest("p");
    assert.equal(
      after.textContent,
      "Subscribed just now? Check my account again Your account is still a free account. It can take a moment after the payment.",
    );
    // The account became Premium meanwhile: the Premium page, no note.
    again({ ...ctl, session: session(null, true) });
    assert.ok(tl.screen.getByText("You have Premium"));
    assert.equal(tl.screen.queryByText(/still a free account/), null);
  });

  test("a failed re-read brings the button back; an expired sign-in goes to check_unauthorized", async () => {
    const ctl = fake_ctl({
      session: session(null),
      reload_user: () => Promise.reject(new CommandError("unauthorized", "Sign in again.")),
    });
    show(ctl);
    await tl.act(async () => {
      tl.fireEvent.click(tl.screen.getByText("Check my account again"));
      await settle();
    });
    assert.deepEqual(ctl.calls.map(([name, e]) => [name, e.kind]), [["check_unauthorized", "unauthorized"]]);
    assert.equal(tl.screen.getByText("Check my account again").disabled, false);
    assert.ok(tl.screen.getByText(/still a free account/));
  });
});

describe("promotion", () => {
  const promotion = {
    name: "Winter",
    code: "SNOW26",
    offer: "30% off the first year",
    plans: "yearly plans",
    until: new Date(NOW + 30 * MIN),
  };

  test("the box, the line under the button, and Copy code for 2.5 seconds", async (t) => {
    t.mock.timers.enable({ apis: ["setInterval", "setTimeout", "Date"], now: NOW });
    const copied = [];
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: async (text) => copied.push(text) },
      configurable: true,
    });
    show(fake_ctl({ session: session(null) }), { promotion });
    const box = tl.screen.getByRole("region", { name: "Winter offer" });
    assert.deepEqual(
      [...box.querySelectorAll("h2, p, code")].map((e) => e.textContent),
      [
        "Winter: 30% off the first year",
        "Enter the code at checkout for yearly plans. Valid until 14 December 2026.",
        "Ends today",
        "SNOW26",
      ],
    );
    assert.equal(document.querySelector(".premium-plan-promo").textContent, "30% off with the code SNOW26");

    await tl.act(async () => {
      tl.fireEvent.click(tl.within(box).getByText("Copy code"));
      await settle();
    });
    assert.deepEqual(copied, ["SNOW26"]);
    assert.ok(tl.within(box).getByText("Copied"));
    await tl.act(() => t.mock.timers.tick(2499));
    assert.ok(tl.within(box).getByText("Copied"));
    await tl.act(() => t.mock.timers.tick(1));
    assert.ok(tl.within(box).getByText("Copy code"));
  });

  test("a clipboard failure leaves the button as it was", async () => {
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: () => Promise.reject(new Error("denied")) },
      configurable: true,
    });
    show(fake_ctl({ session: session(null) }), { promotion: { ...promotion, until: new Date(Date.now() + 3600000) } });
    await tl.act(async () => {
      tl.fireEvent.click(tl.screen.getByText("Copy code"));
      await settle();
    });
    assert.ok(tl.screen.getByText("Copy code"));
  });

  test("after its end the box goes at the next tick of the clock", async (t) => {
    t.mock.timers.enable({ apis: ["setInterval", "setTimeout", "Date"], now: NOW });
    show(fake_ctl({ session: used_up(new Date(NOW + 90 * MIN).toISOString()) }), { promotion });
    assert.ok(tl.screen.queryByRole("region", { name: "Winter offer" }));
    for (let i = 0; i < 120; i++) await tl.act(() => t.mock.timers.tick(15000));
    assert.equal(tl.screen.queryByRole("region", { name: "Winter offer" }), null);
    assert.equal(document.querySelector(".premium-plan-promo"), null);
  });

  test("without a promotion neither the box nor the line is shown", () => {
    show(fake_ctl({ session: session(null) }));
    assert.equal(document.querySelector(".premium-promo"), null);
    assert.equal(document.querySelector(".premium-plan-promo"), null);
  });
});
