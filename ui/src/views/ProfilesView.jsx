// The Profiles view: the active simulator's profiles with what activating
// each would switch, and the form that saves the current state as a new one.
import { useState } from "preact/hooks";
import { use_app } from "../app/context.js";
import { sim_short_name } from "../rules.js";
import { count_phrase } from "../format.js";
import {
  clip_name_field,
  folder_states,
  installed_rows,
  profile_name,
  profile_summary,
  row_is_on,
} from "../app/profiles.js";
import { statistics_placeholder } from "../app/statistics.js";

function CheckIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3 8.5l3.2 3L13 4.5" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

export function ProfilesView() {
  const ctl = use_app();
  const [name, set_name] = useState("");
  const [confirming, set_confirming] = useState(null);

  const sim_name = sim_short_name(ctl.active_sim);
  const profiles = ctl.profiles?.[ctl.active_sim] ?? [];
  const rows = installed_rows(ctl.rows);
  const states = folder_states(ctl.records);
  const on = rows.filter((r) => row_is_on(r, states)).length;
  const blocked = ctl.blocked_reason ?? null;
  // Until the folders are read the rows are missing or belong to the simulator
  // shown before; saving or comparing against them would be wrong.
  const ready = ctl.scan_state === "ready";
  const waiting = ready ? null : statistics_placeholder(ctl.scan_state, ctl.scan_error, sim_name, rows.length);

  const submit = (event) => {
    event.preventDefault();
    const clean = profile_name(name);
    if (clean === "" || !ready) return;
    if (ctl.save_profile(clean) !== false) set_name("");
  };

  const on_input = (event) => {
    const input = event.currentTarget;
    const clipped = clip_name_field(input.value);
    if (clipped !== input.value) input.value = clipped;
    set_name(clipped);
  };

  return (
    <div class="profiles">
      <h1 class="page-title">Profiles</h1>
      <p class="page-intro">
        A profile remembers which {sim_name} add-ons are switched on. Activating it switches those on and all others
        off. Nothing is deleted or downloaded.
      </p>
      {blocked && (
        <div class="notice" role="status">
          {blocked}
        </div>
      )}
      {waiting && (
        <div class="notice" role="status">
          {waiting}
        </div>
      )}
      {profiles.length > 0 && (
        <ul class="rows">
          {profiles.map((p) => (
            <ProfileRow
              key={p.id}
              profile={p}
              summary={ready ? profile_summary(p, rows, states) : null}
              blocked={blocked}
              confirming={confirming === p.id}
              on_confirm={() => set_confirming(p.id)}
              on_keep={() => set_confirming(null)}
            />
          ))}
        </ul>
      )}
      <form class="profile-new" onSubmit={submit}>
        <label for="profile-new-name">Save the {on} add-ons that are on right now as a new profile</label>
        <div class="profile-new-row">
          <input id="profile-new-name" type="text" placeholder="Airliners Europe" value={name} onInput={on_input} />
          <button
            class="btn btn-primary"
            type="submit"
            disabled={name.trim() === "" || !ready}
          >
            Save profile
          </button>
        </div>
      </form>
    </div>
  );
}

function ProfileRow({ profile, summary, blocked, confirming, on_confirm, on_keep }) {
  const ctl = use_app();
  const active = summary?.active ?? false;
  return (
    <li class="row row-profile">
      <div class="row-main">
        <div class="row-title">{profile.name}</div>
        {summary && (
          <div class="row-meta">
            <span>{count_phrase(summary.covered.length, "add-on", "add-ons")} on</span>
            {summary.gone > 0 && <span>{summary.gone} no longer installed</span>}
            {!active && (
              <span>
                Switches {summary.to_on.length} on, {summary.to_off.length} off
              </span>
            )}
          </div>
        )}
      </div>
      <div class="profile-actions">
        {confirming ? (
          <>
            <button class="btn btn-quiet" type="button" onClick={on_keep}>
              Keep
            </button>
            <button
              class="btn btn-danger"
              type="button"
              onClick={() => {
                on_keep();
                ctl.delete_profile(profile);
              }}
            >
              Delete profile
            </button>
          </>
        ) : (
          <>
            <button class="btn btn-quiet" type="button" onClick={on_confirm}>
              Delete
            </button>
            {summary && !active && (
              <button
                class="btn btn-quiet"
                type="button"
                title="Replace this profile with the add-ons that are on right now"
                onClick={() => ctl.overwrite_profile(profile)}
              >
                Save current here
              </button>
            )}
            {summary && active && (
              <span class="state state-ok profile-active">
                <CheckIcon />
                Active
              </span>
            )}
            {summary && !active && (
              <button
                class="btn btn-primary"
                type="button"
                title={blocked ?? undefined}
                disabled={!!blocked}
                onClick={() => ctl.activate_profile(profile)}
              >
                Activate
              </button>
            )}
          </>
        )}
      </div>
    </li>
  );
}
