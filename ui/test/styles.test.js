// The stylesheet's promise: every colour is a custom property (of the document root, or of the
// statistics view for its own few), never a raw value in a rule.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

const CSS = readFileSync(new URL("../src/styles.css", import.meta.url), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
const COLOUR = /#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\(/i;

test("colours are written only as custom properties", () => {
  const raw = CSS.split(/[;{}]/).filter((declaration) => COLOUR.test(declaration) && !/^\s*--[\w-]+\s*:/.test(declaration));
  assert.deepEqual(raw, []);
});
