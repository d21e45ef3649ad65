// The packages the application is built from, with their licence texts, read
// from the embedded "/licenses.json".
import { useEffect, useState } from "preact/hooks";
import { Modal, LAYERS } from "./Modal.jsx";
import { open_url } from "../../ipc.js";
import { search_words, package_passes, package_key, licenses_count_sentence } from "../settings_rules.js";

const UNRAR_CREDIT =
  " RAR archives are unpacked with the UnRAR library by Alexander Roshal (RARLAB), through the libunrar package.";

/** Loads the licences file: the parsed object, or throws for a bad status or body. */
export async function load_licenses(fetcher = globalThis.fetch) {
  const response = await fetcher("/licenses.json");
  if (!response.ok) throw new Error(`status ${response.status}`);
  const file = await response.json();
  if (!file || !Array.isArray(file.packages) || !Array.isArray(file.texts)) throw new Error("not a licences file");
  return file;
}

/**
 * @param {{onClose: () => void, load?: () => Promise<any>}} props
 *   load: how the file is read (tests give their own)
 */
export function LicensesDialog({ onClose, load = load_licenses }) {
  const [file, set_file] = useState(/** @type {any} */ ({ loading: true }));
  const [search, set_search] = useState("");
  const [expanded, set_expanded] = useState(/** @type {string|null} */ (null));
  const title_id = "licenses-title";

  useEffect(() => {
    let open = true;
    Promise.resolve()
      .then(() => load())
      .then(
        (data) => open && set_file({ data }),
        () => open && set_file({ failed: true }),
      );
    return () => {
      open = false;
    };
  }, []);

  const data = file.data;
  const words = search_words(search);
  const shown = data ? data.packages.filter((p) => package_passes(p, words)) : [];

  return (
    <Modal layer={LAYERS.licenses} labelledby={title_id} wide onCancel={onClose}>
        <div class="modal-head">
          <h2 id={title_id}>Licenses</h2>
          <p>
            Skyloft Manager is built with open-source software.
            {data ? licenses_count_sentence(data.packages.length) + UNRAR_CREDIT : ""}
          </p>
          <input
            class="search licenses-search"
            type="search"
            placeholder="Search name or licence"
            aria-label="Search name or licence"
            value={search}
            onInput={(e) => set_search(e.currentTarget.value)}
          />
        </div>
        <div class="modal-body">
          {file.loading && <p class="empty">Loading…</p>}
          {file.failed && <p class="empty">The list could not be loaded.</p>}
          {data && shown.length === 0 && <p class="empty">Nothing matches "{search}".</p>}
          {shown.length > 0 && (
            <ul class="licenses">
              {shown.map((pkg) => {
                const key = package_key(pkg);
                const open = expanded === key;
                return (
                  <li key={key}>
                    <button
                      class="license-row"
                      aria-expanded={open ? "true" : "false"}
                      onClick={() => set_expanded(open ? null : key)}
                    >
                      <span>
                        {pkg.name} <span class="license-version">{pkg.version}</span>
                      </span>
                      <span class="license-kind">{pkg.license}</span>
                    </button>
                    {open && (
                      <div class="license-detail">
                        <button class="link-button" onClick={() => open_url(pkg.url).catch(() => {}) /* the page just does not open */}>
                          {pkg.url}
                        </button>
                        {pkg.texts.length === 0 && (
                          <p>{`The package comes without a licence file. Its licence is ${pkg.license}; the full text is on its page.`}</p>
                        )}
                        {pkg.texts.map((index, n) => (
                          <pre key={n}>{data.texts[index]}</pre>
                        ))}
                      </div>
                    )}
                  </li>
                );
              })}
            </ul>
          )}
        </div>
        <div class="modal-foot">
          <span class="modal-note" />
          <button class="btn" onClick={onClose}>
            Close
          </button>
        </div>
    </Modal>
  );
}
