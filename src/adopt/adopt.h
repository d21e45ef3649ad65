#pragma once

// Sync adoption: ties the package folders on disk to the files of the user's site library.
//
// Two steps, then the folders as they now stand:
//   refresh  an install record whose folders now hold exactly the layout hashes of its site
//            item's current packages gets the site's latest version and those hashes, and its
//            folders' names as the disk spells them;
//   adopt    a folder without a record is tied to a site file when its layout hash equals that
//            of a site package (a package of the same folder name ignoring ASCII case first,
//            then the smallest file and item), or else when exactly one site file and item has a
//            package whose folder name means this folder. A name shared by packages of several
//            files or items is not guessed: the folder is reported as ambiguous and stays
//            unmanaged.
// A recorded name and a package's folder name mean a folder by the rule of
// layout/folder_names.h: the folder of exactly that name, and one of another spelling only when
// it is the one folder of that name ignoring ASCII case. So of two folders whose names differ
// only in case, a package or record names one, never both.
// Folders adopted into a file and item that already has a record replace that record, as an
// install of it would: its folders not adopted now become unmanaged, and the new record carries
// the site's version and the adopted folders' hashes.
//
// Blocking; keeps no state; may run on any worker thread. Reads no network. Writes
// "installed.json" at most twice (after the refresh, after the adoption), each time as
// load-change-save under the file's lock and nothing else: adoption changes records, never
// folders, and every operation that moves, replaces or removes an add-on changes its records
// under that same lock after its folders, so one lock orders the sync against all of them
// whatever the size of the collection (the add-on locks of layout/locks.h would need a
// descriptor per folder). Under it the records and the folders are looked at again, so a
// change another writer made meanwhile, in this process or another, is kept: a refresh is
// dropped when its record changed since the scan, an adoption when its folder got a record
// meanwhile, and either when its folder has left the Community, switched-off and storage
// folders since the scan. A folder replaced meanwhile (an install) gets its own record after
// this write, which replaces what was written here.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "layout/folders.h"
#include "layout/package.h"
#include "site/records.h"

namespace skyloft::adopt {

// A site file and one of its items.
struct FileRef {
    std::uint64_t file_id = 0;
    std::uint64_t item_id = 0;

    auto operator<=>(const FileRef&) const = default;
};

// A folder whose name matches packages of several site files or items.
struct AmbiguousFolder {
    std::string folder;               // as the scan reported it
    std::vector<FileRef> candidates;  // distinct, ascending by file id, then item id

    bool operator==(const AmbiguousFolder&) const = default;
};

struct AdoptResult {
    // The first scan's rows when nothing was written, otherwise the rows of a scan made after
    // the last write.
    std::vector<layout::AddonRow> installed;
    // In the order of the rows.
    std::vector<AmbiguousFolder> ambiguous;
};

// {"fileId","itemId"}
[[nodiscard]] json::Value to_json(const FileRef& ref);
// {"folder","candidates"}
[[nodiscard]] json::Value to_json(const AmbiguousFolder& folder);
[[nodiscard]] json::Value to_json(const std::vector<AmbiguousFolder>& folders);

// Refreshes and adopts as described above. `library` is the user's site library in the site's
// order; an empty library changes nothing. Fails with the error of either folder scan or of
// either write of "installed.json"; a failed first write skips the adoption, and a write that
// succeeded stays in place when a later step fails. An unreadable "installed.json" counts as
// empty (and is kept aside by the save, see layout/registry.h). New and changed records get
// `clock`'s time as their install time. The library is let go before the folders are read again.
[[nodiscard]] Result<AdoptResult> adopt_folders(const layout::Folders& folders,
    std::vector<site::FilePackages> library, platform::FileSystem& fs = platform::local_file_system(),
    const Clock& clock = system_clock());

}  // namespace skyloft::adopt
