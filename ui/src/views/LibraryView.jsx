// Library: the files of the user's Skyloft downloads that are not on this PC,
// ready to install, and those the Manager cannot install.
import { useMemo, useState } from "preact/hooks";
import { use_app } from "../app/context.js";
import { sim_short_name, candidate_row, item_name } from "../rules.js";
import { TabList, TabPanel } from "../components/Tabs.jsx";
import { RefreshButton } from "../components/RefreshButton.jsx";
import { RowMenu } from "../components/RowMenu.jsx";
import { WindowedList } from "../components/WindowedList.jsx";
import { Byline } from "../components/Byline.jsx";
import { library_lists, library_intro, library_empty_text, entry_facts } from "./library_rules.js";
import { site_page_link } from "./site_links.js";
import { open_quietly } from "./open_quietly.js";
import { use_site_origin } from "./use_site_origin.js";
import { remember_last } from "../app/derive.js";
import { UnreadFolders } from "./UnreadFolders.jsx";

// Thousands of downloads: the intro's count is worked out again only when the candidates
// change (once per sync answer), not at each showing of the Library.
const intro_of = remember_last(library_intro);

const latest_of = (entry, item) => item.latestVersion ?? entry.latestVersion ?? null;

/** The install button of one file: "Switch to this" when it replaces an installed variant. */
export function LibraryFileButton({ file, onClick }) {
  return (
    <button
      type="button"
      class="btn btn-primary"
      title={file.kind === "unchecked" ? "Skyloft has not checked what is in this file" : undefined}
      onClick={onClick}
    >
      {file.replaces ? "Switch to this" : "Install"}
    </button>
  );
}

export function LibraryEntry({ candidate, link, onInstall, onRemove, onOpen, place = {} }) {
  const { entry, installable, others, partlyInstalled } = candidate;
  const { single, reason, listed } = entry_facts(candidate);
  const single_latest = single ? latest_of(entry, single.item) : null;
  const menu = [];
  if (link && !reason) menu.push({ label: "Open page on Skyloft", onClick: () => onOpen(link) });
  if (!entry.isPayware && !partlyInstalled) {
    menu.push({ label: "Remove from my downloads", danger: true, onClick: () => onRemove(entry) });
  }
  return (
    <li class="library-entry" {...place}>
      <div class="row row-library">
        <div class="row-main">
          <div class="row-title">{entry.title}</div>
          <div class="row-meta">
            {entry.category && <span>{entry.category}</span>}
            {entry.author && <Byline creator={entry.author} name={entry.author.name} />}
            {single?.item.size && <span>{single.item.size}</span>}
            {single_latest && <span>v{single_latest}</span>}
            {single?.kind === "unchecked" && <span>Content not checked</span>}
            {partlyInstalled && <span>Partly installed</span>}
            {reason && entry.latestVersion && !listed && <span>Latest: v{entry.latestVersion}</span>}
            {listed && (
              <span
                class="meta-site-update"
                title="Skyloft lists this under your updates: a newer version was published since your last download."
              >
                Newer on Skyloft
                {entry.version && entry.latestVersion ? `: v${entry.version} → v${entry.latestVersion}` : ""}
              </span>
            )}
            {reason && <span class="meta-off">{reason}</span>}
          </div>
        </div>
        <div class="profile-actions">
          {single && <LibraryFileButton file={single} onClick={() => onInstall(entry, single.item)} />}
          {reason && link && (
            <button type="button" class="btn btn-quiet" onClick={() => onOpen(link)}>
              Open page
            </button>
          )}
          <RowMenu label={`More for ${entry.title}`} items={menu} />
        </div>
      </div>
      {!single && installable.length > 0 && (
        <ul class="library-files">
          {installable.map((file) => {
            const latest = latest_of(entry, file.item);
            return (
              <li key={file.item.itemId}>
                <span class="library-file-text">
                  <span class="library-file-name">{item_name(entry, file.item)}</span>
                  {file.item.size && <span>{file.item.size}</span>}
                  {latest && <span>v{latest}</span>}
                  {file.kind === "unchecked" && <span>Content not checked</span>}
                  {file.replaces && <span>Replaces the installed {file.replaces}</span>}
                </span>
                <LibraryFileButton file={file} onClick={() => onInstall(entry, file.item)} />
              </li>
            );
          })}
        </ul>
      )}
      {!reason && others.length > 0 && (
        <p class="library-others">
          Also on the add-on's page, not installed by the app: {others.map((f) => item_name(entry, f.item)).join(", ")}
        </p>
      )}
    </li>
  );
}

export function LibraryView() {
  const ctl = use_app();
  const [search, set_search] = useState("");
  const [tab, set_tab] = useState("ready");
  const origin = use_site_origin();
  const sim_name = sim_short_name(ctl.active_sim);
  const candidates = ctl.candidates ?? [];
  // Thousands of downloads: the lists are worked out again only when one of these changes.
  const lists = useMemo(() => library_lists(ctl.library_kinds, search, tab), [ctl.library_kinds, search, tab]);
  const empty = library_empty_text({
    sim_name,
    total: candidates.length,
    shown: lists.shown.length,
    words: lists.words,
    matching: lists.matching,
    search,
    library_unknown: !!ctl.library_unknown,
  });
  const install = (entry, item) => ctl.open_confirm([candidate_row(entry, item)]);
  const open = (link) => open_quietly(ctl, link);
  // Until the folders are read, what is not on this PC is not known (there are no candidates
  // then): why, and nothing to install.
  // What the chosen kind shows: its explanation, its entries, or why there are none.
  const shown = !ctl.folders_read ? (
    <UnreadFolders ctl={ctl} />
  ) : (
    <>
      {lists.by_hand_shown && (
        <p class="page-intro">
          Programs, tools and other downloads that do not go into the Community folder, and payware. The Manager
          cannot install or update these; get them from their page on Skyloft.
        </p>
      )}
      {lists.shown.length > 0 && (
        <WindowedList
          class={lists.by_hand_shown ? "rows library-by-hand" : "rows"}
          kind={lists.by_hand_shown ? "library-by-hand" : "library"}
          name={lists.by_hand_shown ? "library-by-hand" : "library"}
          items={lists.shown}
          render={(c, place) => (
            <LibraryEntry
              key={c.entry.fileId}
              place={place}
              candidate={c}
              link={site_page_link(c.entry.link, origin)}
              onInstall={install}
              onRemove={(entry) => ctl.open_uninstall(entry)}
              onOpen={open}
            />
          )}
        />
      )}
      {empty && <p class="empty">{empty}</p>}
    </>
  );
  return (
    <div class="library">
      <h1 class="page-title">
        Library <RefreshButton />
      </h1>
      <p class="page-intro">{intro_of(sim_name, candidates)}</p>
      {candidates.length > 8 && (
        <input
          class="search"
          type="search"
          placeholder="Search title, author or category"
          aria-label="Search library"
          value={search}
          onInput={(e) => set_search(e.currentTarget.value)}
        />
      )}
      {lists.both && (
        <TabList
          group="library-kind"
          label="Kind of download"
          tabs={[
            { id: "ready", label: <>Ready to install <span class="pill-count">{lists.ready.length}</span></> },
            { id: "byHand", label: <>Installed by hand <span class="pill-count">{lists.by_hand.length}</span></> },
          ]}
          selected={lists.by_hand_shown ? "byHand" : "ready"}
          onSelect={set_tab}
        />
      )}
      {lists.both ? (
        <TabPanel group="library-kind" selected={lists.by_hand_shown ? "byHand" : "ready"}>
          {shown}
        </TabPanel>
      ) : (
        shown
      )}
    </div>
  );
}
