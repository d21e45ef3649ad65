#pragma once

// The folder scan: every package of the Community folder, the switched-off folder, the storage
// folder and the switched-off external links, joined with the install records.

#include <expected>
#include <vector>

#include "layout/package.h"

namespace skyloft::layout {

// One row per package, sorted by the folder name's full Unicode lower case (stable). A name
// already listed from an earlier source (exactly: names that differ only in case are two
// add-ons) is not listed again, in the order Community, disabled, storage, recorded links.
// Each row takes the first record listing its name exactly, else the first listing it in
// another case when no other row's name differs from it only in case. Fails when the Community folder cannot be
// listed, and with the refusal of own_folder (folders.h) when the Community-side work folder or
// its "disabled" folder is a link or not a folder. First settles what operations cut short left behind (recover_folder_set in
// recovery.h: it never waits for a running operation); otherwise creates only the work folder
// and its "disabled" folder when missing. Blocking; keeps no state.
// With PackageDetail::Location the package files are not read (see package.h).
[[nodiscard]] Result<std::vector<AddonRow>> scan_folders(const Folders& folders,
    platform::FileSystem& fs = platform::local_file_system(), PackageDetail detail = PackageDetail::Full);

}  // namespace skyloft::layout
