// The list rules: from the folders found on disk (`AddonRow`), the user's
// site library (`LibraryItem`), the store purchases and the skip marks to the
// rows of the add-on lists, what can be installed and how a purchase compares
// with the disk. Pure functions of their arguments.

/** The two simulators, in the order the application lists them. */
export const SIMULATORS = Object.freeze([
  Object.freeze({ id: "msfs2024", short: "MSFS 2024", long: "Microsoft Flight Simulator 2024" }),
  Object.freeze({ id: "msfs2020", short: "MSFS 2020", long: "Microsoft Flight Simulator 2020" }),
]);

export const sim_short_name = (id) => SIMULATORS.find((s) => s.id === id)?.short ?? id;
export const sim_long_name = (id) => SIMULATORS.find((s) => s.id === id)?.long ?? id;

/** Versions as shown: "v" and the version text as received. */
export const version_label = (version) => "v" + version;

// JavaScript's trim() leaves NEXT LINE (U+0085), which is white space too.
const EDGE_SPACE = /^[\s\u0085]+|[\s\u0085]+$/g;

/** Texts equal after trimming and lower-casing; a missing text counts as empty. */
export function same_text(a, b) {
  const norm = (x) => (x === null || x === undefined ? "" : String(x)).replace(EDGE_SPACE, "").toLowerCase();
  return norm(a) === norm(b);
}

/** The text with A-Z lower-cased and every other character kept. */
export const ascii_lower = (text) => String(text ?? "").replace(/[A-Z]+/g, (m) => m.toLowerCase());

/** Thank-you cards are kept per creator: by id, else by name. */
export function thanks_key(creator) {
  if (!creator) return "";
  if (creator.id !== null && creator.id !== undefined) return `id:${creator.id}`;
  return `name:${creator.name ?? ""}`;
}

/**
 * Folder names equal exactly: two folders whose names differ only in case are two folders
 * and two add-ons on this file system.
 */
export function same_folder_name(a, b) {
  return String(a ?? "") === String(b ?? "");
}

/**
 * How a folder name from one source finds its namesake among the names of another (the
 * folders read from disk, the packages the site names, a profile saved by an older version
 * that spelled a folder otherwise): the name of exactly that spelling; else, only when
 * exactly one of `folders` matches it ignoring ASCII case, that one; else none. A name that
 * could mean either of two twins (`alpha`, `ALPHA`) means neither.
 * @param {Iterable<string>} folders the folder names to look in
 * @returns {(name: string) => string|null} the folder a name means, null for none
 */
export function folder_lookup(folders) {
  const exact = new Set();
  /** @type {Map<string, Set<string>>} */
  const folded = new Map();
  for (const folder of folders) {
    exact.add(folder);
    const key = ascii_lower(folder);
    if (!folded.has(key)) folded.set(key, new Set());
    folded.get(key)?.add(folder);
  }
  return (name) => {
    if (exact.has(name)) return name;
    const like = folded.get(ascii_lower(name));
    return like && like.size === 1 ? [...like][0] : null;
  };
}

/** The row category a site category or manifest content type falls into. */
export function category_of(text) {
  const t = String(text ?? "").toLowerCase();
  const has = (...words) => words.some((w) => t.includes(w));
  if (has("liver")) return "Livery";
  if (has("aircraft", "plane", "helicopter", "glider", "airliner")) return "Aircraft";
  if (has("airport", "scener", "landmark", "mesh", "landscape", "city", "cities")) return "Scenery";
  return "Utility";
}

/** The entry's items; an entry without items stands for one main file. */
export function entry_items(entry) {
  if (Array.isArray(entry.items) && entry.items.length > 0) return entry.items;
  return [
    {
      itemId: 0,
      title: null,
      latestVersion: entry.latestVersion ?? null,
      size: entry.size ?? null,
      sizeBytes: null,
      format: null,
      scanStatus: null,
      installable: entry.autoInstall ?? null,
      packages: [],
      downloadedVersion: entry.version ?? null,
      updateAvailable: entry.updateAvailable ?? false,
    },
  ];
}

const UNPACKABLE = new Set(["zip", "7z", "rar"]);

/** Whether the application can install this item, and why not. */
export function installability(entry, item) {
  const format = item.format === null || item.format === undefined ? null : String(item.format).toLowerCase();
  const no = (reason) => ({ kind: "no", reason });
  const cannot_unpack = () => no(`.${format} files cannot be unpacked by the app`);
  if (entry.isPayware === true) return no("Payware: download it on Skyloft");
  if (item.installable === true) {
    if (format && !UNPACKABLE.has(format)) return cannot_unpack();
    return { kind: "addon", reason: null };
  }
  if (item.installable === false) return { kind: "extra", reason: "Not a simulator add-on" };
  if (item.scanStatus === "unsupported_format" && format === "zip") {
    return no("Contains further archives: install it by hand");
  }
  if (entry.autoInstall === false) return no("Not a Community folder add-on");
  if (format !== null && !UNPACKABLE.has(format)) return cannot_unpack();
  return { kind: "unchecked", reason: null };
}

/** The item's title when the entry has several items that are add-ons. */
export function row_variant(entry, item) {
  if (!entry || !item || !item.title) return null;
  const addons = entry_items(entry).filter((i) => installability(entry, i).kind !== "extra");
  return addons.length > 1 ? item.title : null;
}

function icao_of(entry) {
  const code = typeof entry?.icao === "string" ? entry.icao.trim().toUpperCase() : "";
  return code === "" ? null : code;
}

/** A row with every field in its place and the defaults of a fresh row. */
export function new_row(fields = {}) {
  return {
    id: "",
    fileId: null,
    itemId: 0,
    variant: null,
    folders: [],
    title: "",
    author: "",
    creator: null,
    category: "Utility",
    installed: "",
    latest: "",
    sizeLabel: null,
    sizeBytes: null,
    diskBytes: null,
    unchecked: false,
    link: null,
    icao: null,
    slug: null,
    enabled: true,
    location: "community",
    target: null,
    linked: false,
    status: "current",
    updateReason: null,
    skipped: null,
    latestUnknown: false,
    siteHashes: "",
    progress: 0,
    attempt: 1,
    ...fields,
  };
}

const lower = (h) => String(h).toLowerCase();

function own(map, key) {
  return map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;
}

/** The first library entry of each file id: a site library holds thousands of entries. */
function first_by_file(library) {
  const entries = new Map();
  for (const entry of library) if (!entries.has(entry.fileId)) entries.set(entry.fileId, entry);
  return entries;
}

/**
 * The rows of the add-on lists, sorted by title. With `library_unknown` (the site library
 * could not be read) an add-on from the site has no known latest version: its row is marked
 * `latestUnknown` and never shows as outdated or current.
 */
export function build_rows(records, library, skipped = {}, { library_unknown = false } = {}) {
  const rows = [];
  const groups = new Map();
  for (const record of records) {
    if (record.fileId === null || record.fileId === undefined) {
      rows.push(
        new_row({
          id: `folder:${record.folder}`,
          folders: [record.folder],
          title: record.title ?? record.folder,
          author: record.creator ?? "",
          category: category_of(record.contentType),
          installed: record.version ?? "",
          latest: record.version ?? "",
          diskBytes: record.sizeBytes ?? null,
          enabled: record.enabled,
          location: record.location,
          target: record.target ?? null,
          linked: record.linked,
          status: "unmanaged",
        }),
      );
      continue;
    }
    const key = `${record.fileId}:${record.itemId ?? 0}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(record);
  }

  const entries = first_by_file(library);
  for (const group of groups.values()) {
    const first = group[0];
    const fileId = first.fileId;
    const itemId = first.itemId ?? 0;
    const id = `site:${fileId}:${itemId}`;
    const entry = entries.get(fileId);
    const item = entry ? entry_items(entry).find((i) => i.itemId === itemId) : undefined;
    const packages = item?.packages ?? [];
    // A record's package is the one of exactly its folder's name, else a lone other spelling.
    const package_of = folder_lookup(packages.map((p) => p.folder));

    const installed = first.siteVersion ?? "";
    const latest = item ? item.latestVersion ?? entry.latestVersion ?? installed : installed;

    // The site's hash counts only against what was recorded at install time:
    // files changed by hand on disk are no reason to offer an update.
    const mismatch = group.some((record) => {
      const pkg = packages.find((p) => p.folder === package_of(record.folder));
      if (!pkg || !pkg.layoutHash) return false;
      const recorded = [record.recordedSiteHash, record.recordedHash].filter((h) => h).map(lower);
      return recorded.length > 0 && !recorded.includes(lower(pkg.layoutHash));
    });
    const outdated = !same_text(latest, installed) || mismatch;
    const siteHashes = packages.map((p) => p.layoutHash ?? "").join(",");

    const mark = own(skipped, id);
    const is_skipped =
      outdated && installed !== "" && !!mark && same_text(mark.version, latest) && mark.hashes === siteHashes;

    const downloaded = item?.downloadedVersion ?? (itemId === 0 ? entry?.version ?? null : null);
    let updateReason = null;
    if (outdated) {
      if (installed === "") updateReason = "unknown";
      else if (same_text(latest, installed)) updateReason = "reupload";
      else if (downloaded !== null && downloaded !== undefined && same_text(downloaded, latest)) {
        updateReason = "downloaded";
      }
    }

    const sized = group.filter((r) => r.sizeBytes !== null && r.sizeBytes !== undefined);
    rows.push(
      new_row({
        id,
        fileId,
        itemId,
        variant: row_variant(entry, item),
        folders: group.map((r) => r.folder),
        title: entry?.title || first.title || first.folder,
        author: entry?.author?.name ?? first.creator ?? "",
        creator: entry?.author ?? null,
        category: category_of(entry && entry.category != null ? entry.category : first.contentType),
        installed,
        latest,
        sizeLabel: item?.size ?? null,
        sizeBytes: item?.sizeBytes ?? null,
        diskBytes: sized.length > 0 ? sized.reduce((sum, r) => sum + r.sizeBytes, 0) : null,
        unchecked: !!(entry && item) && installability(entry, item).kind === "unchecked",
        link: entry?.link ?? null,
        icao: icao_of(entry),
        slug: entry?.slug ?? null,
        enabled: group.every((r) => r.enabled),
        location: first.location,
        target: first.target ?? null,
        linked: group.some((r) => r.linked),
        skipped: is_skipped ? latest : null,
        latestUnknown: library_unknown && !entry,
        siteHashes,
        updateReason,
        status: outdated && !is_skipped ? "outdated" : "current",
      }),
    );
  }

  const collator = new Intl.Collator();
  return rows.sort((a, b) => collator.compare(a.title, b.title) || a.itemId - b.itemId);
}

/** The row of an item that is not installed (a new install in the queue). */
export function candidate_row(entry, item) {
  return new_row({
    id: `site:${entry.fileId}:${item.itemId}`,
    fileId: entry.fileId,
    itemId: item.itemId,
    variant: row_variant(entry, item),
    folders: [],
    title: entry.title,
    author: entry.author?.name ?? "",
    creator: entry.author ?? null,
    category: category_of(entry.category),
    installed: "",
    latest: item.latestVersion ?? entry.latestVersion ?? "",
    sizeLabel: item.size ?? null,
    sizeBytes: item.sizeBytes ?? null,
    diskBytes: null,
    unchecked: installability(entry, item).kind === "unchecked",
    link: entry.link ?? null,
    icao: icao_of(entry),
    slug: entry.slug ?? null,
    enabled: true,
    location: "community",
    target: null,
    linked: false,
    status: "outdated",
  });
}

/** The site downloads of the simulator that are not (fully) installed. */
export function library_candidates(sim, library, rows) {
  // The rows by file id and by folder (the first row that has it), looked up per entry.
  const rows_of_file = new Map();
  const row_of_folder = new Map();
  rows.forEach((row, index) => {
    if (!rows_of_file.has(row.fileId)) rows_of_file.set(row.fileId, []);
    rows_of_file.get(row.fileId).push(row);
    for (const folder of row.folders) {
      if (!row_of_folder.has(folder)) row_of_folder.set(folder, index);
    }
  });
  const candidates = [];
  for (const entry of library) {
    const sims = entry.simulator ?? [];
    if (sims.length > 0 && !sims.includes(sim)) continue;
    const taken = rows_of_file.get(entry.fileId) ?? [];
    const files = entry_items(entry)
      .filter((item) => !taken.some((r) => r.itemId === item.itemId))
      .map((item) => {
        const { kind, reason } = installability(entry, item);
        const names = (item.packages ?? []).map((p) => p.folder).filter((f) => f);
        // Placement replaces only the folders of exactly the packages' names.
        const found = names.map((n) => row_of_folder.get(n)).filter((i) => i !== undefined);
        const replaced = found.length > 0 ? rows[Math.min(...found)] : null;
        return { item, kind, reason, replaces: replaced ? replaced.variant || replaced.title : null };
      });
    const installable = files.filter((f) => f.kind === "addon" || f.kind === "unchecked");
    const others = files.filter((f) => f.kind === "extra" || f.kind === "no");
    if (installable.length === 0 && taken.length > 0) continue;
    if (installable.length === 0 && others.length === 0) continue;
    candidates.push({ entry, installable, others, partlyInstalled: taken.length > 0 });
  }
  return candidates;
}

/** Whether Skyloft lists the entry, or one of its files, under the user's updates. */
export function site_update_listed(entry) {
  return entry.updateAvailable === true || (entry.items ?? []).some((i) => i.updateAvailable === true);
}

/** The candidates Skyloft lists as updates first, each part in its order. */
function listed_first(list) {
  const listed = [];
  const rest = [];
  for (const c of list) (site_update_listed(c.entry) ? listed : rest).push(c);
  return listed.length === 0 ? rest : [...listed, ...rest];
}

/**
 * The two kinds of the Library's candidates, each with those Skyloft lists as updates
 * first: {ready (installable by the Manager), by_hand (the others), both (each kind has
 * some)}. Worked out once per sync answer (the controller derives them); a search only filters them.
 */
export function library_kinds(candidates) {
  const ready = [];
  const by_hand = [];
  for (const c of candidates) (c.installable.length > 0 ? ready : by_hand).push(c);
  return { ready: listed_first(ready), by_hand: listed_first(by_hand), both: ready.length > 0 && by_hand.length > 0 };
}

/** The Library count of the sidebar and the Updates view. */
export const library_count = (candidates) => candidates.reduce((n, c) => n + c.installable.length, 0);

/** The name of one file of a site download. */
export function item_name(entry, item) {
  if (item.title !== null && item.title !== undefined) return item.title;
  return item.itemId === 0 ? "Main file" : `File ${item.itemId}`;
}

/** The entry and item a `FileRef` names, or null unless both exist. */
export function find_library_file(library, ref) {
  const entry = library.find((e) => e.fileId === ref.fileId);
  const item = entry ? entry_items(entry).find((i) => i.itemId === ref.itemId) : undefined;
  return entry && item ? { entry, item } : null;
}

export const is_new_row = (row) => row.folders.length === 0;

/** The status a row returns to when no install touches it. */
export function idle_status(row) {
  if (row.skipped !== null && row.skipped !== undefined) return "current";
  return row.installed !== "" && same_text(row.installed, row.latest) ? "current" : "outdated";
}

// Purchases -------------------------------------------------------------------

/** The purchases (or store items) made for the simulator. */
export function purchases_for_sim(list, sim) {
  return list.filter((p) => !(p.simulator?.length > 0) || p.simulator.includes(sim));
}

/** The packages of the purchase's installable items, in order. */
export function purchase_packages(purchase) {
  return (purchase.items ?? [])
    .filter((item) => item.installable !== false)
    .flatMap((item) => item.packages ?? [])
    .filter((p) => p.folder);
}

/** Folder to the site's layout hash (a later package with the same folder wins). */
export function purchase_site_hashes(purchase) {
  const hashes = new Map();
  for (const p of purchase_packages(purchase)) {
    if (p.layoutHash) hashes.set(p.folder, p.layoutHash);
  }
  return Object.fromEntries(hashes);
}

/** How a store purchase compares with the folders on disk. */
export function purchase_state(purchase, records) {
  const packages = purchase_packages(purchase);
  const fileId = purchase.fileId;
  const mine = fileId === null || fileId === undefined ? [] : records.filter((r) => r.fileId === fileId);
  const version = purchase.version;
  const has_version = typeof version === "string" && version !== "";
  const all_at_version = () => mine.every((r) => same_text(r.siteVersion ?? "", version));

  if (packages.length === 0) {
    if (mine.length === 0) return { state: "unknown", folders: [] };
    if (has_version) return { state: all_at_version() ? "current" : "outdated", folders: mine };
    return { state: "present", folders: mine };
  }

  const by_folder = new Map();
  for (const r of records) by_folder.set(r.folder, r);
  const folder_of = folder_lookup(by_folder.keys());
  const collected = [];
  let complete = true;
  let differs = false;
  for (const p of packages) {
    const record = by_folder.get(folder_of(p.folder));
    if (!record) continue;
    if (!collected.includes(record)) collected.push(record);
    const of_this_file = mine.includes(record);
    const known = [record.layoutHash, ...(of_this_file ? [record.recordedSiteHash, record.recordedHash] : [])]
      .filter((h) => h)
      .map(lower);
    if (!p.layoutHash || known.length === 0) complete = false;
    else if (!known.includes(lower(p.layoutHash))) differs = true;
  }

  if (collected.length === 0) {
    if (mine.length === 0) return { state: "missing", folders: [] };
    return { state: !has_version || all_at_version() ? "present" : "outdated", folders: mine };
  }
  if (differs) return { state: "outdated", folders: collected };
  return { state: complete ? "current" : "present", folders: collected };
}

/** The number of the simulator's purchases that are outdated on disk. */
export function store_update_count(purchases, records, sim) {
  return purchases_for_sim(purchases, sim).filter((p) => purchase_state(p, records).state === "outdated")
    .length;
}

/**
 * The Store list's order: outdated first, missing second, the rest after (also those without
 * a state), each group in the list's order.
 * @template T
 * @param {T[]} list purchases, or the Store's entries of them
 * @param {(element: T) => string|null} state_of an element's `purchase_state`, null before the folders are read
 * @returns {T[]}
 */
export function order_purchases(list, state_of) {
  const rank = { outdated: 0, missing: 1 };
  return list
    .map((element) => ({ element, r: rank[state_of(element) ?? ""] ?? 2 }))
    .sort((a, b) => a.r - b.r)
    .map((x) => x.element);
}
