// @ts-check
// The browser sign-in: the address the user opens, with a one-time ref kept
// in the page's storage, and the token the site's returning link brings.
import { sign_in, site_origin } from "../ipc.js";
import { sign_in_url, stored_login_ref } from "./decisions.js";

export const LOGIN_REF_KEY = "skyl.loginRef";
/** The application's key in the browser sign-in address. */
export const APP_KEY = "SkyloftManagerDesktop2026Linux01";

/**
 * Operations `new_sign_in_url`, `valid_login_ref`, `clear_login_ref`, `sign_in_with_token`.
 * @param {import("./controller.js").Controller} c
 */
export function attach_sign_in(c) {
  const { env, ops } = c;
  ops.new_sign_in_url = async () => {
    const ref = env.random_uuid();
    try {
      env.local_storage.setItem(LOGIN_REF_KEY, JSON.stringify({ ref, at: env.now() }));
    } catch {
      // Without storage the returning link cannot be matched; the user sees the mismatch text.
    }
    const origin = await site_origin();
    return sign_in_url(origin, APP_KEY, ref);
  };
  ops.valid_login_ref = () => {
    let text = null;
    try {
      text = env.local_storage.getItem(LOGIN_REF_KEY);
    } catch {
      text = null;
    }
    return stored_login_ref(text, env.now());
  };
  ops.clear_login_ref = () => {
    try {
      env.local_storage.removeItem(LOGIN_REF_KEY);
    } catch {
      // Nothing stored, nothing to clear.
    }
  };
  ops.sign_in_with_token = async (token) => {
    const user = await sign_in(token);
    ops.clear_login_ref();
    return user;
  };
}
