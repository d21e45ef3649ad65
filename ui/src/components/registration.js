// @ts-check
// The site's registration page, opened from the sign-in screen.
import { open_url, site_origin } from "../ipc.js";

/** Opens the registration page in the browser; a failure is ignored. */
export async function open_registration() {
  try {
    const origin = String(await site_origin()).replace(/\/+$/, "");
    await open_url(`${origin}/register`);
  } catch {
    // Nothing to report: the user can open the site by hand.
  }
}
