// @ts-check
import { open_url } from "../ipc.js";

/** Opens a web address in the browser; an address that cannot be opened is ignored. */
export function open_link(url) {
  open_url(url).catch(() => {}); // the shell refuses addresses it will not open; nothing to show
}
