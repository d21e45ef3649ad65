import { useEffect, useRef, useState } from "preact/hooks";
import { use_app } from "../app/context.js";
import { on_deep_links, open_url, text_of } from "../ipc.js";
import { parse_login_link } from "../links.js";
import { Horizon } from "./Horizon.jsx";
import { Wordmark } from "./Wordmark.jsx";
import { as_sentence } from "../format.js";
import { open_registration } from "./registration.js";

const MISMATCH = "That sign-in link does not belong to a sign-in started here. Start again.";
const REFUSED = "Skyloft did not accept the sign-in. Start again.";
const NO_BROWSER = "The browser could not be opened.";

// The links the program was started with are handed to the first sign-in
// screen only. After a sign-out or an expired session the screen opens again
// and would replay an old login link, which no longer answers the pending
// sign-in and would show the mismatch text for nothing (or sign in again
// right after a sign-out while the old sign-in is still pending).
const replayed = new WeakSet();

/**
 * Marks the start links as used: a page that starts signed in calls this, so
 * that the sign-in screen after a later sign-out does not see them.
 */
export function consume_start_links() {
  const host = globalThis.skyloft;
  if (host) replayed.add(host);
}

/** The pending sign-in as the link parser wants it ({ref, at}), or null. */
function pending_login(ctl) {
  const ref = ctl.valid_login_ref();
  if (ref === null || ref === undefined) return null;
  return typeof ref === "object" ? ref : { ref, at: Date.now() };
}

/** The browser sign-in, shown while nobody is signed in. */
export function SignInScreen({ onSignedIn, notice = null }) {
  const ctl = use_app();
  const [waiting, set_waiting] = useState(false);
  const [error, set_error] = useState(/** @type {string|null} */ (null));
  const alive = useRef(true);
  const latest = useRef({ ctl, onSignedIn });
  latest.current = { ctl, onSignedIn };
  const start_button = useRef(/** @type {HTMLButtonElement|null} */ (null));

  useEffect(() => {
    start_button.current?.focus();
  }, []);

  useEffect(() => {
    alive.current = true;
    const host = globalThis.skyloft;
    const skip_start_links = !!host && replayed.has(host);
    let starting = true;
    let stop = null;

    const fail = (text) => {
      set_waiting(false);
      set_error(text);
    };
    const handle = (url) => {
      if (!alive.current || (starting && skip_start_links)) return;
      const { ctl: c } = latest.current;
      const result = parse_login_link(url, pending_login(c), Date.now());
      if (result.kind === "mismatch") fail(MISMATCH);
      else if (result.kind === "token") {
        Promise.resolve(c.sign_in_with_token(result.token)).then(
          (user) => {
            if (alive.current) latest.current.onSignedIn(user);
          },
          (failure) => {
            if (!alive.current) return;
            fail(failure?.kind === "unauthorized" ? REFUSED : `${as_sentence(text_of(failure))} Start again.`);
          },
        );
      }
    };

    on_deep_links(handle).then(
      (unlisten) => {
        starting = false;
        if (host) replayed.add(host);
        if (alive.current) stop = unlisten;
        else unlisten();
      },
      () => {
        starting = false;
      },
    );
    return () => {
      alive.current = false;
      if (stop) stop();
    };
  }, []);

  async function start() {
    set_error(null);
    set_waiting(true);
    try {
      const url = await ctl.new_sign_in_url();
      await open_url(url);
    } catch {
      if (alive.current) {
        set_waiting(false);
        set_error(NO_BROWSER);
      }
    }
  }

  function cancel() {
    ctl.clear_login_ref();
    set_waiting(false);
  }

  return (
    <div class="login">
      <Horizon />
      <div class="login-pitch">
        <h1>Every add-on current before you reach the gate.</h1>
        <p>
          Sign in, and the Manager checks your Skyloft library against your Community folder and installs what
          changed.
        </p>
      </div>
      <div class="login-form">
        <div class="login-brand">
          <Wordmark />
        </div>
        {waiting ? (
          <>
            <h2>Finish in your browser</h2>
            <p class="login-text">Sign in on Skyloft and approve the connection. This window continues by itself.</p>
            <div class="login-waiting" role="status">
              <span class="spinner" aria-hidden="true" />
              Waiting for Skyloft
            </div>
            <div class="login-actions">
              <button type="button" class="btn" onClick={start}>
                Open browser again
              </button>
              <button type="button" class="btn btn-quiet" onClick={cancel}>
                Cancel
              </button>
            </div>
          </>
        ) : (
          <>
            <h2>Sign in</h2>
            <p class="login-text">You sign in on Skyloft in your browser. Your password never enters this app.</p>
            {notice && !error ? <p class="login-error">{notice}</p> : null}
            <button type="button" class="btn btn-primary btn-wide" ref={start_button} onClick={start}>
              Sign in with Skyloft
            </button>
            {error ? (
              <p class="login-error" role="alert">
                {error}
              </p>
            ) : null}
            <p class="login-alt">
              No account yet?{" "}
              <button type="button" class="link-button" onClick={open_registration}>
                Create one on Skyloft
              </button>
            </p>
          </>
        )}
      </div>
    </div>
  );
}
