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

/**
 * A maker of installed rows with the fields the statistics read, numbered
 * from 1 ("r1", folder "f1", "Add-on 1"); `defaults` and then each call's
 * fields fill in the rest.
 */
export function stat_row_maker(defaults = {}) {
  let n = 0;
  return (fields = {}) => {
    n += 1;
    return {
      id: `r${n}`,
      folders: [`f${n}`],
      title: `Add-on ${n}`,
      variant: null,
      enabled: true,
      location: "community",
      target: null,
      status: "current",
      ...defaults,
      ...fields,
    };
  };
}
