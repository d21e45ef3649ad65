// @ts-check
// Paths of this platform as the front end builds them: joined with "/", the
// one separator. Names handed to the back end are compared there exactly, so
// nothing here changes letter case.

/** The folder and a name inside it, joined with one "/" (trailing ones of the folder dropped). */
export function join_path(folder, ...names) {
  return [String(folder).replace(/\/+$/, ""), ...names].join("/");
}

/** The folder that holds the path ("" when it has no "/"); trailing "/" of the path are ignored. */
export function parent_folder(path) {
  const text = String(path).replace(/\/+$/, "");
  const cut = text.lastIndexOf("/");
  if (cut < 0) return "";
  return cut === 0 ? "/" : text.slice(0, cut);
}
