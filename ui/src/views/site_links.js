// @ts-check
// Addresses on the site. The site's records carry page links that the page
// opens in the user's browser; an add-on page link is opened only when it is
// an https address on the site's own origin, so a record cannot send the user
// to some other place under the site's name.

/** The address when it is https on the given (https) origin, else null. */
export function site_page_link(url, origin) {
  if (typeof url !== "string" || typeof origin !== "string" || origin === "") return null;
  let page;
  let site;
  try {
    page = new URL(url);
    site = new URL(origin);
  } catch {
    return null;
  }
  if (page.protocol !== "https:" || site.protocol !== "https:") return null;
  if (page.username !== "" || page.password !== "") return null;
  return page.origin === site.origin ? page.href : null;
}

/** A page of the site: the origin followed by the path ("" for the start page). */
export function site_address(origin, path = "") {
  if (typeof origin !== "string" || origin === "") return null;
  return origin.replace(/\/+$/, "") + path;
}
