import { useState } from "preact/hooks";
import { sim_short_name } from "../rules.js";
import { sidebar_counts } from "../app/derive.js";
import { account_label, initial_of } from "./account.js";
import { StarIcon, CheckIcon } from "./icons.jsx";

const SWITCH_WAIT = "Wait until the running updates are done";

function NavItem({ id, label, count = null, hot = false, view, onView }) {
  const active = view === id;
  return (
    <button
      type="button"
      class={active ? "nav-item is-active" : "nav-item"}
      aria-current={active ? "page" : undefined}
      onClick={() => onView(id)}
    >
      <span>{label}</span>
      {count === null ? null : <span class={hot && count > 0 ? "nav-count is-hot" : "nav-count"}>{count}</span>}
    </button>
  );
}

function SimulatorChoice({ simulators, activeSim, onSim, busy }) {
  if (simulators.length === 0) return null;
  if (simulators.length === 1) return <div class="sim-single">{sim_short_name(simulators[0])}</div>;
  return (
    <div class="sim-switch" role="group" aria-label="Simulator">
      {simulators.map((id) => {
        const active = id === activeSim;
        const locked = !active && busy;
        return (
          <button
            type="button"
            key={id}
            class={active ? "is-active" : undefined}
            aria-pressed={active}
            disabled={locked}
            title={locked ? SWITCH_WAIT : undefined}
            onClick={() => onSim(id)}
          >
            {sim_short_name(id)}
          </button>
        );
      })}
    </div>
  );
}

function Account({ session }) {
  const [broken, set_broken] = useState(/** @type {string|null} */ (null));
  const avatar = session?.avatar && session.avatar !== broken ? session.avatar : null;
  return (
    <div class="user">
      <span class="user-avatar">
        {avatar ? (
          <img src={avatar} alt="" onError={() => set_broken(avatar)} />
        ) : (
          <span aria-hidden="true">{initial_of(session?.username)}</span>
        )}
      </span>
      <div>
        <div class="user-name">{session?.username}</div>
        <div class="user-mail">{account_label(session)}</div>
      </div>
    </div>
  );
}

/**
 * The navigation column. `counts` holds the three list counts
 * {updates, current, other}, each a number or null (no pill: not known);
 * `busy` is `busy_or_moving` (the simulator switch waits while it is set).
 */
export function Sidebar({
  view,
  onView,
  counts,
  libraryCount,
  storeCount,
  simulators,
  activeSim,
  onSim,
  busy,
  session,
}) {
  const item = { view, onView };
  return (
    <nav class="sidebar" aria-label="Main">
      <div class="nav-group">
        <SimulatorChoice simulators={simulators} activeSim={activeSim} onSim={onSim} busy={busy} />
        <NavItem id="home" label="Home" {...item} />
        <div class="nav-heading">On this PC</div>
        <NavItem id="updates" label="Updates" count={counts.updates} hot {...item} />
        <NavItem id="current" label="Up to date" count={counts.current} {...item} />
        {counts.other > 0 ? <NavItem id="other" label="Unrecognized" count={counts.other} {...item} /> : null}
        <div class="nav-heading">On Skyloft</div>
        <NavItem id="library" label="Library" count={libraryCount} {...item} />
        <NavItem id="store" label="Store" count={storeCount > 0 ? storeCount : null} hot {...item} />
        <div class="nav-heading">Tools</div>
        <NavItem id="profiles" label="Profiles" {...item} />
        <NavItem id="stats" label="Statistics" {...item} />
      </div>
      <div class="nav-group">
        <NavItem id="faq" label="FAQ" {...item} />
        <NavItem id="settings" label="Settings" {...item} />
        {session?.premium ? (
          <div class="nav-member">
            <CheckIcon />
            Premium Member
          </div>
        ) : (
          <button
            type="button"
            class={view === "premium" ? "nav-premium is-active" : "nav-premium"}
            aria-current={view === "premium" ? "page" : undefined}
            onClick={() => onView("premium")}
          >
            <StarIcon />
            Upgrade to Premium
          </button>
        )}
        <Account session={session} />
      </div>
    </nav>
  );
}

/** The Sidebar's props from the controller object. */
export function sidebar_props(ctl) {
  // Unread folders or site library: no count rather than a wrong one.
  const { library, ...counts } = sidebar_counts({
    folders_read: !!ctl.folders_read,
    library_unknown: !!ctl.library_unknown,
    updates: ctl.updates.length,
    up_to_date: ctl.up_to_date.length,
    unrecognized: ctl.unrecognized.length,
    library_count: ctl.library_count,
  });
  return {
    view: ctl.view,
    onView: (id) => ctl.set_view(id),
    counts,
    libraryCount: library,
    storeCount: ctl.store_count,
    simulators: ctl.available_sims,
    activeSim: ctl.active_sim,
    onSim: (id) => ctl.set_active_sim(id),
    busy: ctl.busy_or_moving,
    session: ctl.session,
  };
}
