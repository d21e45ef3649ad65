// A list row with every field in its place; give the fields a test needs.
import { new_row } from "../src/rules.js";

export const list_row = (fields = {}) =>
  new_row({
    id: "site:1:0",
    fileId: 1,
    folders: ["pkg-one"],
    title: "Alpha Field",
    category: "Scenery",
    installed: "1.0",
    latest: "1.0",
    ...fields,
  });
