/**
 * The progress bar of an install, named for what it follows ("Progress of {name}");
 * `percent` 0 to 100, `installing` draws the unpacking phase.
 */
export function ProgressBar({ name, percent, installing = false }) {
  const shown = Math.max(0, Math.min(100, Number(percent) || 0));
  return (
    <div
      class="progress"
      role="progressbar"
      aria-label={`Progress of ${name}`}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(shown)}
    >
      <div class={installing ? "progress-fill is-installing" : "progress-fill"} style={{ width: `${shown}%` }} />
    </div>
  );
}
