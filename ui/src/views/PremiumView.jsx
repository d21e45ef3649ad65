// The Premium view: today's free downloads with the countdown to the next
// one, the free and Premium plans, the promotion when there is one, and the
// account re-read after a purchase.
import { useEffect, useRef, useState } from "preact/hooks";
import { use_app } from "../app/context.js";
import {
  COPIED_MS,
  COUNTDOWN_TICK_MS,
  PROMOTION,
  active_promotion,
  premium_url,
  promotion_texts,
  quota_state,
  refresh_account,
  refresh_due,
  today_box,
} from "../app/premium.js";
import { load_site_origin } from "./use_site_origin.js";

/** @param {{promotion?: import("../app/premium.js").Promotion|null}} props */
export function PremiumView({ promotion = PROMOTION } = {}) {
  const ctl = use_app();
  const [now, set_now] = useState(() => Date.now());
  const [checking, set_checking] = useState(false);
  const [note, set_note] = useState(false);
  const refreshed_for = useRef(null);
  const mounted = useRef(true);
  const q = quota_state(ctl.session, now);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!q.used_up) return undefined;
    const id = setInterval(() => set_now(Date.now()), COUNTDOWN_TICK_MS);
    return () => clearInterval(id);
  }, [q.used_up]);

  useEffect(() => {
    if (!refresh_due(q, refreshed_for.current)) return;
    refreshed_for.current = q.reset_at;
    refresh_account(ctl);
  });

  if (q.premium) {
    return (
      <div class="premium">
        <h1 class="page-title">You have Premium</h1>
        <p class="page-intro">
          There is no daily limit in the Manager for your account. Updates and new add-ons install as often as you
          like.
        </p>
      </div>
    );
  }

  const box = today_box(q);
  const promo = active_promotion(now, promotion);
  const promo_texts = promo ? promotion_texts(promo, now) : null;

  const check = async () => {
    set_checking(true);
    set_note(false);
    await refresh_account(ctl);
    if (!mounted.current) return;
    set_checking(false);
    set_note(true);
  };

  const open_premium = () => {
    Promise.resolve()
      .then(() => load_site_origin())
      .then((origin) => origin && ctl.open_url(premium_url(origin)))
      .catch(() => {}); // the page just does not open; the view stays as it is
  };

  return (
    <div class="premium">
      <h1 class="page-title">Install without a daily limit</h1>
      <p class="page-intro">
        With a free account the Manager installs {q.limit} add-ons per day for you. With Premium there is no limit.
      </p>
      <div class={box.used_up ? "premium-today is-used-up" : "premium-today"} role="status">
        {box.bold && <strong>{box.bold}</strong>}
        {box.bold && " "}
        {box.text}
      </div>
      {promo && <PromotionBox promotion={promo} now={now} />}
      <div class="premium-plans">
        <section class="premium-plan">
          <h2>Free</h2>
          <h3>In the Manager</h3>
          <ul>
            <li>{q.limit} installs or updates per day</li>
            <li>Everything beyond that: download it on Skyloft and install it by hand</li>
            <li>Automatic updates stop when the day's downloads are used up</li>
            <li>Regular download speed</li>
          </ul>
        </section>
        <section class="premium-plan is-premium">
          <h2>Premium</h2>
          <h3>In the Manager</h3>
          <ul>
            <li>No daily limit</li>
            <li>Update everything with one click, however many there are</li>
            <li>Automatic updates always install everything</li>
            <li>Ultra-fast downloads</li>
          </ul>
          <h3>On Skyloft</h3>
          <ul>
            <li>100% ad-free browsing</li>
            <li>Skip captchas</li>
            <li>Skip countdowns</li>
            <li>Store coupons</li>
          </ul>
          <button class="btn btn-gold btn-large" type="button" onClick={open_premium}>
            Get Premium on Skyloft
          </button>
          {promo_texts && (
            <p class="premium-plan-promo">
              {promo_texts.discount} off with the code <strong>{promo.code}</strong>
            </p>
          )}
        </section>
      </div>
      <p class="premium-after">
        Subscribed just now?{" "}
        <button class="link-button" type="button" disabled={checking} onClick={check}>
          {checking ? "Checking…" : "Check my account again"}
        </button>
        {note && " Your account is still a free account. It can take a moment after the payment."}
      </p>
    </div>
  );
}

/** The promotion's box with its code and "Copy code". */
export function PromotionBox({ promotion, now }) {
  const [copied, set_copied] = useState(false);
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);
  const t = promotion_texts(promotion, now);

  // "Copied" only after the clipboard took the code; a failure leaves the
  // button as it was (the code can still be selected by hand).
  const copy = () => {
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(promotion.code))
      .then(() => {
        set_copied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => set_copied(false), COPIED_MS);
      })
      .catch(() => {}); // no "Copied": the code stays there to select by hand
  };

  return (
    <section class="premium-promo" aria-label={t.label}>
      <div>
        <h2>{t.heading}</h2>
        <p>{t.body}</p>
        <p class="premium-promo-ends">{t.ends}</p>
      </div>
      <div class="premium-promo-code">
        <code>{promotion.code}</code>
        <button class="btn" type="button" onClick={copy}>
          {copied ? "Copied" : "Copy code"}
        </button>
      </div>
    </section>
  );
}
