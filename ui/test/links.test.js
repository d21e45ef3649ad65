import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { parse_login_link, parse_install_link, valid_ref } from "../src/links.js";

describe("install links", () => {
  const cases = [
    ["addon and item", "skyloft-manager://install?addon=12&item=3&user=9", { addon: 12, item: 3, user: 9 }],
    ["no item: item 0", "skyloft-manager://install?addon=12", { addon: 12, item: 0, user: null }],
    ["leading zeros, user not a number", "skyloft-manager://install?addon=012&user=x", { addon: 12, item: 0, user: null }],
    ["twelve digits", "skyloft-manager://install?addon=999999999999", { addon: 999999999999, item: 0, user: null }],
    ["scheme in capitals", "SKYLOFT-MANAGER://install?addon=5", { addon: 5, item: 0, user: null }],
    ["first of repeated values", "skyloft-manager://install?addon=5&addon=6", { addon: 5, item: 0, user: null }],
    ["percent-escaped digits", "skyloft-manager://install?addon=%31%32", { addon: 12, item: 0, user: null }],
    ["addon 0", "skyloft-manager://install?addon=0", null],
    ["empty item value", "skyloft-manager://install?addon=12&item=", null],
    ["item not a number", "skyloft-manager://install?addon=12&item=1e3", null],
    ["thirteen digits", "skyloft-manager://install?addon=1234567890123", null],
    ["negative", "skyloft-manager://install?addon=-5", null],
    ["blank around digits", "skyloft-manager://install?addon=+5", null],
    ["non-ASCII digits", "skyloft-manager://install?addon=%D9%A1%D9%A2", null],
    ["missing addon", "skyloft-manager://install?item=1", null],
    ["a NUL after the digits", "skyloft-manager://install?addon=1%00", null],
    ["full-width digits", "skyloft-manager://install?addon=\uFF11\uFF12", null],
    ["query only in the fragment", "skyloft-manager://install#?addon=1", null],
    ["huge number", "skyloft-manager://install?addon=" + "9".repeat(5000), null],
    ["script scheme", "javascript:alert(1)//install?addon=1", null],
    ["host in capitals", "skyloft-manager://INSTALL?addon=5", null],
    ["host with a port", "skyloft-manager://install:80?addon=5", null],
    ["host as a path", "skyloft-manager:install?addon=5", null],
    ["other host", "skyloft-manager://login?addon=5", null],
    ["other scheme", "https://install?addon=5", null],
    ["not a URL", "install?addon=5", null],
    ["empty", "", null],
    ["not a text", 12, null],
  ];
  for (const [name, url, expected] of cases) {
    test(name, () => assert.deepEqual(parse_install_link(url), expected));
  }
});

describe("login links", () => {
  const now = 10_000_000;
  const pending = { ref: "5b1f-ref", at: now - 60_000 };
  const cases = [
    ["token and the pending ref", "skyloft-manager://login?token=abc&ref=5b1f-ref", pending, { kind: "token", token: "abc" }],
    ["token decoded as a query value", "skyloft-manager://login?token=a%2Bb+c&ref=5b1f-ref", pending, { kind: "token", token: "a+b c" }],
    ["first of two tokens", "skyloft-manager://login?token=one&token=two&ref=5b1f-ref", pending, { kind: "token", token: "one" }],
    ["token without a pending sign-in", "skyloft-manager://login?token=abc&ref=5b1f-ref", null, { kind: "mismatch" }],
    ["another sign-in's ref", "skyloft-manager://login?token=abc&ref=other", pending, { kind: "mismatch" }],
    ["ref in other case", "skyloft-manager://login?token=abc&ref=5B1F-REF", pending, { kind: "mismatch" }],
    ["no ref", "skyloft-manager://login?token=abc", pending, { kind: "mismatch" }],
    ["pending sign-in 15 minutes old", "skyloft-manager://login?token=abc&ref=5b1f-ref", { ref: "5b1f-ref", at: now - 900_000 }, { kind: "mismatch" }],
    ["pending ref not a text", "skyloft-manager://login?token=abc&ref=1", { ref: 1, at: now }, { kind: "mismatch" }],
    ["pending time missing", "skyloft-manager://login?token=abc&ref=5b1f-ref", { ref: "5b1f-ref" }, { kind: "mismatch" }],
    ["ref but no token", "skyloft-manager://login?ref=5b1f-ref", pending, { kind: "ignore" }],
    ["empty token", "skyloft-manager://login?token=&ref=5b1f-ref", pending, { kind: "ignore" }],
    ["host in capitals", "skyloft-manager://LOGIN?token=abc&ref=5b1f-ref", pending, { kind: "ignore" }],
    ["install host", "skyloft-manager://install?token=abc&ref=5b1f-ref", pending, { kind: "ignore" }],
    ["other scheme", "https://login?token=abc&ref=5b1f-ref", pending, { kind: "ignore" }],
    ["scheme lookalike", "skyloft-manager2://login?token=abc&ref=5b1f-ref", pending, { kind: "ignore" }],
    ["not a URL", "token=abc", pending, { kind: "ignore" }],
    ["token only in the fragment", "skyloft-manager://login#token=abc&ref=5b1f-ref", pending, { kind: "ignore" }],
    ["ref compared exactly, no decoding tricks", "skyloft-manager://login?token=abc&ref=5b1f-ref%00", pending, { kind: "mismatch" }],
    ["nothing", undefined, pending, { kind: "ignore" }],
  ];
  for (const [name, url, ref, expected] of cases) {
    test(name, () => assert.deepEqual(parse_login_link(url, ref, now), expected));
  }

  test("a pending sign-in is valid for less than 15 minutes", () => {
    assert.equal(valid_ref({ ref: "r", at: 0 }, 899_999), "r");
    assert.equal(valid_ref({ ref: "r", at: 0 }, 900_000), null);
    assert.equal(valid_ref(null, 0), null);
    assert.equal(valid_ref({ ref: "r", at: "0" }, 1), null);
  });
});
