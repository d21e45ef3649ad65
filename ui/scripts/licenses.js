// Builds "/licenses.json": every package the application ships, with its
// licence texts. The front end's packages are taken from the bundle itself
// (only modules that end up in the output count); the native libraries come
// from native-packages.json and the licence files of the installed Debian
// packages. A missing licence file stops the build: the list must never
// silently leave a shipped package out.

import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";

export class LicenseError extends Error {}

/** The package directory of a module id inside node_modules, or null. */
export function package_dir_of(id) {
  const clean = id.replace(/^\0/, "").split("?")[0].replace(/\\/g, "/");
  const marker = "/node_modules/";
  const at = clean.lastIndexOf(marker);
  if (at < 0) return null;
  const rest = clean.slice(at + marker.length).split("/");
  const name = rest[0].startsWith("@") ? `${rest[0]}/${rest[1]}` : rest[0];
  return clean.slice(0, at + marker.length) + name;
}

/** The web page of a package's source, from its package.json. */
export function source_url(meta) {
  let repo = meta.repository;
  if (repo && typeof repo === "object") repo = repo.url;
  if (typeof repo === "string" && repo) {
    const short = /^(?:github:)?([\w.-]+)\/([\w.-]+)$/.exec(repo);
    if (short) return `https://github.com/${short[1]}/${short[2]}`;
    let url = repo.replace(/^git\+/, "").replace(/^git:\/\//, "https://").replace(/^ssh:\/\/git@/, "https://");
    url = url.replace(/^git@([^:]+):/, "https://$1/").replace(/\.git$/, "");
    if (/^https?:\/\//.test(url)) return url;
  }
  if (typeof meta.homepage === "string" && meta.homepage) return meta.homepage;
  return `https://www.npmjs.com/package/${meta.name}`;
}

const LICENSE_FILE = /^(licen[cs]e|copying|notice)(\.|-|$)/i;

/** One npm package as it ships: name, version, licence, page and licence texts. */
export function read_npm_package(dir) {
  const meta = JSON.parse(readFileSync(path.join(dir, "package.json"), "utf8"));
  const files = readdirSync(dir)
    .filter((f) => LICENSE_FILE.test(f))
    .sort();
  const texts = files.slice(0, 4).map((f) => readFileSync(path.join(dir, f), "utf8"));
  let license = meta.license;
  if (license && typeof license === "object") license = license.type;
  return {
    name: meta.name,
    version: meta.version,
    license: typeof license === "string" ? license : "",
    url: source_url(meta),
    texts,
  };
}

function dpkg_version(pkg) {
  try {
    const out = execFileSync("dpkg-query", ["-W", "-f", "${Status}\t${Version}", pkg], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    });
    const [status, version] = out.split("\t");
    return status.endsWith(" installed") && version ? version : null;
  } catch {
    return null;
  }
}

/** One native library as it ships, read from its installed Debian package. */
export function read_native_package(entry, { doc_root = "/usr/share/doc", version_of = dpkg_version } = {}) {
  const version = version_of(entry.package);
  if (!version) {
    throw new LicenseError(
      `The Debian package ${entry.package} (${entry.name}) is not installed; run scripts/setup before building the front end.`,
    );
  }
  const files = [path.join(doc_root, entry.package, "copyright"), ...(entry.extraTexts ?? [])];
  const texts = files.map((file) => {
    if (!existsSync(file)) {
      throw new LicenseError(`The licence file ${file} of ${entry.name} (${entry.package}) is missing.`);
    }
    return readFileSync(file, "utf8");
  });
  if (entry.requiredText) {
    const flat = (s) => s.replace(/\s+/g, " ");
    const wanted = flat(entry.requiredText);
    if (!texts.some((t) => flat(t.replace(/^ \.$/gm, "")).includes(wanted))) {
      throw new LicenseError(`The licence of ${entry.name} no longer holds the paragraph it must carry.`);
    }
  }
  return { name: entry.name, version, license: entry.license, url: entry.url, texts };
}

/**
 * The file's object: the packages of the front end (sorted by name), then
 * those of the application (in the given order), each licence text once.
 */
export function build_licenses_file(interface_packages, app_packages) {
  const texts = [];
  const index = new Map();
  const seen = new Set();
  const packages = [];
  const add = (pkg, part) => {
    const key = `${pkg.name}@${pkg.version}`;
    if (seen.has(key)) return;
    seen.add(key);
    const refs = [];
    for (const text of pkg.texts.slice(0, 4)) {
      if (!index.has(text)) {
        index.set(text, texts.length);
        texts.push(text);
      }
      if (!refs.includes(index.get(text))) refs.push(index.get(text));
    }
    packages.push({ name: pkg.name, version: pkg.version, license: pkg.license, url: pkg.url, texts: refs, part });
  };
  const by_name = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
  for (const pkg of [...interface_packages].sort(by_name)) add(pkg, "interface");
  for (const pkg of app_packages) add(pkg, "app");
  return { packages, texts };
}

/** The ids of the modules whose code or styles are in the bundle. */
export function shipped_module_ids(bundle) {
  const ids = new Set();
  for (const file of Object.values(bundle)) {
    if (file.type === "chunk") {
      for (const [id, info] of Object.entries(file.modules)) {
        // Stylesheets are moved into the CSS asset, so they render no JS.
        if (info.renderedLength > 0 || /\.css($|\?)/.test(id)) ids.add(id);
      }
    } else {
      for (const name of file.originalFileNames ?? []) ids.add(name);
    }
  }
  return [...ids];
}

/** The Vite plugin that writes licenses.json into the build output. */
export function licenses({ root = process.cwd(), native = "native-packages.json" } = {}) {
  return {
    name: "skyloft-licenses",
    apply: "build",
    generateBundle(_options, bundle) {
      const dirs = new Set();
      for (const id of shipped_module_ids(bundle)) {
        const abs = path.isAbsolute(id) ? id : path.join(root, id);
        const dir = package_dir_of(abs.replace(/\\/g, "/"));
        if (dir) dirs.add(dir);
      }
      const front = [...dirs].map(read_npm_package);
      const list = JSON.parse(readFileSync(path.join(root, native), "utf8")).packages;
      let app;
      try {
        app = list.map((entry) => read_native_package(entry));
      } catch (error) {
        this.error(error.message);
      }
      const file = build_licenses_file(front, app);
      this.emitFile({ type: "asset", fileName: "licenses.json", source: JSON.stringify(file) });
    },
  };
}
