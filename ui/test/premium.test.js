import { test, describe } from "node:test";
import assert from "node:assert/strict";
import * as pr from "../src/app/premium.js";
import { CommandError } from "../src/ipc.js";

// The tests run in UTC with the en-GB locale.
const NOW = Date.parse("2026-12-14T12:00:00Z");
const MIN = 60000;
const user = (quota, premium = false) => ({ userId: 1, username: "pilot", premium, downloadQuota: quota });
const at = (ms) => new Date(ms).toISOString();

describe("today's downloads", () => {
  const cases = [
    {
      name: "used up, reset 90 minutes ahead",
      session: user({ limit: 5, used: 5, remaining: 0, resetAt: at(NOW + 90 * MIN) }),
      box: {
        used_up: true,
        bold: "Today's 5 free downloads are used up.",
        text: "The next one is possible in 1 h 30 min, at 13:30. Until then you can download add-ons on Skyloft and install them by hand.",
      },
      left: 90 * MIN,
    },
    {
      name: "used up, reset time passed",
      session: user({ limit: 3, used: 3, remaining: 0, resetAt: at(NOW - MIN) }),
      box: {
        used_up: true,
        bold: "Today's 3 free downloads are used up.",
        text: "The next one is possible soon. Until then you can download add-ons on Skyloft and install them by hand.",
      },
      left: -MIN,
    },
    {
      name: "used up, reset time unreadable",
      session: user({ limit: null, used: null, remaining: 0, resetAt: "tomorrow-ish" }),
      box: {
        used_up: true,
        bold: "Today's 5 free downloads are used up.",
        text: "The next one is possible soon. Until then you can download add-ons on Skyloft and install them by hand.",
      },
      left: null,
    },
    {
      name: "some left, no limit given",
      session: user({ limit: null, used: 2, remaining: 3, resetAt: null }),
      box: { used_up: false, bold: "3 of 5 free downloads left today.", text: "A download you repeat within 24 hours does not count again." },
      left: null,
    },
    {
      name: "remaining unknown",
      session: user({ limit: 10, used: null, remaining: null, resetAt: null }),
      box: { used_up: false, bold: null, text: "A download you repeat within 24 hours does not count again." },
      left: null,
    },
    {
      name: "no quota at all",
      session: user(undefined),
      box: { used_up: false, bold: null, text: "A download you repeat within 24 hours does not count again." },
      left: null,
    },
  ];
  for (const { name, session, box, left } of cases) {
    test(name, () => {
      const q = pr.quota_state(session, NOW);
      assert.deepEqual(pr.today_box(q), box);
      assert.equal(q.left, left);
    });
  }

  test("a Premium account is never used up, and the daily number defaults to 5", () => {
    const q = pr.quota_state(user({ limit: null, remaining: 0, resetAt: at(NOW + MIN) }, true), NOW);
    assert.deepEqual([q.premium, q.used_up, q.limit, q.left], [true, false, 5, null]);
  });

  test("one automatic re-read per passed reset time, none when the time cannot be read", () => {
    const reset = at(NOW + 30 * MIN);
    const session = user({ limit: 5, remaining: 0, resetAt: reset });
    assert.equal(pr.refresh_due(pr.quota_state(session, NOW), null), false, "not yet");
    const passed = pr.quota_state(session, NOW + 30 * MIN);
    assert.equal(pr.refresh_due(passed, null), true, "the moment it passes");
    assert.equal(pr.refresh_due(passed, reset), false, "an answer with the same time does not loop");
    const unreadable = pr.quota_state(user({ limit: 5, remaining: 0, resetAt: "soon" }), NOW);
    assert.equal(pr.refresh_due(unreadable, null), false);
    const not_used_up = pr.quota_state(user({ limit: 5, remaining: 1, resetAt: at(NOW - MIN) }), NOW);
    assert.equal(pr.refresh_due(not_used_up, null), false);
  });
});

describe("promotion", () => {
  const promo = (until) => ({ name: "Winter", code: "SNOW26", offer: "30% off the first year", plans: "yearly plans", until });

  test("active only before its end; this build carries none", () => {
    const p = promo(new Date(2026, 11, 31, 23, 59));
    assert.equal(pr.active_promotion(NOW, p), p);
    assert.equal(pr.active_promotion(p.until.getTime(), p), null);
    assert.equal(pr.active_promotion(NOW), null);
  });

  test("days left count calendar days in local time", () => {
    const cases = [
      // 12:00 now; ends at 23:00 the same day
      [new Date(2026, 11, 14, 23, 0), "Ends today"],
      // ends at 01:00 the next day: less than 24 hours, but tomorrow
      [new Date(2026, 11, 15, 1, 0), "Ends tomorrow"],
      // ends at 23:00 the next day: more than 24 hours, still tomorrow
      [new Date(2026, 11, 15, 23, 0), "Ends tomorrow"],
      [new Date(2026, 11, 17, 0, 30), "3 days left"],
    ];
    for (const [until, text] of cases) {
      assert.equal(pr.ends_text(pr.promotion_days_left(until, NOW)), text, until.toString());
    }
  });

  test("texts of the box", () => {
    const t = pr.promotion_texts(promo(new Date(2027, 2, 31, 23, 59)), NOW);
    assert.deepEqual(t, {
      label: "Winter offer",
      heading: "Winter: 30% off the first year",
      body: "Enter the code at checkout for yearly plans. Valid until 31 March 2027.",
      ends: "107 days left",
      discount: "30%",
    });
  });
});

describe("account re-read", () => {
  test("never fails; an expired sign-in goes to check_unauthorized", async () => {
    const seen = [];
    const ctl = (reload) => ({
      reload_user: reload,
      check_unauthorized: (e) => {
        seen.push(e.kind ?? e.message);
        return e.kind === "unauthorized";
      },
    });
    await pr.refresh_account(ctl(async () => ({})));
    await pr.refresh_account(ctl(() => Promise.reject(new CommandError("unauthorized", "Sign in again."))));
    await pr.refresh_account(ctl(() => Promise.reject(new CommandError("network", "offline"))));
    await pr.refresh_account(ctl(() => {
      throw new Error("sync throw");
    }));
    assert.deepEqual(seen, ["unauthorized", "network", "sync throw"]);
    await pr.refresh_account({
      reload_user: () => Promise.reject(new Error("x")),
      check_unauthorized: () => {
        throw new Error("y");
      },
    });
  });
});
