// Store: the user's store purchases for the active simulator, installable by
// the app, each following its install job.
import { useState } from "preact/hooks";
import { use_app } from "../app/context.js";
import { sim_short_name } from "../rules.js";
import { RefreshButton } from "../components/RefreshButton.jsx";
import { RowMenu } from "../components/RowMenu.jsx";
import { ProgressBar } from "../components/ProgressBar.jsx";
import { LazyImage } from "../components/LazyImage.jsx";
import { purchase_label, store_list, store_intro, job_text } from "./store_rules.js";
import { open_quietly } from "./open_quietly.js";

const NO_NUMBER = "The store did not send this product's number. Download it from its page in the store.";

export function PurchaseRow({ purchase, state, records, job, blocked, onInstall, onCancel, onOpen }) {
  const active = job && job.status !== "failed" ? job : null;
  const failed = job && job.status === "failed" ? job : null;
  const has_number = purchase.fileId !== null && purchase.fileId !== undefined;
  const disabled_reason = has_number ? blocked : NO_NUMBER;
  const label = purchase_label(purchase, state, records);
  const menu = [{ label: "Open product page", onClick: () => onOpen(purchase.link) }];
  if (purchase.publisher?.link) {
    menu.push({ label: `More from ${purchase.publisher.name}`, onClick: () => onOpen(purchase.publisher.link) });
  }
  if (failed) menu.push({ label: "Dismiss the error", onClick: onCancel });
  const primary = label.urgent || label.action === "Install" || !!failed;
  return (
    <li class="row row-purchase">
      <div class="purchase-picture">
        <LazyImage src={purchase.thumbnail} />
      </div>
      <div class="row-main">
        <div class="row-title">{purchase.name}</div>
        <div class="row-meta">
          {purchase.publisher?.name && <span>{purchase.publisher.name}</span>}
          {active ? (
            <span>{job_text(active, blocked)}</span>
          ) : (
            <span class={label.urgent ? "meta-site-update" : undefined}>{label.text}</span>
          )}
        </div>
        {failed && (
          <p class="row-error">
            {failed.error}{" "}
            {records.length > 0 ? "The installed version was not changed." : "Nothing was installed."}
          </p>
        )}
        {active && active.status !== "queued" && (
          <ProgressBar name={purchase.name} percent={active.progress ?? 0} installing={active.status === "installing"} />
        )}
        {!job && purchase.shortDescription && <p class="purchase-text">{purchase.shortDescription}</p>}
      </div>
      <div class="profile-actions">
        {active ? (
          <button type="button" class="btn" disabled={active.status === "installing"} onClick={onCancel}>
            Cancel
          </button>
        ) : (
          <button
            type="button"
            class={primary ? "btn btn-primary" : "btn"}
            disabled={!!disabled_reason}
            title={disabled_reason ?? undefined}
            onClick={onInstall}
          >
            {failed ? "Try again" : label.action}
          </button>
        )}
        <RowMenu label={`More for ${purchase.name}`} items={menu} />
      </div>
    </li>
  );
}

export function StoreView() {
  const ctl = use_app();
  const [search, set_search] = useState("");
  const sim_name = sim_short_name(ctl.active_sim);
  const scanned = ctl.scan_state === "ready";
  const loaded = ctl.purchases !== null && ctl.purchases !== undefined;
  const list = store_list({ purchases: ctl.purchases, sim: ctl.active_sim, records: ctl.records, scanned, search });
  const blocked = scanned ? ctl.install_refusal : "Wait until your folders are read.";
  const jobs = ctl.store_jobs ?? {};
  return (
    <div class="store">
      <h1 class="page-title">
        Store <RefreshButton />
      </h1>
      <p class="page-intro">{store_intro(sim_name, list.differing)}</p>
      {list.shown > 8 && (
        <input
          class="search"
          type="search"
          placeholder="Search product or publisher"
          aria-label="Search purchases"
          value={search}
          onInput={(e) => set_search(e.currentTarget.value)}
        />
      )}
      {list.listed.length > 0 && (
        <ul class="rows">
          {list.listed.map(({ purchase, state, records }) => {
            const id = purchase.fileId;
            const has_id = id !== null && id !== undefined;
            return (
              <PurchaseRow
                key={has_id ? id : purchase.link}
                purchase={purchase}
                state={state}
                records={records}
                job={has_id ? jobs[id] ?? null : null}
                blocked={blocked}
                onInstall={() => ctl.queue_store(purchase, records)}
                onCancel={() => has_id && ctl.cancel_store(id)}
                onOpen={(url) => open_quietly(ctl, url)}
              />
            );
          })}
        </ul>
      )}
      {!loaded && (
        <p class="empty">
          {ctl.purchases_problem
            ? `Your purchases could not be loaded. ${ctl.purchases_problem}`
            : "Loading your purchases…"}
        </p>
      )}
      {loaded && list.shown === 0 && (
        <p class="empty">
          {list.elsewhere > 0
            ? `None of your purchases is for ${sim_name}.`
            : "You have no purchases yet that the Manager can install. What you buy in the Skyloft store appears here."}
        </p>
      )}
      {list.elsewhere > 0 && (
        <p class="page-intro">
          {`${list.elsewhere} more ${list.elsewhere === 1 ? "purchase is" : "purchases are"} for another simulator. Switch the simulator to see ${list.elsewhere === 1 ? "it" : "them"}.`}
        </p>
      )}
      {list.shown > 0 && list.listed.length === 0 && <p class="empty">{`Nothing matches "${search}".`}</p>}
    </div>
  );
}
