// Builders of the back end's records with every key present, as they arrive.
import { build_rows } from "../src/rules.js";

export const record = (fields = {}) => ({
  folder: "pkg",
  title: null,
  creator: null,
  version: null,
  contentType: null,
  sizeBytes: null,
  enabled: true,
  location: "community",
  target: null,
  layoutHash: null,
  fileId: null,
  itemId: null,
  siteVersion: null,
  recordedHash: null,
  recordedSiteHash: null,
  linked: false,
  ...fields,
});

export const entry = (fields = {}) => ({
  fileId: 1,
  title: "Entry",
  slug: null,
  author: null,
  category: null,
  simulator: [],
  thumbnail: null,
  link: null,
  icao: null,
  isPayware: false,
  version: null,
  latestVersion: null,
  autoInstall: null,
  size: null,
  updateAvailable: false,
  items: [],
  ...fields,
});

export const item = (fields = {}) => ({
  itemId: 0,
  title: null,
  latestVersion: null,
  size: null,
  sizeBytes: null,
  format: null,
  scanStatus: null,
  installable: null,
  packages: [],
  downloadedVersion: null,
  updateAvailable: false,
  ...fields,
});

export const purchase = (fields = {}) => ({
  fileId: 50,
  name: "Product",
  slug: null,
  link: "https://example.org/p",
  shortDescription: null,
  releasedAt: null,
  updatedAt: null,
  version: null,
  rating: null,
  thumbnail: null,
  publisher: null,
  simulator: [],
  items: [],
  downloadedVersion: null,
  updateAvailable: false,
  ...fields,
});

export const creator = (name) => ({
  id: 3,
  name,
  username: null,
  profileUrl: null,
  avatar: null,
  cover: null,
  proCreator: false,
  donation: [],
  addonCount: null,
  followerCount: null,
});

/** The controller's state once a sync of `records` against the site `library` is read, for MSFS 2024. */
export const synced_state = (records, library, fields = {}) => ({
  rows: build_rows(records, library),
  library,
  records,
  chosen_sim: "msfs2024",
  community_paths: { msfs2024: "/sim/Community" },
  detected: [],
  scan_state: "ready",
  ...fields,
});
