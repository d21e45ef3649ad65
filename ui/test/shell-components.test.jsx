import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { install_fake_shell, settle } from "./fake-bridge.js";
import { list_row } from "./rows-fixture.js";
import { use_dom, tl } from "./view-fixture.js";

const C = use_dom(async () => ({
  ...(await import("../src/components/TitleBar.jsx")),
  ...(await import("../src/components/Sidebar.jsx")),
  ...(await import("../src/components/RowMenu.jsx")),
  ...(await import("../src/components/AddonRowItem.jsx")),
  ...(await import("../src/components/Byline.jsx")),
  ...(await import("../src/components/CreatorAvatar.jsx")),
  ...(await import("../src/components/CreatorCard.jsx")),
  ...(await import("../src/components/DonationButtons.jsx")),
  ...(await import("../src/components/ThanksStack.jsx")),
  ...(await import("../src/components/Horizon.jsx")),
  ...(await import("../src/components/LazyImage.jsx")),
}));

const op_names = (fake) => fake.ops.map((o) => o[0]);

describe("TitleBar", () => {
  test("the buttons run the window operations", async () => {
    const fake = install_fake_shell();
    const { settings } = { settings: await import("../src/settings.js") };
    settings.set_setting("preferences", { background: true });
    tl.render(<C.TitleBar />);
    tl.fireEvent.click(tl.screen.getByRole("button", { name: "Minimize" }));
    tl.fireEvent.click(tl.screen.getByRole("button", { name: "Maximize" }));
    tl.fireEvent.click(tl.screen.getByRole("button", { name: "Close" }));
    await settle();
    assert.deepEqual(op_names(fake), ["window.minimize", "window.toggleMaximize", "window.hide"]);
    assert.ok(tl.screen.getByRole("button", { name: "Close" }).classList.contains("close"));
    assert.equal(document.querySelector(".titlebar-app").textContent, "Manager");
    assert.equal(document.querySelector(".wordmark").firstChild.textContent, "skyloft");
  });

  test("a press on the empty bar moves the window; a double press toggles maximise", async () => {
    const fake = install_fake_shell();
    tl.render(<C.TitleBar />);
    const bar = document.querySelector(".titlebar");
    tl.fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    tl.fireEvent.mouseDown(document.querySelector(".titlebar-title"), { button: 0, detail: 1 });
    tl.fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    tl.fireEvent.mouseDown(bar, { button: 2, detail: 1 }); // the context button moves nothing
    tl.fireEvent.mouseDown(tl.screen.getByRole("button", { name: "Minimize" }), { button: 0, detail: 1 });
    await settle();
    assert.deepEqual(op_names(fake), ["window.startDragging", "window.startDragging", "window.toggleMaximize"]);
  });

  test("outside the shell a press does nothing: no window call, and the page keeps the press", async () => {
    const gone = install_fake_shell();
    tl.render(<C.TitleBar />);
    const bar = document.querySelector(".titlebar");
    // In the shell a press on the bar is the window's move, not the page's.
    assert.equal(tl.fireEvent.mouseDown(bar, { button: 0, detail: 1 }), false);
    delete globalThis.skyloft;
    gone.ops.length = 0;
    const kept = [
      tl.fireEvent.mouseDown(bar, { button: 0, detail: 1 }),
      tl.fireEvent.mouseDown(bar, { button: 0, detail: 2 }),
      tl.fireEvent.click(tl.screen.getByRole("button", { name: "Close" })),
      tl.fireEvent.click(tl.screen.getByRole("button", { name: "Minimize" })),
    ];
    await settle();
    assert.deepEqual(kept, [true, true, true, true]);
    assert.deepEqual(op_names(gone), []);
  });
});

describe("Sidebar", () => {
  const props = (fields = {}) => {
    const calls = [];
    return {
      calls,
      view: "home",
      onView: (id) => calls.push(["view", id]),
      counts: { updates: 0, current: 0, other: 0 },
      libraryCount: 0,
      storeCount: 0,
      simulators: ["msfs2024"],
      activeSim: "msfs2024",
      onSim: (id) => calls.push(["sim", id]),
      busy: false,
      session: { userId: 1, username: "pilot", avatar: null, premium: false, downloadQuota: { limit: 5, remaining: 3 } },
      ...fields,
    };
  };
  const nav_texts = () =>
    [...document.querySelectorAll(".nav-item")].map((b) => [...b.children].map((c) => c.textContent).join("|"));

  test("entries, headings and counts", () => {
    tl.render(<C.Sidebar {...props()} />);
    assert.deepEqual(nav_texts(), ["Home", "Updates|0", "Up to date|0", "Library|0", "Store", "Profiles", "Statistics", "FAQ", "Settings"]);
    assert.deepEqual([...document.querySelectorAll(".nav-heading")].map((h) => h.textContent), ["On this PC", "On Skyloft", "Tools"]);
    assert.equal(document.querySelector("nav").getAttribute("aria-label"), "Main");
    assert.equal(document.querySelectorAll(".nav-count.is-hot").length, 0);
  });

  test("Unrecognized and the Store count appear above 0; Updates and Store are hot", () => {
    tl.render(<C.Sidebar {...props({ counts: { updates: 2, current: 5, other: 1 }, libraryCount: 4, storeCount: 3 })} />);
    assert.deepEqual(nav_texts().slice(1, 6), ["Updates|2", "Up to date|5", "Unrecognized|1", "Library|4", "Store|3"]);
    assert.deepEqual([...document.querySelectorAll(".nav-count.is-hot")].map((c) => c.textContent), ["2", "3"]);
  });

  test("the current view is marked; a click sets the view", () => {
    const p = props({ view: "updates" });
    tl.render(<C.Sidebar {...p} />);
    const updates = tl.screen.getByRole("button", { name: /^Updates/ });
    assert.ok(updates.classList.contains("is-active"));
    assert.equal(updates.getAttribute("aria-current"), "page");
    tl.fireEvent.click(tl.screen.getByRole("button", { name: "Statistics" }));
    tl.fireEvent.click(tl.screen.getByRole("button", { name: /Upgrade to Premium/ }));
    assert.deepEqual(p.calls, [["view", "stats"], ["view", "premium"]]);
  });

  test("simulator choice: none, one, two and the wait while work runs", () => {
    const p = props({ simulators: [] });
    const { rerender } = tl.render(<C.Sidebar {...p} />);
    assert.equal(document.querySelector(".sim-switch, .sim-single"), null);
    rerender(<C.Sidebar {...p} simulators={["msfs2020"]} activeSim="msfs2020" />);
    assert.equal(document.querySelector(".sim-single").textContent, "MSFS 2020");
    rerender(<C.Sidebar {...p} simulators={["msfs2024", "msfs2020"]} />);
    const group = tl.screen.getByRole("group", { name: "Simulator" });
    const [a, b] = group.querySelectorAll("button");
    assert.deepEqual([a.textContent, a.getAttribute("aria-pressed"), b.textContent, b.getAttribute("aria-pressed")], ["MSFS 2024", "true", "MSFS 2020", "false"]);
    tl.fireEvent.click(b);
    assert.deepEqual(p.calls, [["sim", "msfs2020"]]);
    rerender(<C.Sidebar {...p} simulators={["msfs2024", "msfs2020"]} busy />);
    const [a2, b2] = document.querySelectorAll(".sim-switch button");
    assert.equal(a2.disabled, false);
    assert.equal(b2.disabled, true);
    assert.equal(b2.title, "Wait until the running updates are done");
  });

  test("props from the controller", async () => {
    const { fake_ctl } = await import("./fake-ctl.js");
    const ctl = fake_ctl({
      view: "current",
      updates: [list_row({ status: "outdated" })],
      up_to_date: [list_row(), list_row({ id: "b" })],
      unrecognized: [],
      library_count: 4,
      store_count: 1,
      available_sims: ["msfs2024", "msfs2020"],
      active_sim: "msfs2020",
      busy_or_moving: true,
    });
    tl.render(<C.Sidebar {...C.sidebar_props(ctl)} />);
    assert.deepEqual(nav_texts().slice(0, 6), ["Home", "Updates|1", "Up to date|2", "Library|4", "Store|1", "Profiles"]);
    assert.equal(tl.screen.getByRole("button", { name: "MSFS 2024" }).disabled, true);
    tl.fireEvent.click(tl.screen.getByRole("button", { name: "Home" }));
    assert.deepEqual(ctl.calls, [["set_view", "home"]]);
    tl.cleanup();
    // A site library that could not be read has no count: not a 0 that says nothing is missing.
    tl.render(<C.Sidebar {...C.sidebar_props({ ...ctl, library_count: 0, library_unknown: true })} />);
    assert.equal(nav_texts()[3], "Library");
  });

  test("account block and premium", () => {
    const p = props();
    const { rerender } = tl.render(<C.Sidebar {...p} />);
    assert.equal(document.querySelector(".user-avatar").textContent, "P");
    assert.equal(document.querySelector(".user-name").textContent, "pilot");
    assert.equal(document.querySelector(".user-mail").textContent, "3 of 5 downloads left");
    rerender(<C.Sidebar {...p} view="premium" />);
    assert.ok(document.querySelector(".nav-premium").classList.contains("is-active"));
    rerender(<C.Sidebar {...p} session={{ ...p.session, premium: true, avatar: "https://img/a.png" }} />);
    assert.equal(document.querySelector(".nav-premium"), null);
    assert.equal(document.querySelector(".nav-member").textContent, "Premium Member");
    assert.equal(document.querySelector(".user-mail").textContent, "Premium");
    const img = document.querySelector(".user-avatar img");
    assert.equal(img.getAttribute("src"), "https://img/a.png");
    tl.fireEvent.error(img);
    assert.equal(document.querySelector(".user-avatar").textContent, "P");
  });
});

describe("RowMenu", () => {
  const items = (log) => [
    { label: "Open folder", onClick: () => log.push("folder") },
    { label: "Skip v2.0", onClick: () => log.push("skip"), blocked: "Not now" },
    { label: "Uninstall", onClick: () => log.push("uninstall"), danger: true },
  ];
  const place_button = (bottom) => {
    const button = document.querySelector(".row-menu-button");
    button.getBoundingClientRect = () => ({ top: bottom - 28, bottom, left: 0, right: 28, width: 28, height: 28, x: 0, y: bottom - 28 });
    return button;
  };

  test("without items it keeps the cell empty", () => {
    tl.render(<C.RowMenu label="More for X" items={[]} />);
    const cell = document.querySelector(".row-menu");
    assert.ok(cell);
    assert.equal(cell.children.length, 0);
  });

  test("opens below or above by the room left, and closes on a press outside or Escape", () => {
    const log = [];
    tl.render(<C.RowMenu label="More for Alpha" items={items(log)} />);
    const button = place_button(760 - 131); // three entries need 132 px
    assert.equal(button.getAttribute("aria-label"), "More for Alpha");
    assert.equal(button.title, "More");
    assert.equal(button.getAttribute("aria-haspopup"), "menu");
    tl.fireEvent.click(button);
    assert.ok(document.querySelector(".row-menu-list").classList.contains("is-up"));
    assert.equal(button.getAttribute("aria-expanded"), "true");
    tl.fireEvent.mouseDown(document.body);
    assert.equal(document.querySelector(".row-menu-list"), null);

    place_button(760 - 132);
    tl.fireEvent.click(button);
    assert.equal(document.querySelector(".row-menu-list").classList.contains("is-up"), false);
    tl.fireEvent.mouseDown(document.querySelector(".row-menu-item")); // inside: stays open
    assert.ok(document.querySelector(".row-menu-list"));
    tl.fireEvent.keyDown(document.activeElement, { key: "Escape" });
    assert.equal(document.querySelector(".row-menu-list"), null);
    assert.deepEqual(log, []);
  });

  test("keys: the focus goes into the menu, arrows move it round, Escape gives it back to the button", () => {
    const log = [];
    tl.render(<C.RowMenu label="More" items={items(log)} />);
    const button = place_button(100);
    const focused = () => document.activeElement?.textContent;
    button.focus();
    tl.fireEvent.keyDown(button, { key: "ArrowDown" });
    assert.equal(focused(), "Open folder", "opening puts the focus on the first entry");
    const steps = [
      ["ArrowDown", "Skip v2.0"],
      ["ArrowDown", "Uninstall"],
      ["ArrowDown", "Open folder"],
      ["ArrowUp", "Uninstall"],
      ["Home", "Open folder"],
      ["End", "Uninstall"],
      ["ArrowUp", "Skip v2.0"],
    ];
    for (const [key, entry] of steps) {
      tl.fireEvent.keyDown(document.activeElement, { key });
      assert.equal(focused(), entry, key);
    }
    // The blocked entry has the focus: its reason is its description, and choosing it does nothing.
    const why = document.getElementById(document.activeElement.getAttribute("aria-describedby"));
    assert.equal(why.textContent, "Not now");
    tl.fireEvent.click(document.activeElement);
    assert.deepEqual(log, []);
    tl.fireEvent.keyDown(document.activeElement, { key: "Escape" });
    assert.equal(document.querySelector(".row-menu-list"), null);
    assert.equal(document.activeElement, button);
    tl.fireEvent.keyDown(button, { key: "ArrowUp" });
    assert.equal(focused(), "Uninstall", "the up arrow opens it on the last entry");
    tl.fireEvent.keyDown(document.activeElement, { key: "Enter" });
    tl.fireEvent.click(document.activeElement);
    assert.deepEqual(log, ["uninstall"]);
    assert.equal(document.activeElement, button, "after a choice the focus is back on the button");
  });

  test("entries: blocked ones disabled with their text, danger marked; choosing one closes the menu and runs it", () => {
    const log = [];
    tl.render(<C.RowMenu label="More" items={items(log)} />);
    place_button(100);
    tl.fireEvent.click(document.querySelector(".row-menu-button"));
    const entries = tl.screen.getAllByRole("menuitem");
    assert.deepEqual(entries.map((e) => e.textContent), ["Open folder", "Skip v2.0", "Uninstall"]);
    assert.equal(entries[1].getAttribute("aria-disabled"), "true");
    assert.equal(entries[1].title, "Not now");
    assert.ok(entries[2].classList.contains("is-danger"));
    tl.fireEvent.click(entries[0]);
    assert.deepEqual(log, ["folder"]);
    assert.equal(document.querySelector(".row-menu-list"), null);
  });
});

describe("AddonRowItem", () => {
  const handlers = () => {
    const calls = [];
    return {
      calls,
      onUpdate: (row) => calls.push(["update", row.id]),
      onCancel: (row) => calls.push(["cancel", row.id]),
      onToggle: (row) => calls.push(["toggle", row.id]),
    };
  };
  const render_row = (fields, extra = {}) => {
    const h = handlers();
    const row = list_row(fields);
    tl.render(
      <ul>
        <C.AddonRowItem row={row} simulatorRunning={false} {...h} menu={[]} {...extra} />
      </ul>,
    );
    return { h, li: document.querySelector("li"), row };
  };

  test("an outdated row: classes, title, meta, versions, update button and switch", () => {
    const creator = { id: 3, name: "Nordic Sceneries", profileUrl: null, avatar: null, donation: [] };
    const { h, li } = render_row({
      status: "outdated",
      latest: "2.0",
      variant: "Winter",
      author: "Nordic Sceneries",
      creator,
      sizeLabel: "120 MB",
      category: "Aircraft",
      updateReason: "reupload",
    });
    assert.equal(li.className, "row row-outdated");
    assert.equal(li.querySelector(".thumb").className, "thumb thumb-aircraft");
    assert.equal(li.querySelector(".row-title").textContent, "Alpha FieldWinter");
    assert.equal(li.querySelector(".row-variant").textContent, "Winter");
    assert.equal(li.querySelector(".row-meta").textContent, "AircraftNNordic Sceneries120 MB");
    assert.equal(li.querySelector(".version-old").textContent, "v1.0");
    assert.equal(li.querySelector(".version-arrow").getAttribute("aria-label"), "to");
    assert.equal(li.querySelector(".version-new").textContent, "v2.0");
    const sub = li.querySelector(".version-sub");
    assert.equal(sub.textContent, "Same version, new files");
    assert.equal(sub.title, "The creator replaced the files without changing the version number.");
    tl.fireEvent.click(tl.screen.getByRole("button", { name: "Update" }));
    const toggle = tl.screen.getByRole("switch", { name: "Alpha Field switched on" });
    assert.equal(toggle.getAttribute("aria-checked"), "true");
    assert.equal(toggle.title, "Switch off: stays installed, but the simulator does not load it");
    tl.fireEvent.click(toggle);
    assert.deepEqual(h.calls, [["update", "site:1:0"], ["toggle", "site:1:0"]]);
  });

  test("a downloading row shows its progress and can be cancelled", () => {
    const { h, li } = render_row({ status: "downloading", latest: "2.0", progress: 37.4, doneBytes: 12e6, totalBytes: 250e6 });
    const bar = tl.screen.getByRole("progressbar", { name: "Progress of Alpha Field" });
    assert.equal(bar.getAttribute("aria-valuenow"), "37");
    assert.equal(li.querySelector(".progress-fill").style.width, "37%");
    assert.equal(li.querySelector(".progress-fill").classList.contains("is-installing"), false);
    assert.equal(li.querySelector(".state-busy").textContent, "37%");
    assert.equal(li.querySelector(".version-sub").textContent, "12 MB of 250 MB");
    tl.fireEvent.click(tl.screen.getByRole("button", { name: "Cancel" }));
    assert.deepEqual(h.calls, [["cancel", "site:1:0"]]);
    const toggle = tl.screen.getByRole("switch");
    assert.equal(toggle.disabled, true);
    assert.equal(toggle.title, "Wait until the update is done");
  });

  test("installing: green pulsing fill, no cancel", () => {
    const { li } = render_row({ status: "installing", latest: "2.0", progress: 100 });
    assert.ok(li.querySelector(".progress-fill").classList.contains("is-installing"));
    assert.equal(li.querySelector(".row-action").textContent, "Installing");
    assert.equal(tl.screen.queryByRole("button", { name: "Cancel" }), null);
  });

  test("a failed new row says nothing was installed and offers to try again", () => {
    const { h, li } = render_row({ status: "failed", folders: [], installed: "", latest: "2.0", error: "The download broke off." });
    // One of perhaps many failed rows: its error is text in the list, not an alert of its own.
    assert.equal(tl.screen.queryByRole("alert"), null);
    assert.equal(li.querySelector(".row-error").textContent, "The download broke off. Nothing was installed.");
    assert.equal(li.querySelector(".version-old"), null);
    assert.equal(li.querySelector(".version-sub").textContent, "Install failed");
    tl.fireEvent.click(tl.screen.getByRole("button", { name: "Try again" }));
    assert.deepEqual(h.calls, [["update", "site:1:0"]]);
    assert.equal(tl.screen.getByRole("switch").disabled, true);
  });

  test("a switched-off row in the storage folder", () => {
    const { li } = render_row({ enabled: false, location: "library" });
    assert.equal(li.className, "row row-current row-off");
    assert.equal(li.querySelector(".meta-off").textContent, "Switched off");
    assert.ok(li.querySelector(".row-meta").textContent.includes("In storage folder"));
    assert.equal(tl.screen.getByRole("switch").title, "Switch on");
    assert.equal(tl.screen.getByRole("switch").getAttribute("aria-checked"), "false");
  });

  test("a just updated row shows the green check", () => {
    const { li } = render_row({ justUpdated: true });
    assert.equal(li.querySelector(".state-ok").textContent, "Updated");
    assert.ok(li.querySelector(".state-ok svg"));
  });

  test("blocked switching shows the reason", () => {
    render_row({}, { toggleBlocked: "Wait until the add-ons are moved." });
    const toggle = tl.screen.getByRole("switch");
    assert.equal(toggle.disabled, true);
    assert.equal(toggle.title, "Wait until the add-ons are moved.");
  });

  test("unrecognized rows: Which file? or Not managed", () => {
    const calls = [];
    render_row({ status: "unmanaged", fileId: null, folders: ["pkg-x"] }, { onIdentify: (r) => calls.push(r.id) });
    tl.fireEvent.click(tl.screen.getByRole("button", { name: "Which file?" }));
    assert.deepEqual(calls, ["site:1:0"]);
    tl.cleanup();
    const { li } = render_row({ status: "unmanaged", fileId: null, folders: ["pkg-x"] });
    assert.equal(li.querySelector(".row-action").textContent, "Not managed");
    assert.equal(li.querySelector(".version-sub").textContent, "pkg-x");
  });

  test("the row menu is labelled with the title", () => {
    render_row({}, { menu: [{ label: "Open folder", onClick: () => {} }] });
    assert.ok(tl.screen.getByRole("button", { name: "More for Alpha Field" }));
  });
});

describe("creator widgets", () => {
  const creator = (fields = {}) => ({
    id: 9,
    name: "orbit works",
    profileUrl: "https://skyloft.example/u/orbit",
    avatar: null,
    cover: null,
    proCreator: false,
    donation: [
      { provider: "paypal", label: "PayPal", url: "https://paypal.example/orbit" },
      { provider: "patreon", label: "Patreon", url: "https://patreon.example/orbit" },
    ],
    ...fields,
  });

  test("avatar: image, or the initial when none or broken", () => {
    const { rerender } = tl.render(<C.CreatorAvatar creator={creator()} class="creator-avatar" />);
    const tile = document.querySelector(".creator-avatar");
    assert.equal(tile.textContent, "O");
    assert.equal(tile.getAttribute("aria-hidden"), "true");
    rerender(<C.CreatorAvatar creator={creator({ avatar: "https://img/o.png" })} class="creator-avatar" />);
    const img = document.querySelector(".creator-avatar img");
    assert.equal(img.getAttribute("loading"), "lazy");
    tl.fireEvent.error(img);
    assert.equal(document.querySelector(".creator-avatar").textContent, "O");
  });

  test("pictures load when near the view and decode off the frame that first shows their box", () => {
    const cases = [
      // [what, element, the picture's selector]
      ["an avatar", <C.CreatorAvatar creator={creator({ avatar: "https://img/o.png" })} class="byline-avatar" />, ".byline-avatar img"],
      ["a cover", <C.LazyImage src="https://img/cover.png" class="creator-tile-image" />, "img.creator-tile-image"],
    ];
    for (const [what, element, selector] of cases) {
      tl.render(element);
      const img = document.querySelector(selector);
      assert.deepEqual([img.getAttribute("loading"), img.getAttribute("decoding")], ["lazy", "async"], what);
      tl.cleanup();
    }
  });

  test("donation buttons open their links; a failure is ignored", async () => {
    const fake = install_fake_shell();
    tl.render(<C.DonationButtons creator={creator()} />);
    const buttons = [...document.querySelectorAll(".btn-donate")];
    assert.deepEqual(buttons.map((b) => [b.textContent, b.title]), [["PayPal", "https://paypal.example/orbit"], ["Patreon", "https://patreon.example/orbit"]]);
    assert.ok(buttons[0].querySelector(".heart"));
    tl.fireEvent.click(buttons[1]);
    fake.opener.openUrl = () => Promise.reject(new Error("no browser"));
    tl.fireEvent.click(buttons[0]);
    await settle();
    assert.deepEqual(fake.ops, [["opener.openUrl", "https://patreon.example/orbit"]]);
  });

  test("byline with and without a creator", async () => {
    const fake = install_fake_shell();
    const { rerender } = tl.render(<C.Byline creator={null} name="someone" />);
    assert.equal(document.querySelector(".byline").textContent, "by someone");
    rerender(<C.Byline creator={creator()} name="orbit works" />);
    const link = tl.screen.getByRole("button", { name: "orbit works" });
    assert.equal(link.title, "Open the profile on Skyloft");
    tl.fireEvent.click(link);
    await settle();
    assert.deepEqual(fake.ops, [["opener.openUrl", "https://skyloft.example/u/orbit"]]);
    rerender(<C.Byline creator={creator({ profileUrl: null })} name="orbit works" />);
    assert.equal(tl.screen.queryByRole("button"), null);
    assert.equal(document.querySelector(".byline").textContent, "Oorbit works");
  });

  test("creator card: name, pro pill, hint and donations", () => {
    const { rerender } = tl.render(<C.CreatorCard creator={creator({ proCreator: true })} />);
    const card = document.querySelector(".creator");
    assert.equal(card.classList.contains("has-cover"), false);
    assert.equal(tl.screen.getByRole("button", { name: "orbit works" }).title, "Open the profile on Skyloft");
    assert.equal(document.querySelector(".creator-pro").textContent, "Pro Creator");
    assert.equal(document.querySelector(".creator-pro").title, "Professional Creator on Skyloft");
    assert.equal(document.querySelector(".creator-hint").textContent, "Shares this for free. Say thanks with a donation:");
    assert.equal(document.querySelectorAll(".btn-donate").length, 2);
    rerender(<C.CreatorCard creator={creator({ donation: [], profileUrl: null })} />);
    assert.equal(document.querySelector(".creator-hint").textContent, "Creator on Skyloft");
    assert.equal(document.querySelector(".creator-pro"), null);
    assert.equal(tl.screen.queryByRole("button"), null);
  });
});

test("creator card: a cover is drawn once it loaded, a failed one leaves the plain layout", async () => {
  const made = [];
  const create = document.createElement.bind(document);
  document.createElement = (name, ...rest) => {
    const element = create(name, ...rest);
    if (name === "img") made.push(element);
    return element;
  };
  try {
    const person = { id: 1, name: "x", cover: "https://img/cover.jpg", donation: [] };
    const { rerender } = tl.render(<C.CreatorCard creator={person} />);
    assert.equal(document.querySelector(".creator").classList.contains("has-cover"), false);
    const probe = made.find((i) => i.getAttribute("src") === "https://img/cover.jpg");
    await tl.act(() => probe.onload());
    assert.ok(document.querySelector(".creator.has-cover"));
    assert.match(document.querySelector(".creator").style.backgroundImage, /cover\.jpg/);

    rerender(<C.CreatorCard creator={{ ...person, cover: "https://img/broken.jpg" }} />);
    const broken = made.find((i) => i.getAttribute("src") === "https://img/broken.jpg");
    await tl.act(() => broken.onerror());
    assert.equal(document.querySelector(".creator").classList.contains("has-cover"), false);
  } finally {
    document.createElement = create;
  }
});

describe("ThanksStack", () => {
  const card = (id, titles, fresh = true) => ({
    creator: { id, name: `Creator ${id}`, avatar: null, donation: [{ provider: "paypal", label: "PayPal", url: `https://p/${id}` }] },
    titles,
    fresh,
  });

  test("nothing without cards", () => {
    tl.render(<C.ThanksStack items={[]} onDismiss={() => {}} />);
    assert.equal(document.querySelector(".thanks-stack"), null);
  });

  test("the newest three; dismissing one brings the fourth into view", () => {
    let items = [card(1, ["A"]), card(2, ["B", "C"], false), card(3, ["D"]), card(4, ["E"])];
    const dismissed = [];
    const onDismiss = (creator) => {
      dismissed.push(creator.id);
      items = items.filter((c) => c.creator.id !== creator.id);
    };
    const { rerender } = tl.render(<C.ThanksStack items={items} onDismiss={onDismiss} />);
    const whats = () => [...document.querySelectorAll(".thanks-what")].map((w) => w.textContent);
    assert.deepEqual(whats(), ["A", "2 add-ons by Creator 2", "D"]);
    assert.equal(document.querySelectorAll(".thanks-what")[1].title, "B\nC");
    assert.deepEqual([...document.querySelectorAll(".thanks-ask")].map((w) => w.textContent), [
      "Installed. Say thanks to Creator 1:",
      "Updated. Say thanks to Creator 2:",
      "Installed. Say thanks to Creator 3:",
    ]);
    tl.fireEvent.click(tl.screen.getAllByRole("button", { name: "Dismiss" })[1]);
    rerender(<C.ThanksStack items={items} onDismiss={onDismiss} />);
    assert.deepEqual(dismissed, [2]);
    assert.deepEqual(whats(), ["A", "D", "E"]);
  });

  test("while cards show, the page keeps their height as room below its last row", () => {
    const room = () => document.documentElement.style.getPropertyValue(C.ROOM_PROPERTY);
    const { rerender } = tl.render(<C.ThanksStack items={[card(1, ["A"])]} onDismiss={() => {}} />);
    const stack = document.querySelector(".thanks-stack");
    stack.getBoundingClientRect = () => ({ top: 0, bottom: 118.2, left: 0, right: 380, width: 380, height: 118.2, x: 0, y: 0 });
    rerender(<C.ThanksStack items={[card(1, ["A"]), card(2, ["B"])]} onDismiss={() => {}} />);
    assert.equal(room(), "159px", "the cards' height and the gaps around them");
    rerender(<C.ThanksStack items={[]} onDismiss={() => {}} />);
    assert.equal(room(), "", "no room once the cards are gone");
  });

  test("cards are keyed by the creator's id, else by name", () => {
    assert.equal(C.thanks_key({ id: 5, name: "x" }), "id:5");
    assert.equal(C.thanks_key({ id: null, name: "x" }), "name:x");
  });
});

test("Horizon: calm or glowing", () => {
  const { rerender } = tl.render(<C.Horizon />);
  assert.equal(document.querySelector(".horizon").className, "horizon");
  rerender(<C.Horizon calm />);
  assert.equal(document.querySelector(".horizon").className, "horizon horizon-calm");
  assert.ok(document.querySelector(".horizon-glow") && document.querySelector(".horizon-earth"));
});
