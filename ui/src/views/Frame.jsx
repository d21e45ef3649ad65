// The window's layout: the title bar, then the sign-in screen or the shell
// (sidebar and content) with the overlays.
import { use_app } from "../app/context.js";

export function Frame() {
  const ctl = use_app();
  return (
    <div class="window">
      <main class="content">{ctl.session ? "" : ""}</main>
    </div>
  );
}
