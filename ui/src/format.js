// Display formats of sizes, dates, counts, durations and small phrases.

/**
 * The text as a sentence of a joined text: trimmed, with a full stop added when it does not
 * end as a sentence already ("." "!" "?" or "…"), so the next sentence does not run into it.
 */
export function as_sentence(text) {
  const t = String(text ?? "").trim();
  if (t === "" || /[.!?…]["')\]]*$/.test(t)) return t;
  return `${t}.`;
}

/** Decimal units: "< 1 MB", whole megabytes, or gigabytes with two decimals. */
export function format_size(bytes) {
  const mb = bytes / 1000000;
  if (mb >= 1000) return `${(mb / 1000).toFixed(2)} GB`;
  if (mb < 1) return "< 1 MB";
  return `${Math.floor(mb + 0.5)} MB`;
}

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;
const DATE_TIME = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)(Z|[+-]\d{2}(?::?\d{2})?)?$/i;

/**
 * A date as the site sends it (ISO 8601), or null. A date without a time is
 * a calendar day and is read in the local zone, so it shows as that day
 * everywhere.
 */
export function parse_site_date(text) {
  if (typeof text !== "string") return null;
  const s = text.trim();
  const day = DATE_ONLY.exec(s);
  if (day) {
    const [y, m, d] = [Number(day[1]), Number(day[2]), Number(day[3])];
    const date = new Date(y, m - 1, d);
    return date.getFullYear() === y && date.getMonth() === m - 1 && date.getDate() === d ? date : null;
  }
  const dt = DATE_TIME.exec(s);
  if (!dt) return null;
  let zone = dt[3] ?? "";
  if (/^[+-]\d{2}$/.test(zone)) zone += ":00";
  else if (/^[+-]\d{4}$/.test(zone)) zone = `${zone.slice(0, 3)}:${zone.slice(3)}`;
  else zone = zone.toUpperCase();
  const date = new Date(`${dt[1]}T${dt[2]}${zone}`);
  return Number.isNaN(date.getTime()) ? null : date;
}

const DATE_FORMAT = new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short", year: "numeric" });

/** "5 Mar 2024"; a text that is no date comes back unchanged. */
export function format_date(text) {
  const date = parse_site_date(text);
  return date ? DATE_FORMAT.format(date) : text;
}

const DAY_MS = 86400000;

/** "today", "yesterday", "{n} days ago" up to 30 days, then the date; "" for no date. */
export function format_relative_date(text, now = Date.now()) {
  const date = parse_site_date(text);
  if (!date) return "";
  const days = Math.floor((now - date.getTime()) / DAY_MS);
  if (days <= 0) return "today";
  if (days === 1) return "yesterday";
  if (days <= 30) return `${days} days ago`;
  return format_date(text);
}

/** 999, 1k, 1.2k, 100k, 1234k. */
export function format_count(n) {
  if (n < 1000) return String(n);
  if (n >= 100000) return `${Math.round(n / 1000)}k`;
  return `${Math.round(n / 100) / 10}k`;
}

/** Minutes rounded up: "less than a minute", "{m} min", "{h} h", "{h} h {m} min". */
export function format_duration(ms) {
  const minutes = Math.ceil(ms / 60000);
  if (minutes <= 1) return "less than a minute";
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours} h` : `${hours} h ${rest} min`;
}

/** The local time of day in the default locale; a text that is no date comes back unchanged. */
export function format_time(text) {
  const date = parse_site_date(text);
  return date ? date.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" }) : text;
}

/** "drive D:" for a path on a lettered drive, else "another folder". */
export function drive_label(path) {
  const m = typeof path === "string" ? /^([A-Za-z]):/.exec(path) : null;
  return m ? `drive ${m[1].toUpperCase()}:` : "another folder";
}

/** "1 add-on", "2 add-ons". */
export function count_phrase(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}
