// The two deep-link forms of the "skyloft-manager" scheme: the return from the
// browser sign-in and the site's install button. Both read only absolute URLs
// and compare the host exactly.

const SCHEME = "skyloft-manager:";

/** A pending browser sign-in stays valid for 15 minutes. */
export const LOGIN_REF_LIFETIME_MS = 900000;

function parse(url, host) {
  if (typeof url !== "string") return null;
  let parsed;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== SCHEME || parsed.host !== host) return null;
  return parsed.searchParams;
}

/** The ref of a pending sign-in when it is still valid, else null. */
export function valid_ref(login_ref, now = Date.now()) {
  if (!login_ref || typeof login_ref !== "object" || typeof login_ref.ref !== "string") return null;
  const at = login_ref.at;
  if (typeof at !== "number" || !Number.isFinite(at)) return null;
  return now - at < LOGIN_REF_LIFETIME_MS ? login_ref.ref : null;
}

/**
 * The return from the browser sign-in: {kind: "token", token} when the link
 * carries a token and answers the pending sign-in (`login_ref`, {ref, at}),
 * {kind: "mismatch"} when it answers none, {kind: "ignore"} for anything else.
 */
export function parse_login_link(url, login_ref, now = Date.now()) {
  const query = parse(url, "login");
  const token = query?.get("token");
  if (!token) return { kind: "ignore" };
  const pending = valid_ref(login_ref, now);
  if (pending === null || query.get("ref") !== pending) return { kind: "mismatch" };
  return { kind: "token", token };
}

function number_of(value) {
  return typeof value === "string" && /^[0-9]{1,12}$/.test(value) ? Number(value) : null;
}

/** The site's install button: {addon, item, user}, or null for a refused link. */
export function parse_install_link(url) {
  const query = parse(url, "install");
  if (!query) return null;
  const addon = number_of(query.get("addon"));
  if (addon === null || addon === 0) return null;
  let item = 0;
  if (query.has("item")) {
    item = number_of(query.get("item"));
    if (item === null) return null;
  }
  return { addon, item, user: number_of(query.get("user")) };
}
