import { use_app } from "../app/context.js";
import { updates_hero } from "../app/hero.js";
import { sim_long_name } from "../rules.js";
import { Horizon } from "../components/Horizon.jsx";
import { RowList } from "./RowList.jsx";

/** The Updates view: the hero, the simulator notice and the rows to update. */
export function UpdatesView() {
  const ctl = use_app();
  const hero = updates_hero(ctl);
  return (
    <>
      <section class="hero">
        <Horizon calm={hero.calm} />
        <div class="hero-text">
          <h1>{hero.heading}</h1>
          <p>{hero.line}</p>
        </div>
        <div class="hero-actions">
          {hero.update_all ? (
            <button
              type="button"
              class="btn btn-primary btn-large"
              onClick={() => ctl.open_confirm(hero.update_all)}
            >
              Update all
            </button>
          ) : null}
          {hero.open_library ? (
            <button type="button" class="btn btn-primary btn-large" onClick={() => ctl.set_view("library")}>
              Open Library
            </button>
          ) : null}
          {hero.open_settings ? (
            <button type="button" class="btn btn-primary btn-large" onClick={() => ctl.set_view("settings")}>
              Open Settings
            </button>
          ) : null}
          {hero.check_again ? (
            <button
              type="button"
              class="btn btn-ghost btn-large"
              disabled={hero.check_again.disabled}
              onClick={() => ctl.request_sync()}
            >
              {hero.check_again.label}
            </button>
          ) : null}
        </div>
      </section>
      {ctl.sim_running ? (
        <div class="notice" role="status">
          <b>{sim_long_name(ctl.active_sim)} is running.</b> Downloads wait in the queue and start when you close the
          simulator, because it locks the files of loaded add-ons.
        </div>
      ) : null}
      <RowList
        name="updates"
        ctl={ctl}
        rows={ctl.updates}
        empty={
          <div class="empty">
            {ctl.up_to_date.length > 0 ? (
              <button type="button" class="btn" onClick={() => ctl.set_view("current")}>
                Show installed add-ons
              </button>
            ) : null}
          </div>
        }
      />
    </>
  );
}
