import { Wordmark } from "./Wordmark.jsx";
import { MinimizeIcon, MaximizeIcon, CloseIcon } from "./icons.jsx";
import { window_action } from "../app/window_action.js";
import { in_shell, start_window_drag } from "../ipc.js";

// A press on the bar outside its buttons moves the frameless window; the
// second press of a double click toggles maximise instead (a move started by
// the first press would swallow the double click otherwise).
function on_press(event) {
  if (event.button !== 0) return;
  const target = /** @type {any} */ (event.target);
  if (target && typeof target.closest === "function" && target.closest("button")) return;
  if (!in_shell()) return;
  event.preventDefault();
  if (event.detail >= 2) window_action("toggleMaximize");
  else start_window_drag().catch(() => {}); // a move the window manager refuses leaves the window where it is
}

/** The frame's top bar: the name on the left, the window buttons on the right. */
export function TitleBar() {
  return (
    <header class="titlebar" onMouseDown={on_press}>
      <div class="titlebar-title">
        <Wordmark />
        <span class="titlebar-app">Manager</span>
      </div>
      <div class="titlebar-buttons">
        <button type="button" aria-label="Minimize" onClick={() => window_action("minimize")}>
          <MinimizeIcon />
        </button>
        <button type="button" aria-label="Maximize" onClick={() => window_action("toggleMaximize")}>
          <MaximizeIcon />
        </button>
        <button type="button" class="close" aria-label="Close" onClick={() => window_action("close")}>
          <CloseIcon />
        </button>
      </div>
    </header>
  );
}
