// Unpacking one archive kind (UNPACK_KIND) into a staging folder. After every input nothing may
// exist beside the staging folder and the download, and the staging tree may hold only folders
// and plain files with one name each (no symbolic or hard link, no special file).
#include <atomic>
#include <system_error>

#include <sys/stat.h>

#include "common/clock.h"
#include "fuzz_support.h"
#include "install/internal/unpacking.h"
#include "install/unpack.h"
#include "platform/files.h"

using namespace skyloft;
namespace fs = std::filesystem;

namespace {

// Far below the real budget (1 GiB at least) so that an archive that unpacks to a lot is cut
// short quickly; the budget's own rule is covered by the unit tests.
constexpr std::uint64_t FUZZ_BUDGET = 8 * 1024 * 1024;

void check_tree(const fs::path& staging)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(staging, fs::directory_options::none, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat info {};
        FUZZ_CHECK(::lstat(it->path().c_str(), &info) == 0, "an entry of the staging tree can be looked at");
        FUZZ_CHECK(!S_ISLNK(info.st_mode), "no symbolic link was made");
        FUZZ_CHECK(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode), "only folders and plain files were made");
        if (S_ISREG(info.st_mode))
            FUZZ_CHECK(info.st_nlink == 1, "no hard link was made");
    }
    FUZZ_CHECK(!ec, "the staging tree can be listed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fs::path root = fuzz::scratch_folder() / "unpack";
    static const fs::path download = root / "archive.download";
    static const fs::path staging = root / "staging";
    static const std::vector<std::string> expected_names { "archive.download", "staging" };

    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(staging, ec);
    FUZZ_CHECK(!ec, "scratch folder made");
    FUZZ_CHECK(platform::write_file_replacing(download, fuzz::as_text(data, size)).has_value(), "scratch file written");

    install::InstallJob job;
    job.id = "7:0";
    job.folder_hint = "fuzz-addon";
    std::atomic<bool> cancel { false };
    install::ProgressFn progress = [](const install::InstallProgress&) {};
    layout::Folders folders { root / "Community", std::nullopt };
    std::array<fs::path, 2> backups { root / "backup-a", root / "backup-b" };
    install::JobContext context { job, download, cancel, progress, staging, folders, backups, system_clock() };

    constexpr auto kind = install::ArchiveKind::UNPACK_KIND;
    if (kind == install::ArchiveKind::Zip)
        (void)install::internal::zip_declared_entry_count(download);
    auto unpacked = install::unpack_archive(context, kind, FUZZ_BUDGET);
    if (unpacked)
        (void)install::detect_packages(job, staging);

    FUZZ_CHECK(fuzz::folder_names(root) == expected_names, "nothing was made beside the staging folder");
    struct stat info {};
    FUZZ_CHECK(::lstat(download.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1
            && static_cast<std::size_t>(info.st_size) == size,
        "the download is untouched");
    check_tree(staging);
    return 0;
}
