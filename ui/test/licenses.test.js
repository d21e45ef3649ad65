import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import {
  package_dir_of,
  source_url,
  build_licenses_file,
  read_native_package,
  read_npm_package,
  shipped_module_ids,
  LicenseError,
} from "../scripts/licenses.js";

describe("which packages ship", () => {
  const dirs = [
    ["/w/ui/node_modules/preact/dist/preact.module.js", "/w/ui/node_modules/preact"],
    ["/w/ui/node_modules/preact/hooks/dist/hooks.module.js", "/w/ui/node_modules/preact"],
    ["/w/ui/node_modules/@fontsource/barlow/400.css", "/w/ui/node_modules/@fontsource/barlow"],
    ["\0/w/ui/node_modules/a/node_modules/b/index.js?commonjs-proxy", "/w/ui/node_modules/a/node_modules/b"],
    ["C:\\w\\ui\\node_modules\\preact\\dist\\x.js", "C:/w/ui/node_modules/preact"],
    ["/w/ui/src/ipc.js", null],
  ];
  for (const [id, dir] of dirs) {
    test(`package_dir_of ${JSON.stringify(id)}`, () => assert.equal(package_dir_of(id), dir));
  }

  test("modules without rendered code do not ship, stylesheets and assets do", () => {
    const bundle = {
      "index.js": { type: "chunk", modules: { "/n/node_modules/a/x.js": { renderedLength: 10 }, "/n/node_modules/b/y.js": { renderedLength: 0 }, "/n/node_modules/c/z.css": { renderedLength: 0 } } },
      "font.woff2": { type: "asset", originalFileNames: ["node_modules/d/files/f.woff2"] },
    };
    assert.deepEqual(shipped_module_ids(bundle), ["/n/node_modules/a/x.js", "/n/node_modules/c/z.css", "node_modules/d/files/f.woff2"]);
  });

  const urls = [
    [{ name: "a", repository: { type: "git", url: "git+https://github.com/preactjs/preact.git" } }, "https://github.com/preactjs/preact"],
    [{ name: "a", repository: "github:user/repo" }, "https://github.com/user/repo"],
    [{ name: "a", repository: "user/repo" }, "https://github.com/user/repo"],
    [{ name: "a", repository: "git@github.com:user/repo.git" }, "https://github.com/user/repo"],
    [{ name: "a", repository: "git://github.com/user/repo.git" }, "https://github.com/user/repo"],
    [{ name: "a", homepage: "https://a.example" }, "https://a.example"],
    [{ name: "@s/a" }, "https://www.npmjs.com/package/@s/a"],
  ];
  for (const [meta, url] of urls) {
    test(`source_url ${JSON.stringify(meta.repository ?? meta.homepage ?? meta.name)}`, () => assert.equal(source_url(meta), url));
  }

  test("an npm package's licence files are read in name order", () => {
    const dir = mkdtempSync(path.join(tmpdir(), "lic-"));
    try {
      writeFileSync(path.join(dir, "package.json"), JSON.stringify({ name: "x", version: "1.0.0", license: "MIT OR Apache-2.0" }));
      writeFileSync(path.join(dir, "LICENSE-MIT"), "mit text");
      writeFileSync(path.join(dir, "LICENSE-APACHE"), "apache text");
      writeFileSync(path.join(dir, "README.md"), "readme");
      assert.deepEqual(read_npm_package(dir), { name: "x", version: "1.0.0", license: "MIT OR Apache-2.0", url: "https://www.npmjs.com/package/x", texts: ["apache text", "mit text"] });
    } finally {
      rmSync(dir, { recursive: true });
    }
  });
});

describe("the file", () => {
  test("front-end packages first by name, then the application's in order, each text once", () => {
    const file = build_licenses_file(
      [
        { name: "zeta", version: "1", license: "MIT", url: "u", texts: ["MIT text"] },
        { name: "alpha", version: "2", license: "MIT", url: "u", texts: ["MIT text", "MIT text"] },
        { name: "alpha", version: "2", license: "MIT", url: "u", texts: ["MIT text"] },
      ],
      [
        { name: "libz", version: "9", license: "Zlib", url: "u", texts: [] },
        { name: "liba", version: "1", license: "X", url: "u", texts: ["a", "b", "c", "d", "e"] },
      ],
    );
    assert.deepEqual(file.texts, ["MIT text", "a", "b", "c", "d"]);
    assert.deepEqual(file.packages.map((p) => [p.name, p.part, p.texts]), [
      ["alpha", "interface", [0]],
      ["zeta", "interface", [0]],
      ["libz", "app", []],
      ["liba", "app", [1, 2, 3, 4]],
    ]);
  });
});

describe("native libraries", () => {
  const setup = () => {
    const root = mkdtempSync(path.join(tmpdir(), "doc-"));
    mkdirSync(path.join(root, "libfoo1"));
    writeFileSync(path.join(root, "libfoo1", "copyright"), "Files: *\nLicense: foo\n Use it\n .\n freely, and keep\n this sentence.\n");
    return root;
  };
  const entry = { name: "Foo", package: "libfoo1", license: "Foo", url: "https://foo.example" };

  test("the installed package's version and copyright file", () => {
    const doc_root = setup();
    try {
      const pkg = read_native_package({ ...entry, requiredText: "freely, and keep this sentence." }, { doc_root, version_of: () => "1.2-3" });
      assert.deepEqual([pkg.name, pkg.version, pkg.license, pkg.url, pkg.texts.length], ["Foo", "1.2-3", "Foo", "https://foo.example", 1]);
    } finally {
      rmSync(doc_root, { recursive: true });
    }
  });

  const failures = [
    ["a package that is not installed", {}, () => null, /libfoo1 \(Foo\) is not installed/],
    ["a missing copyright file", { package: "libbar2" }, () => "1", /licence file .*libbar2\/copyright of Foo \(libbar2\) is missing/],
    ["a missing extra text", { extraTexts: ["/nonexistent/LGPL-2.1"] }, () => "1", /\/nonexistent\/LGPL-2.1 of Foo/],
    ["a licence without its required paragraph", { requiredText: "something else entirely" }, () => "1", /no longer holds the paragraph/],
  ];
  for (const [name, fields, version_of, message] of failures) {
    test(`the build stops on ${name}`, () => {
      const doc_root = setup();
      try {
        assert.throws(() => read_native_package({ ...entry, ...fields }, { doc_root, version_of }), (e) => e instanceof LicenseError && message.test(e.message));
      } finally {
        rmSync(doc_root, { recursive: true });
      }
    });
  }
});
