// The Statistics view: tiles with the main numbers and cards of bar rows, all
// computed from the rows on every rendering.
import { use_app } from "../app/context.js";
import { sim_short_name } from "../rules.js";
import { format_size } from "../format.js";
import {
  compute_statistics,
  group_bar_rows,
  percent_of,
  profile_bar_rows,
  profile_load,
  size_bar_rows,
  statistics_intro,
  statistics_placeholder,
  updates_tile,
} from "../app/statistics.js";

export function StatisticsView() {
  const ctl = use_app();
  const sim_name = sim_short_name(ctl.active_sim);
  const stats = compute_statistics(ctl.rows ?? []);
  const placeholder = statistics_placeholder(ctl.scan_state, ctl.scan_error, sim_name, stats.all.total);
  if (placeholder !== null) {
    return (
      <div class="statistics">
        <h1 class="page-title">Statistics</h1>
        <p class="page-intro">{placeholder}</p>
      </div>
    );
  }

  const { all } = stats;
  const on_share = percent_of(all.on, all.total);
  const updates = updates_tile(stats, !!ctl.library_unknown);
  const profiles = ctl.profiles?.[ctl.active_sim] ?? [];
  return (
    <div class="statistics">
      <h1 class="page-title">Statistics</h1>
      <p class="page-intro">{statistics_intro(sim_name, stats.unknownSize)}</p>
      <div class="stat-tiles">
        <StatTile
          label="Switched on"
          value={all.on}
          suffix={` of ${all.total}`}
          note={`${on_share}% of your add-ons are loaded by the simulator`}
          bar={on_share}
        />
        <StatTile
          label="Loaded into the simulator"
          value={format_size(all.onBytes)}
          note={`of ${format_size(all.bytes)} on disk`}
          bar={percent_of(all.onBytes, all.bytes)}
        />
        <StatTile
          label="Updates waiting"
          value={updates.value}
          note={
            updates.show_updates ? (
              <button class="link-button" type="button" onClick={() => ctl.set_view("updates")}>
                Show updates
              </button>
            ) : (
              updates.note
            )
          }
        />
        <StatTile
          label="Not matched to Skyloft"
          value={stats.unmatched}
          note={
            stats.unmatched > 0 ? (
              <button class="link-button" type="button" onClick={() => ctl.set_view("other")}>
                Show unrecognized add-ons
              </button>
            ) : (
              "Everything on this PC is in your library"
            )
          }
        />
      </div>
      <div class="stat-grid">
        <StatCard
          title="By type"
          hint="Bar length: size on disk. Bright part: switched on."
          rows={group_bar_rows(stats.byCategory)}
          kind={(row) => `type-${row.key.toLowerCase()}`}
        />
        <StatCard
          title="Where they are stored"
          hint="Only the first place fills the simulator's drive."
          rows={group_bar_rows(stats.byPlace)}
        />
        <StatCard title="Largest add-ons" rows={size_bar_rows(stats.largest)} />
        <StatCard title="Creators" rows={group_bar_rows(stats.byCreator)} />
        {profiles.length > 0 && (
          <StatCard
            title="What each profile loads"
            hint="Compared with everything you have installed."
            rows={profile_bar_rows(
              profiles.map((p) => profile_load(p, ctl.rows ?? [])),
              all.bytes,
            )}
          />
        )}
      </div>
    </div>
  );
}

function StatTile({ label, value, suffix = null, note, bar = null }) {
  return (
    <div class="stat-tile">
      <span class="stat-label">{label}</span>
      <span class="stat-value">
        {value}
        {suffix && <span class="stat-of">{suffix}</span>}
      </span>
      <span class="stat-note">{note}</span>
      {bar !== null && <Meter span={100} fill={bar} wide />}
    </div>
  );
}

function StatCard({ title, hint = null, rows, kind = null }) {
  return (
    <section class="stat-card">
      <h2>{title}</h2>
      {hint && <p class="stat-hint">{hint}</p>}
      <ul class="stat-rows">
        {rows.map((row) => (
          <li
            key={row.key}
            class={["stat-row", row.off ? "is-off" : "", kind ? kind(row) : ""].filter(Boolean).join(" ")}
            title={row.tooltip}
          >
            <span class="stat-row-name">
              {row.name}
              {row.sub && <span class="stat-row-sub"> {row.sub}</span>}
            </span>
            <span class="stat-row-count">{row.count}</span>
            <span class="stat-row-size">{row.size}</span>
            <Meter span={row.span} fill={row.fill} />
          </li>
        ))}
      </ul>
    </section>
  );
}

/** A bar: the track, a span of the given width inside it and a fill inside the span (percentages). */
function Meter({ span, fill, wide = false }) {
  return (
    <div class={wide ? "meter meter-wide" : "meter"} aria-hidden="true">
      <div class="meter-span" style={{ width: `${span}%` }}>
        <div class="meter-fill" style={{ width: `${fill}%` }} />
      </div>
    </div>
  );
}
