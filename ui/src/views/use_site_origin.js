// @ts-check
// The site's origin for the views that open its pages. The shell knows it
// (a development run may point the program at another site); it is asked once
// per page and kept.
import { useEffect, useState } from "preact/hooks";
import { site_origin } from "../ipc.js";

/** @type {string|null} */
let known = null;
/** @type {Promise<string>|null} */
let asking = null;

/** Asks the shell once; resolves with the origin, "" when it could not be asked. */
export function load_site_origin() {
  if (asking === null) {
    asking = Promise.resolve()
      .then(() => site_origin())
      .then(
        (origin) => {
          known = typeof origin === "string" ? origin : "";
          return known;
        },
        () => {
          // Asked again by the next view that needs it.
          asking = null;
          return "";
        },
      );
  }
  return asking;
}

/** The site's origin ("https://host"), or "" until the shell has answered. */
export function use_site_origin() {
  const [origin, set_origin] = useState(known ?? "");
  useEffect(() => {
    if (known !== null) return undefined;
    let live = true;
    load_site_origin().then((o) => live && set_origin(o));
    return () => {
      live = false;
    };
  }, []);
  return origin;
}
