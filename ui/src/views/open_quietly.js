// @ts-check

/** Opens a web address in the browser through the controller; a failure is ignored. */
export function open_quietly(ctl, url) {
  if (typeof url !== "string" || url === "") return;
  try {
    Promise.resolve(ctl.open_url(url)).catch(() => {}); // the address just does not open
  } catch {
    // Nothing to report: the address just does not open.
  }
}
