// Checks on the built front end in dist/ (the test command runs after the build).
import { test, describe, before } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const dist = fileURLToPath(new URL("../dist/", import.meta.url));
const native = JSON.parse(readFileSync(new URL("../native-packages.json", import.meta.url), "utf8")).packages;

let css = "";
let html = "";
let assets = [];
before(() => {
  assert.ok(existsSync(path.join(dist, "index.html")), "dist/index.html is missing: run `npm run build` first");
  assets = readdirSync(path.join(dist, "assets"));
  const sheets = assets.filter((f) => f.endsWith(".css"));
  assert.equal(sheets.length, 1, "the build has one stylesheet");
  css = readFileSync(path.join(dist, "assets", sheets[0]), "utf8");
  html = readFileSync(path.join(dist, "index.html"), "utf8");
});

/** The declarations of the first rule whose selector is exactly `selector`. */
function declarations(selector) {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const m = new RegExp(`(?:^|[}\\s])${escaped}\\s*\\{([^}]*)\\}`).exec(css);
  assert.ok(m, `no rule for ${selector}`);
  const out = {};
  for (const part of m[1].split(";")) {
    const at = part.indexOf(":");
    if (at > 0) out[part.slice(0, at).trim()] = part.slice(at + 1).trim();
  }
  return out;
}

/** Values compared as CSS means them: case of hex digits, quotes and blanks after commas do not matter. */
const norm = (v) => v.toLowerCase().replace(/["']/g, "").replace(/\s*,\s*/g, ",").trim();

/** The body of the first at-rule whose prelude matches `prelude`. */
function block(prelude) {
  const m = prelude.exec(css);
  assert.ok(m, `no block ${prelude}`);
  let depth = 0;
  for (let i = css.indexOf("{", m.index); i < css.length; i += 1) {
    if (css[i] === "{") depth += 1;
    if (css[i] === "}" && --depth === 0) return css.slice(m.index, i + 1);
  }
  throw new Error("unbalanced stylesheet");
}

describe("stylesheet tokens", () => {
  const root = [
    ["--night", "#060b17"],
    ["--panel", "#0c1526"],
    ["--raised", "#142038"],
    ["--line", "#1d2b47"],
    ["--text", "#e9eef8"],
    ["--muted", "#8494b2"],
    ["--dawn", "#ffb454"],
    ["--ember", "#ff6a45"],
    ["--ok", "#62d6aa"],
    ["--alert", "#ff8f7a"],
    ["--font-body", '"Barlow", "Segoe UI", system-ui, sans-serif'],
    ["--font-display", '"Barlow Semi Condensed", "Barlow", "Segoe UI", sans-serif'],
  ];
  test("the document root carries every colour and font stack", () => {
    const decl = declarations(":root");
    for (const [name, value] of root) assert.equal(norm(decl[name] ?? "missing"), norm(value), name);
  });

  test("the statistics view carries its own tokens", () => {
    const decl = declarations(".statistics");
    const stats = [
      ["--type-scenery", "#3987e5"],
      ["--type-aircraft", "#d95926"],
      ["--type-livery", "#199e70"],
      ["--type-utility", "#9085e9"],
      ["--meter-on", "#c9d2e4"],
      ["--meter-off", "#2a3a5c"],
    ];
    for (const [name, value] of stats) assert.equal(norm(decl[name] ?? "missing"), value, name);
  });

  test("the body uses the tokens and allows no selection", () => {
    const decl = declarations("body");
    assert.equal(decl.background, "var(--night)");
    assert.equal(decl.color, "var(--text)");
    assert.equal(decl["font-family"], "var(--font-body)");
    assert.equal(decl["user-select"], "none");
    assert.equal(decl.overflow, "hidden");
  });
});

describe("animations and motion", () => {
  const runs = [
    [".spinner", /spin \.?0?\.8s linear infinite/],
    [".refresh.is-running>*", /refresh-turn \.?0?\.9s linear infinite/],
    [".progress-fill.is-installing", /pulse \.?0?\.9s ease-in-out infinite alternate/],
  ];
  for (const [selector, animation] of runs) {
    test(`${selector} runs its animation`, () => assert.match(declarations(selector).animation, animation));
  }

  test("the keyframes exist", () => {
    for (const name of ["spin", "refresh-turn", "pulse"]) assert.match(css, new RegExp(`@keyframes ${name}\\s*\\{`));
    assert.match(block(/@keyframes pulse/), /opacity:\s*\.?0?\.45[^}]*\}[^}]*opacity:\s*1/);
  });

  test("reduced motion stops every animation and transition", () => {
    const body = block(/@media\s*\(prefers-reduced-motion:\s*reduce\)/);
    assert.match(body, /animation:\s*none\s*!important/);
    assert.match(body, /transition:\s*none\s*!important/);
  });
});

describe("narrow windows", () => {
  test("at 900 px the sign-in screen drops its pitch and rows their version column", () => {
    const body = block(/@media\s*\(max-width:\s*900px\)/);
    assert.match(body, /\.login-pitch\s*\{\s*display:\s*none/);
    assert.match(body, /\.login\s*\{\s*grid-template-columns:\s*1fr/);
    assert.match(body, /grid-template-columns:\s*48px minmax\(0,\s*1fr\) 112px 36px 28px/);
    assert.match(body, /\.row-version\s*\{\s*display:\s*none/);
    assert.match(body, /\.modal-foot\s*\{\s*flex-wrap:\s*wrap/);
  });

  test("at 1000 px the statistics use two tile columns and one card column", () => {
    const body = block(/@media\s*\(max-width:\s*1000px\)/);
    assert.match(body, /\.stat-tiles\s*\{\s*grid-template-columns:\s*1fr 1fr/);
    assert.match(body, /\.stat-grid\s*\{\s*grid-template-columns:\s*1fr/);
  });
});

describe("typefaces", () => {
  const faces = () =>
    [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map((m) => {
      const get = (prop) => new RegExp(`${prop}:\\s*([^;}]*)`).exec(m[1])?.[1].trim();
      return {
        family: norm(get("font-family")),
        weight: get("font-weight"),
        style: get("font-style"),
        display: get("font-display"),
        src: [...m[1].matchAll(/url\(([^)]*)\)\s*format\(["']?([\w0-9]+)["']?\)/g)].map((u) => [u[1].replace(/["']/g, ""), u[2]]),
        range: get("unicode-range"),
      };
    });

  test("Barlow 400, 500, 600 and Barlow Semi Condensed 600 in three subsets, WOFF2 with WOFF fallback", () => {
    const all = faces();
    const expected = [];
    for (const [family, slug, weight] of [["barlow", "barlow", "400"], ["barlow", "barlow", "500"], ["barlow", "barlow", "600"], ["barlow semi condensed", "barlow-semi-condensed", "600"]]) {
      for (const subset of ["latin", "latin-ext", "vietnamese"]) expected.push([family, weight, `${slug}-${subset}-${weight}-normal`]);
    }
    assert.equal(all.length, expected.length);
    for (const [family, weight, stem] of expected) {
      const face = all.find((f) => f.family === family && f.weight === weight && f.src[0]?.[0].includes(`/${stem}-`));
      assert.ok(face, `${stem} is missing`);
      assert.equal(face.style, "normal");
      assert.equal(face.display, "swap");
      assert.ok(face.range, `${stem} has no unicode range`);
      assert.deepEqual(face.src.map((s) => s[1]), ["woff2", "woff"]);
      for (const [url] of face.src) assert.ok(assets.includes(path.basename(url)), `${url} is not in dist/assets`);
    }
  });
});

describe("page", () => {
  test("index.html holds no inline script or style, and the empty root", () => {
    assert.doesNotMatch(html, /<script(?![^>]*\ssrc=)[^>]*>/);
    assert.doesNotMatch(html, /<style/);
    assert.doesNotMatch(html, /\sstyle=/);
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<title>Skyloft Manager<\/title>/);
    assert.match(html, /<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js"><\/script>/);
    assert.match(html, /<link rel="stylesheet" crossorigin href="\/assets\/[\w-]+-[\w-]{8}\.css">/);
    assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });
});

describe("licenses.json", () => {
  let file;
  before(() => {
    file = JSON.parse(readFileSync(path.join(dist, "licenses.json"), "utf8"));
  });

  test("every package in the file's form: keys in order, valid text references", () => {
    assert.deepEqual(Object.keys(file), ["packages", "texts"]);
    const used = new Set();
    const keys = new Set();
    for (const p of file.packages) {
      assert.deepEqual(Object.keys(p), ["name", "version", "license", "url", "texts", "part"]);
      for (const k of ["name", "version", "license", "url"]) assert.equal(typeof p[k], "string", `${p.name} ${k}`);
      assert.ok(p.texts.length <= 4);
      for (const i of p.texts) {
        assert.ok(Number.isInteger(i) && i >= 0 && i < file.texts.length);
        used.add(i);
      }
      assert.ok(!keys.has(`${p.name}@${p.version}`), `${p.name}@${p.version} twice`);
      keys.add(`${p.name}@${p.version}`);
    }
    assert.equal(used.size, file.texts.length, "every text serves a package");
    assert.equal(new Set(file.texts).size, file.texts.length, "each text once");
    const parts = file.packages.map((p) => p.part);
    assert.deepEqual(parts, [...parts].sort((a, b) => (a === b ? 0 : a === "interface" ? -1 : 1)));
  });

  test("the bundled npm packages and every linked native library are listed with texts", () => {
    const front = file.packages.filter((p) => p.part === "interface").map((p) => p.name);
    assert.deepEqual(front, ["@fontsource/barlow", "@fontsource/barlow-semi-condensed", "preact"]);
    const app = file.packages.filter((p) => p.part === "app");
    assert.deepEqual(app.map((p) => p.name), native.map((n) => n.name));
    for (const p of file.packages) assert.ok(p.texts.length > 0, `${p.name} has no licence text`);
  });

  test("the UnRAR library carries its licence with the paragraph it requires", () => {
    const unrar = file.packages.find((p) => p.name === "UnRAR");
    const required = native.find((n) => n.name === "UnRAR").requiredText;
    const flat = (s) => s.replace(/^ \.$/gm, "").replace(/\s+/g, " ");
    assert.ok(unrar.texts.some((i) => flat(file.texts[i]).includes(flat(required))));
  });
});
