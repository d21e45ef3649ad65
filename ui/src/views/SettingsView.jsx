// Settings: the folders of each simulator, moving add-ons to the storage
// folder and back, the switches, the account, the version with the
// self-update, the licences and the log folder.
import { useState } from "preact/hooks";
import { use_app } from "../app/context.js";
import { SIMULATORS } from "../rules.js";
import { open_folder, open_log, text_of } from "../ipc.js";
import { community_line, storage_line, move_line, auto_install_hint, background_switch } from "./settings_rules.js";
import { update_status_text, restart_blocked_reason } from "../app/self_update.js";
import { LicensesDialog } from "./dialogs/LicensesDialog.jsx";
import { open_quietly } from "./open_quietly.js";

/** Whether the controller has the operation. */
export function can(ctl, name) {
  return typeof ctl[name] === "function";
}

function Setting({ label, path = null, hint = null, hint_role = null, children = null }) {
  return (
    <div class="setting">
      <div>
        <div class="setting-label">{label}</div>
        {path && <div class="setting-path">{path}</div>}
        {hint !== null && (
          <div class="setting-hint" role={hint_role}>
            {hint}
          </div>
        )}
      </div>
      {children && <div class="setting-buttons">{children}</div>}
    </div>
  );
}

/** A line with a switch; a click hands the opposite state to onChange. */
export function SettingSwitch({ label, hint, on, onChange, disabled = false }) {
  return (
    <Setting label={label} hint={hint}>
      <button
        class={"switch" + (on ? " is-on" : "")}
        role="switch"
        aria-checked={on ? "true" : "false"}
        aria-label={label}
        disabled={disabled}
        onClick={() => onChange(!on)}
      />
    </Setting>
  );
}

function SimSection({ ctl, sim }) {
  const busy = ctl.busy_or_moving;
  const active = sim.id === ctl.active_sim;
  const community = community_line(sim.id, ctl.community_paths, ctl.detected);
  const storage_path = ctl.library_paths?.[sim.id] || null;
  const move_blocked = ctl.moving ? null : ctl.blocked_reason;
  const storage = storage_line({
    sim: sim.id,
    storage: storage_path,
    active,
    scan_ready: ctl.scan_state === "ready",
    stored: ctl.stored_rows.length,
    busy,
    move_blocked,
    community_path: community.path,
  });
  const move = active
    ? move_line({
        storage: storage_path,
        movable: ctl.movable_rows.length,
        move_status: ctl.move_status,
        move_blocked,
      })
    : null;
  /** @type {Record<string, () => void>} */
  const storage_ops = {
    move_back: () => ctl.move_rows_to_community(),
    use_community: () => ctl.set_storage_path(sim.id, null),
    choose: () => ctl.choose_storage_folder(sim.id),
  };
  return (
    <section class="settings">
      <h2>{sim.long}</h2>
      <Setting label="Community folder" path={community.path} hint={community.hint}>
        {community.hand && (
          <button
            class="btn btn-quiet"
            disabled={busy}
            onClick={() => ctl.set_community_path(sim.id, null)}
          >
            Use automatic
          </button>
        )}
        {community.path && (
          <button class="btn btn-quiet" onClick={() => open_path(ctl, community.path)}>
            Open folder
          </button>
        )}
        <button
          class="btn"
          disabled={busy}
          onClick={() => ctl.choose_community_folder(sim.id)}
        >
          Choose folder
        </button>
      </Setting>
      <Setting label="Add-on storage" path={storage_path} hint={storage.hint}>
        {storage.buttons.map((b) => {
          const run = storage_ops[b.id];
          return (
            <button
              key={b.id}
              class={b.id === "choose" ? "btn" : "btn btn-quiet"}
              disabled={b.disabled}
              title={b.title ?? undefined}
              onClick={run}
            >
              {b.label}
            </button>
          );
        })}
      </Setting>
      {move && (
        <Setting label={move.label} hint={move.hint}>
          {move.button && (
            <button
              class="btn btn-primary"
              disabled={move.button.disabled}
              onClick={() => ctl.move_rows_to_storage()}
            >
              Move them here
            </button>
          )}
        </Setting>
      )}
    </section>
  );
}

function open_path(ctl, path) {
  open_folder(path).catch((error) => ctl.show_banner(text_of(error)));
}

function AboutLine({ ctl }) {
  const state = ctl.app_update ?? { stage: "idle" };
  const stage = state.stage;
  const ready = stage === "ready" || stage === "installing";
  const blocked = restart_blocked_reason({ busy: ctl.busy, moving: ctl.moving });
  return (
    <Setting
      label={`Skyloft Manager ${ctl.app_version ?? ""}`.trimEnd()}
      hint={update_status_text(state, ctl.busy)}
      hint_role="status"
    >
      {ready ? (
        <button
          class="btn btn-primary"
          disabled={blocked !== null || stage === "installing"}
          title={stage === "ready" ? blocked ?? undefined : undefined}
          onClick={() => ctl.install_app_update()}
        >
          Restart and update
        </button>
      ) : (
        <button
          class="btn"
          disabled={stage === "checking" || stage === "downloading"}
          onClick={() => ctl.check_app_update()}
        >
          Check for a new version
        </button>
      )}
    </Setting>
  );
}

export function SettingsView() {
  const ctl = use_app();
  const [licenses, set_licenses] = useState(false);
  const prefs = ctl.preferences ?? { background: true, autoInstall: false };
  const background = background_switch(ctl.tray !== false, prefs.background);
  const session = ctl.session;
  return (
    <div class="settings-view">
      <h1 class="page-title">Settings</h1>
      {SIMULATORS.map((sim) => (
        <SimSection key={sim.id} ctl={ctl} sim={sim} />
      ))}
      <section class="settings">
        <h2>Updates</h2>
        <SettingSwitch
          label="Keep running in the background"
          hint={background.hint}
          on={background.on}
          disabled={background.disabled || !can(ctl, "set_preferences")}
          onChange={(on) => ctl.set_preferences({ ...prefs, background: on })}
        />
        <SettingSwitch
          label="Start at login"
          hint="Starts in the background, without a window."
          on={!!ctl.autostart}
          onChange={(on) => ctl.set_autostart(on)}
        />
        <SettingSwitch
          label="Install updates automatically"
          hint={auto_install_hint(session?.premium === true)}
          on={!!prefs.autoInstall}
          onChange={(on) => ctl.set_preferences({ ...prefs, autoInstall: on })}
        />
      </section>
      {session && (
        <section class="settings">
          <h2>Account</h2>
          <Setting
            label={session.username}
            hint={
              <>
                Signed in with Skyloft.
                {session.profileUrl && (
                  <>
                    {" "}
                    <a
                      href={session.profileUrl}
                      onClick={(e) => {
                        e.preventDefault();
                        open_quietly(ctl, session.profileUrl);
                      }}
                    >
                      Open profile
                    </a>
                  </>
                )}
              </>
            }
          >
            <button class="btn" onClick={() => ctl.end_session(null)}>
              Sign out
            </button>
          </Setting>
        </section>
      )}
      <section class="settings">
        <h2>About</h2>
        <AboutLine ctl={ctl} />
        <Setting label="Licenses" hint="The open-source software this app is built with, and its licences.">
          <button class="btn" onClick={() => set_licenses(true)}>
            Show licenses
          </button>
        </Setting>
      </section>
      <section class="settings">
        <h2>Support</h2>
        <Setting
          label="Log"
          hint="What the app did and what went wrong: installs, folder changes, error messages. It holds folder names and add-on numbers, no passwords and no sign-in data. Send it along when you report a problem."
        >
          <button class="btn" onClick={() => open_log().catch((error) => ctl.show_banner(text_of(error)))}>
            Open log folder
          </button>
        </Setting>
      </section>
      {licenses && <LicensesDialog onClose={() => set_licenses(false)} />}
    </div>
  );
}
