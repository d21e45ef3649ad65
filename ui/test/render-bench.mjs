// The page's scripts of a view switch at the size of a large collection, measured in node:
// 3,000 packages in the Community folder (95 % of them site add-ons, every third outdated)
// and a site library of 20,000 downloads, the window drawn by Preact into happy-dom. Each
// switch (the click's state given to the window, its render and effects) is made ROUNDS times
// in turn; prints the first and the median of each, in milliseconds. Layout and painting are
// not measured here (happy-dom lays nothing out): see bench/ui_lists.py for the real window.
//   cd ui && node --import ./test/register-jsx.mjs test/render-bench.mjs [packages]
import { performance } from "node:perf_hooks";
import { h } from "preact";
import { install_dom } from "./dom.js";
import { install_fake_shell, settle } from "./fake-bridge.js";
import { fake_ctl } from "./fake-ctl.js";
import { record, entry, item, creator, synced_state } from "./fixtures.js";

const PACKAGES = Number(process.argv[2] ?? 3000);
const LIBRARY = 20_000;
const SWITCHES = ["current", "other", "library", "home", "updates"];
const ROUNDS = 5;
const CATEGORIES = ["Scenery", "Airports", "Aircraft", "Liveries"];
const CREATORS = ["Mia Berg", "Lena Holm", "Oskar Lund", "Ada Wren"].map((name, i) => ({
  ...creator(name),
  id: i + 1,
  avatar: `https://skyloft.example/avatars/${i + 1}.png`,
}));

/** The controller's state: the Community folder's records and the site library. */
function collection() {
  const installed = Math.floor((PACKAGES * 95) / 100);
  const library = [];
  const records = [];
  for (let i = 0; i < LIBRARY; i += 1) {
    const author = CREATORS[i % CREATORS.length];
    library.push(
      entry({
        fileId: 100_000 + i,
        title: `${CATEGORIES[i % 4]} pack ${i + 1}`,
        category: CATEGORIES[i % 4],
        author,
        latestVersion: "1.3",
        link: `https://skyloft.example/addons/${i}`,
        items: [item({ itemId: 0, latestVersion: "1.3", installable: true, size: "1 MB" })],
      }),
    );
    if (i < installed) {
      records.push(
        record({
          folder: `bench-${i + 1}`,
          title: `${CATEGORIES[i % 4]} pack ${i + 1}`,
          fileId: 100_000 + i,
          itemId: 0,
          version: "1.0.0",
          siteVersion: i % 3 === 0 ? "1.2" : "1.3",
        }),
      );
    }
  }
  for (let i = 0; i < PACKAGES - installed; i += 1) {
    records.push(record({ folder: `own-folder-${i + 1}`, title: `Own folder ${i + 1}`, version: "1.0.0", creator: "me" }));
  }
  return { records, library };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  install_dom();
  install_fake_shell();
  const tl = await import("@testing-library/preact");
  const { derive } = await import("../src/app/derive.js");
  const { in_app } = await import("./view-fixture.js");
  const { Frame } = await import("../src/views/Frame.jsx");

  const { records, library } = collection();
  const state = synced_state(records, library);
  const derived = derive(state);
  const ctl_for = (view) => fake_ctl({ ...state, ...derived, view });
  const view = tl.render(in_app(ctl_for("updates"), h(Frame, null)));
  await settle();
  const times = new Map(SWITCHES.map((v) => [v, []]));
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const name of SWITCHES) {
      const ctl = ctl_for(name);
      const start = performance.now();
      view.rerender(in_app(ctl, h(Frame, null)));
      times.get(name).push(performance.now() - start);
      await settle();
    }
  }
  const rows = document.querySelectorAll("main li").length;
  console.log(`${PACKAGES} packages, ${LIBRARY} downloads: ${derived.updates.length} updates; ${rows} items drawn last`);
  for (const [name, t] of times) {
    console.log(`${name.padEnd(10)} first ${t[0].toFixed(1).padStart(6)} ms   median ${median(t).toFixed(1).padStart(6)} ms`);
  }
  process.exit(0);
}

await main();
