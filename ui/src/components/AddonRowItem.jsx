import {
  row_flags,
  version_cell,
  action_cell,
  switch_cell,
  meta_notes,
  error_line,
  progress_percent,
  thumb_class,
} from "./row_rules.js";
import { Byline } from "./Byline.jsx";
import { RowMenu } from "./RowMenu.jsx";
import { ProgressBar } from "./ProgressBar.jsx";
import { ArrowIcon, CategoryIcon, CheckIcon } from "./icons.jsx";

function VersionCell({ row, simulatorRunning }) {
  const cell = version_cell(row, simulatorRunning);
  if (cell.kind === "plain") {
    return (
      <div class="row-version">
        <div class="version-now">{cell.now}</div>
        <div class="version-sub" title={cell.sub_title ?? undefined}>
          {cell.sub}
        </div>
      </div>
    );
  }
  return (
    <div class="row-version">
      <div class="version-now">
        {cell.old !== null ? (
          <>
            <span class="version-old">{cell.old}</span>
            <span class="version-arrow" role="img" aria-label="to">
              <ArrowIcon />
            </span>
          </>
        ) : null}
        <span class="version-new">{cell.latest}</span>
      </div>
      <div class="version-sub" title={cell.sub_title ?? undefined}>
        {cell.sub}
      </div>
    </div>
  );
}

function CancelButton({ row, onCancel }) {
  return (
    <button
      type="button"
      class="link-button"
      onClick={() => onCancel(row)}
    >
      Cancel
    </button>
  );
}

function ActionCell({ row, onUpdate, onCancel, onIdentify }) {
  const cell = action_cell(row, !!onIdentify);
  let content;
  switch (cell.kind) {
    case "button": {
      const run = cell.run === "identify" ? onIdentify : onUpdate;
      content = (
        <button
          type="button"
          class={cell.primary ? "btn btn-primary" : "btn"}
          onClick={() => run(row)}
        >
          {cell.label}
        </button>
      );
      break;
    }
    case "queued":
      content = (
        <div class="state-stack">
          <span class="state">Queued</span>
          <CancelButton row={row} onCancel={onCancel} />
        </div>
      );
      break;
    case "downloading":
      content = (
        <div class="state-stack">
          <span class="state state-busy">{cell.percent}%</span>
          <CancelButton row={row} onCancel={onCancel} />
        </div>
      );
      break;
    case "installing":
      content = <span class="state state-busy">Installing</span>;
      break;
    default:
      content = (
        <span class={cell.ok ? "state state-ok" : "state"}>
          {cell.ok ? <CheckIcon /> : null}
          {cell.text}
        </span>
      );
  }
  return <div class="row-action">{content}</div>;
}

/**
 * One add-on row. `onIdentify` is given only for a folder that
 * the user can assign to a file ("Which file?"). `place` holds the row's
 * place in a long list that draws only some of its rows (WindowedList).
 */
export function AddonRowItem({
  row,
  simulatorRunning,
  onUpdate,
  onCancel,
  onToggle,
  onIdentify = null,
  toggleBlocked = null,
  menu,
  place = {},
}) {
  const flags = row_flags(row);
  const toggle = switch_cell(row, toggleBlocked);
  const error = error_line(row);
  const percent = progress_percent(row);
  const category = row.category ?? "Utility";
  return (
    <li class={`row row-${row.status}${row.enabled ? "" : " row-off"}`} {...place}>
      <div class={`thumb ${thumb_class(category)}`}>
        <CategoryIcon category={category} />
      </div>
      <div class="row-main">
        <div class="row-title">
          {row.title}
          {row.variant ? <span class="row-variant">{row.variant}</span> : null}
        </div>
        <div class="row-meta">
          <span>{category}</span>
          {row.author ? <Byline creator={row.creator} name={row.author} /> : null}
          {meta_notes(row).map((note) => (
            <span key={note.text} class={note.off ? "meta-off" : undefined} title={note.title ?? undefined}>
              {note.text}
            </span>
          ))}
        </div>
        {error !== null ? (
          <div class="row-error">
            {error}
          </div>
        ) : null}
        {flags.running ? <ProgressBar name={row.title} percent={percent} installing={row.status === "installing"} /> : null}
      </div>
      <VersionCell row={row} simulatorRunning={simulatorRunning} />
      <ActionCell
        row={row}
        onUpdate={onUpdate}
        onCancel={onCancel}
        onIdentify={onIdentify}
      />
      <button
        type="button"
        role="switch"
        class={toggle.checked ? "switch switch-small is-on" : "switch switch-small"}
        aria-checked={toggle.checked}
        aria-label={toggle.label}
        title={toggle.title}
        disabled={toggle.disabled}
        onClick={() => onToggle(row)}
      />
      <RowMenu label={`More for ${row.title}`} items={menu} />
    </li>
  );
}
