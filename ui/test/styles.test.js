// The stylesheet's promise: every colour is a custom property of the document root.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

const CSS = readFileSync(new URL("../src/styles.css", import.meta.url), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
const COLOUR = /#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\(/i;

test("colours are written only in :root", () => {
  const root = CSS.match(/:root\s*\{[^}]*\}/);
  assert.ok(root, "the stylesheet has a :root block");
  const raw = CSS.replace(root[0], "").split("\n").filter((line) => COLOUR.test(line));
  assert.deepEqual(raw, []);
});
