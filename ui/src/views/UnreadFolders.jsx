import { unread_folders_text } from "../app/derive.js";

/**
 * What a page built from the folders shows in their place until they are read: why (reading
 * now, no Community folder, or the error of the failed read). Nothing once they are read.
 */
export function UnreadFolders({ ctl }) {
  const text = ctl.folders_read ? null : unread_folders_text(ctl.scan_state, ctl.scan_error);
  if (text === null) return null;
  return (
    <div class="notice" role="status">
      {text}
    </div>
  );
}
