import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { fake_ctl } from "./fake-ctl.js";
import { use_dom, render_in_app, tl } from "./view-fixture.js";
import { item, purchase, record } from "./fixtures.js";

describe("Store", () => {
  const V = use_dom(() => import("../src/views/StoreView.jsx"));

  async function show(fields) {
    const ctl = fake_ctl(fields);
    render_in_app(ctl, <V.StoreView />);
    return ctl;
  }
  const row_of = (name) => tl.screen.getByText(name).closest("li");
  const pkg = (folder, layoutHash) => [item({ installable: true, packages: [{ folder, layoutHash }] })];

  test("loading, a failed load, nothing bought, only other simulators", async () => {
    await show({ purchases: null });
    assert.ok(tl.screen.getByText("Loading your purchases…"));
    tl.cleanup();
    await show({ purchases: null, purchases_problem: "Skyloft could not be reached: timeout" });
    assert.ok(tl.screen.getByText("Your purchases could not be loaded. Skyloft could not be reached: timeout"));
    tl.cleanup();
    await show({ purchases: [] });
    assert.ok(tl.screen.getByText(/You have no purchases yet that the Manager can install/));
    tl.cleanup();
    await show({ purchases: [purchase({ simulator: ["msfs2020"] }), purchase({ fileId: 51, simulator: ["msfs2020"] })] });
    assert.ok(tl.screen.getByText("None of your purchases is for MSFS 2024."));
    assert.ok(tl.screen.getByText("2 more purchases are for another simulator. Switch the simulator to see them."));
  });

  test("before the first finished scan: the site's download state, installs wait for the folders", async () => {
    await show({
      scan_state: "scanning",
      purchases: [purchase({ name: "Jet", version: "2.0", downloadedVersion: "1.0", updateAvailable: true, items: pkg("jet", "h") })],
      records: [record({ folder: "jet", fileId: 50, layoutHash: "old" })],
    });
    const row = row_of("Jet");
    assert.ok(tl.within(row).getByText("Update: v1.0 → v2.0"));
    const b = tl.within(row).getByRole("button", { name: "Update" });
    assert.equal(b.disabled, true);
    assert.equal(b.title, "Wait until your folders are read.");
  });

  test("order, labels, the count of differing ones, install with the matched records", async () => {
    const records = [record({ folder: "old", fileId: 3, layoutHash: "old-hash", siteVersion: "1.0" })];
    const ctl = await show({
      purchases: [
        purchase({ fileId: 1, name: "Other", version: "1.0", downloadedVersion: "1.0" }),
        purchase({ fileId: 2, name: "Missing Field", version: "4.0", items: pkg("mis", "h2") }),
        purchase({ fileId: 3, name: "Old Jet", version: "2.0", items: pkg("old", "new-hash") }),
      ],
      records,
    });
    assert.deepEqual([...document.querySelectorAll(".row-title")].map((e) => e.textContent), ["Old Jet", "Missing Field", "Other"]);
    assert.match(document.querySelector(".page-intro").textContent, / 1 of the installed ones differs from what the store has now\.$/);
    const old = row_of("Old Jet");
    assert.ok(tl.within(old).getByText("Installed v1.0 · the store has v2.0"));
    const update = tl.within(old).getByRole("button", { name: "Update" });
    assert.match(update.className, /btn-primary/);
    update.click();
    assert.deepEqual(ctl.calls[0][0], "queue_store");
    assert.equal(ctl.calls[0][1].fileId, 3);
    assert.deepEqual(ctl.calls[0][2], records);
    assert.ok(tl.within(row_of("Missing Field")).getByText("Not installed · v4.0"));
    assert.ok(tl.within(row_of("Other")).getByText("Downloaded v1.0"));
  });

  test("a purchase follows its job: queued, downloading, installing, failed", async () => {
    const p = purchase({ fileId: 7, name: "Jet", items: pkg("jet", "h") });
    const jobs = [
      [{ status: "queued", progress: 0 }, "Waiting for the running install", "Cancel", false, false],
      [{ status: "downloading", progress: 41.6 }, "Downloading 42%", "Cancel", false, true],
      [{ status: "installing", progress: 100 }, "Installing…", "Cancel", true, true],
    ];
    for (const [job, text, button, disabled, bar] of jobs) {
      const ctl = await show({ purchases: [p], store_jobs: { 7: job } });
      const row = row_of("Jet");
      assert.ok(tl.within(row).getByText(text));
      const b = tl.within(row).getByRole("button", { name: button });
      assert.equal(b.disabled, disabled);
      assert.equal(!!tl.within(row).queryByRole("progressbar", { name: "Progress of Jet" }), bar, job.status);
      b.click();
      assert.deepEqual(ctl.calls, disabled ? [] : [["cancel_store", 7]]);
      tl.cleanup();
    }
    const ctl = await show({ purchases: [p], store_jobs: { 7: { status: "failed", progress: 0, error: "The download broke off." } } });
    const row = row_of("Jet");
    assert.equal(tl.within(row).queryByRole("alert"), null, "a failed row is not an alert of its own");
    assert.equal(row.querySelector(".row-error").textContent, "The download broke off. Nothing was installed.");
    tl.within(row).getByRole("button", { name: "Try again" }).click();
    tl.fireEvent.click(tl.within(row).getByRole("button", { name: "More for Jet" }));
    tl.screen.getByRole("menuitem", { name: "Dismiss the error" }).click();
    assert.deepEqual(ctl.calls.map((c) => c[0]), ["queue_store", "cancel_store"]);
  });

  test("refusals: no product number, the simulator running", async () => {
    await show({
      purchases: [purchase({ fileId: null, name: "No Number", link: "https://skyloft.example/store/x" }), purchase({ fileId: 8, name: "Jet" })],
      install_refusal: "Close Microsoft Flight Simulator 2024 first. It only notices changed add-ons when it starts.",
    });
    const none = tl.within(row_of("No Number")).getByRole("button", { name: "Install" });
    assert.equal(none.title, "The store did not send this product's number. Download it from its page in the store.");
    assert.equal(none.disabled, true);
    const jet = tl.within(row_of("Jet")).getByRole("button", { name: "Install" });
    assert.equal(jet.disabled, true);
    assert.match(jet.title, /^Close Microsoft Flight Simulator 2024 first/);
  });

  test("search over name and publisher with more than 8 purchases", async () => {
    const many = Array.from({ length: 9 }, (_, i) =>
      purchase({ fileId: i + 1, name: `Product ${i}`, publisher: { name: i === 4 ? "Northwind Scenery" : "Other", logo: null, link: null } }));
    await show({ purchases: many });
    const search = tl.screen.getByRole("searchbox", { name: "Search purchases" });
    tl.fireEvent.input(search, { target: { value: "northwind" } });
    assert.deepEqual([...document.querySelectorAll(".row-title")].map((e) => e.textContent), ["Product 4"]);
    tl.fireEvent.input(search, { target: { value: "zzz" } });
    assert.ok(tl.screen.getByText('Nothing matches "zzz".'));
  });
});
