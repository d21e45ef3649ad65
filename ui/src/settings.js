// The settings store: the front end's whole settings document, kept in memory
// and stored through "save_state" after every change.
//
// Saves run one at a time in the order of the changes, each carrying the whole
// document as it was when its change was made, so the last save always holds
// the newest state.
//
// After a failed load the document in memory is not what is on disk. Storing
// it would replace the stored settings (and, on the next save, their backup)
// with an almost empty document, so automatic changes then stay in memory;
// saving resumes once a load succeeds or the user changes a setting on
// purpose (`deliberate`).

import { load_state, save_state, log_ui, text_of } from "./ipc.js";

/** The keys earlier versions kept in local storage, one entry each ("skyl." + key). */
export const LEGACY_KEYS = [
  "user",
  "communityPaths",
  "sim",
  "libraryPaths",
  "profiles",
  "preferences",
  "route",
  "skipped",
];

export const DEFAULT_PREFERENCES = Object.freeze({ background: true, autoInstall: false });

// A lone UTF-16 surrogate (possible in a text an old version kept in local
// storage) has no UTF-8 form: JSON.stringify writes it as an escape the back
// end refuses, and every later save of the document would fail. Each one is
// written as U+FFFD instead, in keys and values alike.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

function well_formed(value) {
  if (typeof value === "string") return value.replace(LONE_SURROGATE, "\uFFFD");
  if (Array.isArray(value)) return value.map(well_formed);
  const plain = value !== null && typeof value === "object" && [Object.prototype, null].includes(Object.getPrototypeOf(value));
  if (plain) return Object.fromEntries(Object.entries(value).map(([k, v]) => [well_formed(k), well_formed(v)]));
  return value;
}

/**
 * A settings store: the document in memory and its saves.
 * The page uses the one made below; tests make their own.
 */
export function create_settings_store() {
  let doc = {};
  let loaded = false;
  let held = false;
  let chain = Promise.resolve();

  function is_object(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function legacy_entries() {
    const found = [];
    for (const key of LEGACY_KEYS) {
      let raw;
      try {
        raw = globalThis.localStorage.getItem("skyl." + key);
      } catch {
        continue;
      }
      if (raw === null || raw === undefined) continue;
      let value;
      try {
        value = JSON.parse(raw);
      } catch {
        value = raw;
      }
      found.push([key, value]);
    }
    return found;
  }

  /** Loads the stored document (or migrates the old local-storage entries). Never rejects. */
  async function load_settings() {
    try {
      const text = await load_state();
      if (text === null) {
        held = false;
        const found = legacy_entries();
        for (const [key, value] of found) {
          if (value === null) delete doc[key];
          else doc[key] = value;
        }
        if (found.length > 0) save_settings();
      } else {
        const parsed = JSON.parse(text);
        if (!is_object(parsed)) throw new Error("the stored settings are not a JSON object");
        doc = parsed;
        held = false;
      }
    } catch (error) {
      log_ui("error", "settings could not be loaded: " + text_of(error));
      held = true;
    }
    loaded = true;
  }

  /** The document's value, or fallback when the key is missing or null. */
  function get_setting(key, fallback) {
    if (!Object.prototype.hasOwnProperty.call(doc, key)) return fallback;
    const value = doc[key];
    return value === null || value === undefined ? fallback : value;
  }

  /**
   * Changes one key (null deletes it) and, once the document is loaded, stores
   * the document. `deliberate` marks a change the user made on purpose.
   * @param {string} key
   * @param {any} value
   * @param {{deliberate?: boolean}} [options]
   */
  function set_setting(key, value, options = {}) {
    if (value === null || value === undefined) delete doc[key];
    else doc[key] = value;
    if (loaded) {
      if (options.deliberate) held = false;
      save_settings();
    }
  }

  /** The document as stored: its keys, then "version": 1, two-space indented. */
  function settings_text() {
    return JSON.stringify(well_formed({ ...doc, version: 1 }), null, 2);
  }

  /** Queues a save of the whole document; resolves when that save has run. */
  function save_settings() {
    if (held) return chain;
    const text = settings_text();
    const run = () =>
      save_state(text).catch((error) => {
        log_ui("error", "settings could not be stored: " + text_of(error));
      });
    chain = chain.then(run, run);
    return chain;
  }

  /** The preferences: the defaults overlaid with the stored object's keys. */
  function read_preferences() {
    try {
      const stored = get_setting("preferences", null);
      return { ...DEFAULT_PREFERENCES, ...(is_object(stored) ? stored : {}) };
    } catch {
      return { ...DEFAULT_PREFERENCES };
    }
  }

  /** Stores the preferences (always a change the user made); failures are ignored. */
  function write_preferences(preferences) {
    try {
      set_setting("preferences", preferences, { deliberate: true });
    } catch {
      // The switch shows the new state anyway; the next change stores it.
    }
  }

  return {
    load_settings,
    get_setting,
    set_setting,
    settings_text,
    save_settings,
    read_preferences,
    write_preferences,
  };
}

const page_store = create_settings_store();
export const load_settings = page_store.load_settings;
export const get_setting = page_store.get_setting;
export const set_setting = page_store.set_setting;
export const settings_text = page_store.settings_text;
export const save_settings = page_store.save_settings;
export const read_preferences = page_store.read_preferences;
export const write_preferences = page_store.write_preferences;
