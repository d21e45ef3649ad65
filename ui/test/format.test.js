import { test, describe } from "node:test";
import assert from "node:assert/strict";
import * as f from "../src/format.js";

// The test command fixes TZ=UTC and the en-GB locale.

const table = (name, fn, cases) =>
  describe(name, () => {
    for (const [input, expected] of cases) {
      test(`${JSON.stringify(input)} gives ${JSON.stringify(expected)}`, () => assert.equal(fn(...[].concat(input)), expected));
    }
  });

table("format_size", f.format_size, [
  [0, "< 1 MB"],
  [999_999, "< 1 MB"],
  [1_000_000, "1 MB"],
  [1_499_999, "1 MB"],
  [1_500_000, "2 MB"],
  [2_500_000, "3 MB"],
  [999_499_999, "999 MB"],
  [999_500_000, "1000 MB"],
  [999_999_999, "1000 MB"],
  [1_000_000_000, "1.00 GB"],
  [1_234_567_890, "1.23 GB"],
  [12_999_000_000, "13.00 GB"],
]);

table("format_count", f.format_count, [
  [0, "0"],
  [999, "999"],
  [1000, "1k"],
  [1049, "1k"],
  [1050, "1.1k"],
  [1234, "1.2k"],
  [99_949, "99.9k"],
  [99_950, "100k"],
  [100_000, "100k"],
  [123_456, "123k"],
  [1_234_567, "1235k"],
]);

table("format_duration", f.format_duration, [
  [-5, "less than a minute"],
  [0, "less than a minute"],
  [60_000, "less than a minute"],
  [60_001, "2 min"],
  [59 * 60_000, "59 min"],
  [59 * 60_000 + 1, "1 h"],
  [3_600_000, "1 h"],
  [3_600_001, "1 h 1 min"],
  [7_200_000, "2 h"],
  [7_260_000, "2 h 1 min"],
]);

table("format_date", f.format_date, [
  ["2024-03-05T10:20:30Z", "5 Mar 2024"],
  ["2024-03-05T23:30:00-02:00", "6 Mar 2024"],
  ["2024-03-05 08:00:00+0100", "5 Mar 2024"],
  ["2024-12-31T23:59:59.999Z", "31 Dec 2024"],
  ["2024-03-05", "5 Mar 2024"],
  ["2024-02-30", "2024-02-30"],
  ["soon", "soon"],
  ["", ""],
  ["12", "12"],
]);

describe("format_relative_date", () => {
  const now = Date.parse("2024-03-31T12:00:00Z");
  const cases = [
    ["2024-03-31T11:00:00Z", "today"],
    ["2024-04-02T00:00:00Z", "today"],
    ["2024-03-30T12:00:01Z", "today"],
    ["2024-03-30T12:00:00Z", "yesterday"],
    ["2024-03-29T11:00:00Z", "2 days ago"],
    ["2024-03-01T12:00:00Z", "30 days ago"],
    ["2024-02-29T12:00:00Z", "29 Feb 2024"],
    ["2023-11-05", "5 Nov 2023"],
    ["not a date", ""],
    [null, ""],
  ];
  for (const [input, expected] of cases) {
    test(`${JSON.stringify(input)} gives ${JSON.stringify(expected)}`, () => assert.equal(f.format_relative_date(input, now), expected));
  }
});

table("format_time", f.format_time, [
  ["2024-03-05T14:05:00Z", "14:05"],
  ["2024-03-05T00:00:00+02:00", "22:00"],
  ["tomorrow", "tomorrow"],
]);

table("drive_label", f.drive_label, [
  ["d:\\Games\\Community", "drive D:"],
  ["E:", "drive E:"],
  ["\\\\server\\share", "another folder"],
  ["/home/ana/Community", "another folder"],
  [null, "another folder"],
]);

describe("count_phrase", () => {
  const cases = [
    [[1, "add-on", "add-ons"], "1 add-on"],
    [[0, "add-on", "add-ons"], "0 add-ons"],
    [[2, "add-on is", "add-ons are"], "2 add-ons are"],
    [[1, "add-on is", "add-ons are"], "1 add-on is"],
  ];
  for (const [args, expected] of cases) {
    test(`${args[0]} ${args[1]}`, () => assert.equal(f.count_phrase(...args), expected));
  }
});

test("as_sentence ends a part of a joined text as a sentence, once", () => {
  const cases = [
    ["Skyloft could not be reached: timeout", "Skyloft could not be reached: timeout."],
    ["The account is locked.", "The account is locked."],
    ["Is it down?", "Is it down?"],
    ["Waiting…", "Waiting…"],
    ['It said "no."', 'It said "no."'],
    ["  spaced out  ", "spaced out."],
    ["", ""],
    [null, ""],
  ];
  for (const [text, expected] of cases) assert.equal(f.as_sentence(text), expected, String(text));
});
