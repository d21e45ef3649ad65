// @ts-check
// The questions and answers of the FAQ view, written once here, and their
// search: every word must occur (as part of a word too) in the question or
// its answer; link labels and group titles are not searched.

/**
 * @typedef {Object} FaqEntry
 * @property {string} q                            the question
 * @property {string[]} a                          the answer's paragraphs
 * @property {{label: string, view: string}} [go]  a link into another view
 */
/** @typedef {{title: string, entries: FaqEntry[]}} FaqGroup */

const SETTINGS = { label: "Open settings", view: "settings" };
const PREMIUM = { label: "Free and Premium compared", view: "premium" };

/** @type {readonly FaqGroup[]} */
export const FAQ = Object.freeze([
  {
    title: "Updates and versions",
    entries: [
      {
        q: "Why does the Manager show other updates than the website?",
        a: [
          "The website compares the newest version with the one you last downloaded. The Manager compares it with what is actually in your folders.",
          "An update you downloaded on the website but never put into the Community folder makes the website say up to date, while the Manager still shows the update. About your PC, the Manager is right.",
        ],
      },
      {
        q: "An update is offered although the version number is the same. Why?",
        a: [
          "The creator replaced the files without changing the version number. The Manager notices that the files on Skyloft are no longer the ones you installed and marks the update with “Same version, new files”.",
          "After the update the version number stays the same: the files are new, the number is not.",
        ],
      },
      {
        q: "I just updated an add-on and it is still listed under Updates.",
        a: [
          "Press the round arrow next to the page title to check again. If the creator uploaded yet another version in the meantime, the list can be a few minutes behind.",
          "If it keeps coming back, open the log folder in the settings and send us the file: it records which version the list named and which one the download delivered.",
        ],
        go: SETTINGS,
      },
      {
        q: "What does “Skip this update” do?",
        a: [
          "The Manager and the website stop offering this one version; nothing on your PC changes. As soon as the creator publishes a newer version, the add-on is under Updates again.",
          "You can take a skip back in the add-on's menu under Up to date.",
        ],
      },
      {
        q: "How does the Manager know which version I have?",
        a: [
          "For everything it installed itself, the Manager keeps a note.",
          "Add-ons you copied in by hand are compared with the files on Skyloft. When they match a version from your downloads, the add-on is recognised; when they match nothing, it is marked “Installed by hand, files differ”. It is then probably older, or you changed it.",
        ],
      },
    ],
  },
  {
    title: "The pages",
    entries: [
      {
        q: "What is the difference between Updates, Up to date, Unrecognized and Library?",
        a: [
          "Updates: on this PC, and Skyloft has newer files. Up to date: on this PC and current.",
          "Unrecognized: folders in your Community folder that match nothing in your Skyloft downloads, for example add-ons from other sites. You can still switch them on and off and use them in profiles.",
          "Library: downloaded on Skyloft at some point, but not on this PC. You install them from there with one click.",
        ],
      },
      {
        q: "I copied an add-on into the Community folder by hand. Where is it?",
        a: [
          "While its window is open, the Manager reads the folders again every few seconds, so the add-on turns up by itself; the round arrow next to the page title reads them at once.",
          "An add-on from Skyloft that is in your downloads is under Updates or Up to date, any other under Unrecognized.",
        ],
      },
      {
        q: "Why can some add-ons in my Library not be installed by the Manager?",
        a: [
          "The Manager installs add-ons that come as an archive with a ready package folder. Add-ons with their own installer, liveries that need a converter, or files in an unusual format are installed the way their creator describes; “Open page” leads you there.",
        ],
        go: { label: "Open Library", view: "library" },
      },
      {
        q: "A purchase from the store is missing on the Store page.",
        a: [
          "The Store page lists the purchases the Manager can install, and only those for the simulator selected at the top left; switching the simulator shows the others.",
          "Purchases that need their own installer are on your account page on Skyloft.",
        ],
        go: { label: "Open Store", view: "store" },
      },
      {
        q: "A store purchase says “differs from the store's current files”. Did something break?",
        a: [
          "No. The files in the folder are not the ones the store delivers now, which almost always means a newer version is out. It also happens when you changed files in that folder.",
          "“Update” replaces the folder with the current files.",
        ],
      },
    ],
  },
  {
    title: "Downloads and limits",
    entries: [
      {
        q: "What counts against my daily downloads?",
        a: [
          "With a free account, every add-on file the Manager downloads from Skyloft counts: first installs, updates and reinstalls alike. How many are left today is shown at the bottom left.",
          "Store purchases never count, and Premium members have no daily limit.",
        ],
        go: PREMIUM,
      },
      {
        q: "My downloads for today are used up. What now?",
        a: [
          "The Manager tells you when downloads are free again. Until then everything else keeps working: switching add-ons on and off, profiles, and installing store purchases.",
          "Premium removes the limit.",
        ],
        go: PREMIUM,
      },
      {
        q: "Why does nothing install while the simulator is running?",
        a: [
          "Microsoft Flight Simulator reads the Community folder only when it starts and keeps files open while it runs; changing add-ons underneath it leads to broken installs.",
          "Whatever is queued waits and starts by itself when the simulator is closed.",
        ],
      },
      {
        q: "A download stopped halfway. Do I have to start over?",
        a: [
          "No. When the connection drops, the Manager tries again by itself and continues where it stopped. Only when that fails several times does the add-on show an error, and the installed version stays untouched.",
        ],
      },
    ],
  },
  {
    title: "Your folders and files",
    entries: [
      {
        q: "What happens when I switch an add-on off?",
        a: [
          "Its folder is moved out of the Community folder into a folder right next to it, so the simulator no longer loads it. Nothing is deleted or downloaded again; switching it on moves it back.",
          "Restart the simulator to see the change.",
        ],
      },
      {
        q: "Does “Uninstall” also remove the add-on from my Skyloft downloads?",
        a: [
          "Only when you tick that option in the dialog. Without it, the files are deleted from this PC and the add-on moves to your Library, ready to install again.",
        ],
      },
      {
        q: "Does the Manager change add-ons from the in-game Marketplace or from other sources?",
        a: [
          "No. It never touches the Official folder or Marketplace content.",
          "Add-ons from other sites in the Community folder are listed under Unrecognized. The Manager moves them only when you switch them off or on, and deletes them only when you choose Uninstall.",
        ],
      },
      {
        q: "The disk with my Community folder is full. Can add-ons live on another drive?",
        a: [
          "Yes: choose a storage folder in the settings. The Manager then keeps the files there and places a link in the Community folder, which the simulator follows.",
          "You can move add-ons there and back at any time.",
        ],
        go: SETTINGS,
      },
      {
        q: "What are profiles for?",
        a: [
          "A profile remembers which add-ons are switched on, for example one for airliners and one for bush flying. One click changes between them instead of switching dozens of add-ons by hand.",
          "Fewer active add-ons also mean shorter loading times.",
        ],
        go: { label: "Open Profiles", view: "profiles" },
      },
      {
        q: "I use MSFS 2020 and MSFS 2024. Are add-ons shared?",
        a: [
          "No. Each simulator has its own Community folder, and the Manager keeps them apart; the switch at the top left chooses which one is shown.",
          "An add-on you want in both has to be installed in both.",
        ],
      },
    ],
  },
  {
    title: "The app and your account",
    entries: [
      {
        q: "Does the Manager know my Skyloft password?",
        a: [
          "No. You sign in on Skyloft in your browser and approve the connection there. The Manager only receives an access key, which your system keyring keeps. Signing out deletes it.",
        ],
      },
      {
        q: "I closed the window, but the Manager is still running.",
        a: [
          "With “Keep running in the background” switched on, closing the window sends the Manager to the system tray, where it keeps looking for updates.",
          "To quit, right-click its icon in the tray and choose Quit, or switch the option off in the settings.",
        ],
        go: SETTINGS,
      },
      {
        q: "Does the Manager install updates without asking?",
        a: [
          "Only when you switch that on in the settings; by default it reports new updates and you decide.",
          "Updates of the Manager itself are offered inside the app and installed when you confirm.",
        ],
        go: SETTINGS,
      },
      {
        q: "Something went wrong. What should I send you?",
        a: [
          "Open the log folder in the settings and send “manager.log” with a short description of what you did.",
          "The log contains file and folder names and error messages, but neither your password nor the access key.",
        ],
        go: SETTINGS,
      },
    ],
  },
]);

/** The search words: the text lower-cased and split at white space. */
export function search_words(text) {
  return String(text ?? "")
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== "");
}

/** Whether every word occurs in the entry's question or answer. */
export function entry_matches(entry, words) {
  const haystack = (entry.q + " " + entry.a.join(" ")).toLowerCase();
  return words.every((w) => haystack.includes(w));
}

/**
 * The groups to show for a search, each with its matching entries in table
 * order; groups without a match are left out.
 * @param {string} search
 * @param {readonly FaqGroup[]} [groups]
 * @returns {FaqGroup[]}
 */
export function faq_results(search, groups = FAQ) {
  const words = search_words(search);
  return groups
    .map((g) => ({ title: g.title, entries: g.entries.filter((e) => entry_matches(e, words)) }))
    .filter((g) => g.entries.length > 0);
}

/** The line shown when no answer matches. */
export const no_answer_text = (search) => `No answer mentions “${search}”. Try another word.`;

/**
 * Whether an entry is open: every shown entry while searching, otherwise only
 * the one opened by a click (remembered by its question).
 */
export function is_open(entry, search, open_question) {
  return search_words(search).length > 0 || entry.q === open_question;
}

/** The open question after a click on a question: opens it, or closes it when it was open. */
export const toggle_question = (open_question, q) => (open_question === q ? null : q);
