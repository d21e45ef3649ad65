// @ts-check
// The title bar's window buttons.
import {
  in_shell,
  minimize_window,
  toggle_maximize_window,
  hide_window,
  request_close,
  tray_shown,
} from "../ipc.js";
import { read_preferences } from "../settings.js";

/**
 * Runs a window button: "minimize", "toggleMaximize" or "close". Outside the
 * application shell it does nothing. "close" hides the window while the user
 * keeps the app running in the background and a notification area shows its
 * icon (else the hidden window could not be reached again); otherwise it is a close request,
 * which the controller answers (hide, the quit dialog, or quit). Never rejects.
 * @param {"minimize"|"toggleMaximize"|"close"} action
 */
export async function window_action(action) {
  if (!in_shell()) return;
  try {
    if (action === "minimize") await minimize_window();
    else if (action === "toggleMaximize") await toggle_maximize_window();
    else if (action === "close") {
      if (read_preferences().background && (await tray_shown())) await hide_window();
      else await request_close();
    }
  } catch {
    // A window operation that fails leaves the window as it is.
  }
}
