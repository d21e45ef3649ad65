// The install confirmation: what changed since the installed versions, the
// day's free downloads, and the button that queues the rows.
import { Fragment } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { use_app } from "../../app/context.js";
import { fetch_addon, site_origin, to_command_error } from "../../ipc.js";
import { sim_long_name } from "../../rules.js";
import { format_date } from "../../format.js";
import { PROMOTION, active_promotion } from "../../app/premium.js";
import { CreatorCard } from "../../components/CreatorCard.jsx";
import { Modal, LAYERS } from "./Modal.jsx";
import {
  limit_reached,
  quota_note,
  confirm_terms,
  confirm_head,
  confirm_main_button,
  unchecked_warning,
  group_by_creator,
  changelog_section,
  premium_sentence,
} from "./decisions.js";

/**
 * Shown while the confirm list is set; rebuilt from nothing each time it opens.
 * @param {{promotion?: import("../../app/premium.js").Promotion|null}} props
 */
export function ConfirmDialog({ promotion = PROMOTION } = {}) {
  const ctl = use_app();
  const rows = ctl.confirm_rows;
  if (!rows || rows.length === 0) return null;
  return <ConfirmPanel rows={rows} promotion={active_promotion(Date.now(), promotion)} />;
}

function ConfirmPanel({ rows, promotion }) {
  const ctl = use_app();
  const main = useRef(null);
  // site file id -> list of entries, or "failed"; absent while loading.
  const [logs, set_logs] = useState(() => ({}));

  useEffect(() => {
    let open = true;
    for (const id of new Set(rows.map((r) => r.fileId).filter((id) => id !== null && id !== undefined))) {
      fetch_addon(id).then(
        (list) => open && set_logs((m) => ({ ...m, [id]: Array.isArray(list) ? list : [] })),
        (error) => {
          if (!open) return;
          ctl.check_unauthorized?.(to_command_error(error));
          set_logs((m) => ({ ...m, [id]: "failed" }));
        },
      );
    }
    return () => {
      open = false;
    };
  }, []);

  const premium = !!ctl.session?.premium;
  const quota = ctl.session?.downloadQuota ?? null;
  const running_sim = ctl.sim_running ? sim_long_name(ctl.active_sim) : null;
  const reached = limit_reached(premium, quota);
  const note = quota_note({ premium, quota, running_sim, count: rows.length });
  const { single, verb } = confirm_terms(rows);
  const head = confirm_head(rows);
  const button = confirm_main_button({ reached, single, sim_running: !!running_sim, verb });
  const warning = unchecked_warning(rows);

  const cancel = () => ctl.close_confirm();
  const confirm = () => {
    ctl.queue_rows(rows);
    ctl.close_confirm();
  };
  const premium_view = () => {
    ctl.close_confirm();
    ctl.set_view("premium");
  };
  // A page that cannot be opened is ignored; the dialog closes either way.
  const open_page = () => {
    const link = rows[0].link;
    (link ? Promise.resolve(link) : site_origin()).then((url) => ctl.open_url(url)).catch(() => {}); // see above
    cancel();
  };
  const run_main = { open: open_page, premium: premium_view, confirm }[button.action];
  const it = single ? "it" : "them";

  return (
    <Modal layer={LAYERS.confirm} labelledby="modal-title" onCancel={cancel} focus={main}>
      <div class="modal-head">
        <h2 id="modal-title">{head.heading}</h2>
        <p>{head.line}</p>
      </div>
      <div class="modal-body">
        {/* Sections stay siblings across groups, so the stylesheet separates them. */}
        {group_by_creator(rows).map((group) => (
          <Fragment key={group.key}>
            {group.creator && <CreatorCard creator={group.creator} />}
            {group.rows.map((row) => (
              <ChangelogSection key={row.id} row={row} loaded={logs[row.fileId]} single={single} verb={verb} />
            ))}
          </Fragment>
        ))}
      </div>
      {warning && <div class="modal-warning">{warning}</div>}
      {reached && (
        <div class="modal-limit" role="status">
          <p>
            <b>{note}</b>
            {` You can still download ${it} manually from Skyloft and copy ${it} into your Community folder. The Manager picks ${it} up from there.`}{" "}
            <button
              type="button"
              class="link-button"
              title="Works for add-ons you already downloaded in the last 24 hours; those do not count again"
              onClick={confirm}
            >
              Try here anyway
            </button>
          </p>
          <p class="modal-limit-premium">
            <span aria-hidden="true">★</span>
            {premium_sentence(promotion)}
            {single && (
              <>
                {" "}
                <button type="button" class="link-button" onClick={premium_view}>
                  See what Premium includes
                </button>
              </>
            )}
          </p>
        </div>
      )}
      <div class="modal-foot">
        <div class="modal-note">{reached ? null : note}</div>
        <button type="button" class="btn" onClick={cancel}>
          Cancel
        </button>
        <button
          type="button"
          ref={main}
          class={button.style === "gold" ? "btn btn-gold" : "btn btn-primary"}
          title={button.title}
          onClick={run_main}
        >
          {button.label}
        </button>
      </div>
    </Modal>
  );
}

function ChangelogSection({ row, loaded, single, verb }) {
  const { entries, first_is_latest, has_head } = changelog_section(row, loaded, single);
  return (
    <section class="changelog">
      {has_head && (
        <div class="changelog-head">
          {!single && (
            <h3>
              {row.title}
              {row.variant && <span class="row-variant">{row.variant}</span>}
            </h3>
          )}
          {single && row.variant && <span class="changelog-variant">{row.variant}</span>}
          {!first_is_latest && (
            <span class="changelog-versions">
              {row.installed ? `v${row.installed} to ` : ""}
              <b>{`v${row.latest}`}</b>
            </span>
          )}
          {!first_is_latest && row.sizeLabel && <span class="changelog-size">{row.sizeLabel}</span>}
        </div>
      )}
      {loaded === undefined && <p class="changelog-empty">Loading changes…</p>}
      {loaded === "failed" && (
        <p class="changelog-empty">{`The changes could not be loaded. You can still ${verb.toLowerCase()}.`}</p>
      )}
      {Array.isArray(loaded) && entries.length === 0 && (
        <p class="changelog-empty">The author left no notes for this version.</p>
      )}
      {entries.map((entry, i) => {
        const first = i === 0;
        return (
          <div key={`${entry.version}:${i}`} class={first && !has_head ? "changelog-entry is-first" : "changelog-entry"}>
            <div class="changelog-version">
              {first && first_is_latest ? <b>{`v${entry.version}`}</b> : `v${entry.version}`}
              <span class="changelog-date">{format_date(entry.date)}</span>
              {first && first_is_latest && row.sizeLabel && <span class="changelog-size">{row.sizeLabel}</span>}
            </div>
            {/* The site's text, shown as text: never read as markup. */}
            <div class="changelog-text">{entry.content}</div>
          </div>
        );
      })}
    </section>
  );
}
