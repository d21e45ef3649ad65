import { test } from "node:test";
import assert from "node:assert/strict";
import { install_fake_shell, settle, deferred } from "./fake-bridge.js";
import { fake_ctl } from "./fake-ctl.js";
import { CommandError } from "../src/ipc.js";
import { use_dom, render_in_app, tl } from "./view-fixture.js";

const V = use_dom(() => import("../src/components/SignInScreen.jsx"));

const LINK = (token, ref = "ref-1") => `skyloft-manager://login?token=${token}&ref=${ref}`;
const URL_OF_SIGN_IN = "https://skyloft.example/auth/KEY?ref=ref-1";

/** A controller whose pending sign-in is "ref-1"; sign_in answers from `answer`. */
function sign_in_ctl(answer = (token) => Promise.resolve({ userId: 1, username: `user-${token}` })) {
  const ctl = fake_ctl();
  ctl.new_sign_in_url = async () => {
    ctl.calls.push(["new_sign_in_url"]);
    return URL_OF_SIGN_IN;
  };
  ctl.valid_login_ref = () => "ref-1";
  ctl.sign_in_with_token = (token) => {
    ctl.calls.push(["sign_in_with_token", token]);
    return answer(token);
  };
  return ctl;
}

function show(ctl, props = {}) {
  const signed = [];
  const view = render_in_app(ctl, <V.SignInScreen onSignedIn={(user) => signed.push(user)} {...props} />);
  return { signed, ...view };
}

const heading = () => document.querySelector(".login-form h2").textContent;
const error_text = () => document.querySelector("[role=alert]")?.textContent ?? null;

test("first state: the sign-in button has the focus; the notice shows", async () => {
  install_fake_shell();
  show(sign_in_ctl(), { notice: "Your sign-in is no longer valid. Sign in again." });
  await settle();
  assert.equal(heading(), "Sign in");
  assert.equal(
    document.querySelector(".login-text").textContent,
    "You sign in on Skyloft in your browser. Your password never enters this app.",
  );
  const start = tl.screen.getByRole("button", { name: "Sign in with Skyloft" });
  assert.equal(document.activeElement, start);
  assert.equal(document.querySelector(".login-error").textContent, "Your sign-in is no longer valid. Sign in again.");
  assert.equal(document.querySelector(".login-alt").textContent, "No account yet? Create one on Skyloft");
  assert.equal(document.querySelector(".login-pitch h1").textContent, "Every add-on current before you reach the gate.");
  assert.equal(
    document.querySelector(".login-pitch p").textContent,
    "Sign in, and the Manager checks your Skyloft library against your Community folder and installs what changed.",
  );
});

test("Start opens the browser and waits; Cancel forgets the pending sign-in", async () => {
  const fake = install_fake_shell();
  const ctl = sign_in_ctl();
  show(ctl);
  tl.fireEvent.click(tl.screen.getByRole("button", { name: "Sign in with Skyloft" }));
  await settle();
  const opened = () => fake.ops.filter((o) => o[0] === "opener.openUrl");
  assert.deepEqual(opened(), [["opener.openUrl", URL_OF_SIGN_IN]]);
  assert.equal(heading(), "Finish in your browser");
  assert.equal(
    document.querySelector(".login-text").textContent,
    "Sign in on Skyloft and approve the connection. This window continues by itself.",
  );
  assert.equal(tl.screen.getByRole("status").textContent, "Waiting for Skyloft");
  tl.fireEvent.click(tl.screen.getByRole("button", { name: "Open browser again" }));
  await settle();
  assert.equal(opened().length, 2);
  tl.fireEvent.click(tl.screen.getByRole("button", { name: "Cancel" }));
  assert.equal(heading(), "Sign in");
  assert.deepEqual(
    ctl.calls.map((c) => c[0]),
    ["new_sign_in_url", "new_sign_in_url", "clear_login_ref"],
  );
});

test("a browser that cannot be opened: back to the first state with the error instead of the notice", async () => {
  const fake = install_fake_shell();
  fake.opener.openUrl = () => Promise.reject(new Error("no handler"));
  show(sign_in_ctl(), { notice: "Sign in to install the add-on you chose on Skyloft." });
  tl.fireEvent.click(tl.screen.getByRole("button", { name: "Sign in with Skyloft" }));
  await settle();
  assert.equal(heading(), "Sign in");
  assert.equal(error_text(), "The browser could not be opened.");
  assert.equal(document.querySelectorAll(".login-error").length, 1);
});

test("the returning link signs in; another sign-in's link is a mismatch; other links are ignored", async () => {
  const fake = install_fake_shell();
  const ctl = sign_in_ctl();
  const { signed } = show(ctl);
  await settle();
  tl.fireEvent.click(tl.screen.getByRole("button", { name: "Sign in with Skyloft" }));
  await settle();

  fake.emit("deep-link://new-url", ["skyloft-manager://install?addon=5"]);
  await settle();
  assert.equal(heading(), "Finish in your browser");

  fake.emit("deep-link://new-url", [LINK("t1", "ref-old")]);
  await settle();
  assert.equal(heading(), "Sign in");
  assert.equal(error_text(), "That sign-in link does not belong to a sign-in started here. Start again.");

  fake.emit("deep-link://new-url", LINK("t2"));
  await settle();
  assert.deepEqual(signed, [{ userId: 1, username: "user-t2" }]);
  assert.deepEqual(ctl.calls.filter((c) => c[0] === "sign_in_with_token"), [["sign_in_with_token", "t2"]]);
});

test("a refused sign-in shows why", async () => {
  const cases = [
    [new CommandError("unauthorized", "The sign-in is not valid."), "Skyloft did not accept the sign-in. Start again."],
    [new CommandError("network", "Skyloft could not be reached: timeout"), "Skyloft could not be reached: timeout. Start again."],
    [new CommandError("other", "Is the site down?  "), "Is the site down? Start again."],
    ["The account is locked.", "The account is locked. Start again."],
  ];
  for (const [failure, text] of cases) {
    const fake = install_fake_shell();
    const { signed } = show(sign_in_ctl(() => Promise.reject(failure)));
    await settle();
    fake.emit("deep-link://new-url", [LINK("t")]);
    await settle();
    assert.equal(error_text(), text);
    assert.deepEqual(signed, []);
    tl.cleanup();
  }
});

test("the start links are handed to the first screen only", async () => {
  const fake = install_fake_shell({ current_links: [LINK("start")] });
  const ctl = sign_in_ctl();
  const first = show(ctl);
  await settle();
  assert.deepEqual(first.signed.map((u) => u.username), ["user-start"]);
  tl.cleanup();

  // After a sign-out the screen opens again: the old link is not replayed
  // (its ref is gone by now and it would read as a mismatch).
  ctl.valid_login_ref = () => null;
  const second = show(ctl);
  await settle();
  assert.deepEqual(second.signed, []);
  assert.equal(error_text(), null);
  assert.equal(ctl.calls.filter((c) => c[0] === "sign_in_with_token").length, 1);

  // New links still arrive.
  ctl.valid_login_ref = () => "ref-1";
  fake.emit("deep-link://new-url", [LINK("later")]);
  await settle();
  assert.deepEqual(second.signed.map((u) => u.username), ["user-later"]);
});

test("a page that started signed in leaves the start links to nobody", async () => {
  install_fake_shell({ current_links: [LINK("start")] });
  const { consume_start_links } = await import("../src/components/SignInScreen.jsx");
  consume_start_links();
  const ctl = sign_in_ctl();
  const { signed } = show(ctl);
  await settle();
  assert.deepEqual(signed, []);
  assert.equal(ctl.calls.filter((c) => c[0] === "sign_in_with_token").length, 0);
});

test("leaving the screen stops the listening and drops late answers", async () => {
  const fake = install_fake_shell();
  const pending = deferred();
  const { signed } = show(sign_in_ctl(() => pending.promise));
  await settle();
  assert.equal(fake.listener_count("deep-link://new-url"), 1);
  fake.emit("deep-link://new-url", [LINK("t")]);
  tl.cleanup();
  assert.equal(fake.listener_count("deep-link://new-url"), 0);
  pending.resolve({ userId: 1, username: "late" });
  await settle();
  assert.deepEqual(signed, []);
});

test("Create one on Skyloft opens the registration page", async () => {
  const fake = install_fake_shell();
  show(sign_in_ctl());
  tl.fireEvent.click(tl.screen.getByRole("button", { name: "Create one on Skyloft" }));
  await settle();
  assert.deepEqual(fake.ops.at(-1), ["opener.openUrl", "https://skyloft.example/register"]);
});
