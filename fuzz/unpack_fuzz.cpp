// Unpacking one archive kind (UNPACK_KIND) into a staging folder. After every input nothing may
// exist beside the staging folder and the download, and the staging tree may hold only folders
// and plain files with one name each (no symbolic or hard link, no special file).
#include <atomic>
#include <system_error>

#include <sys/stat.h>
#include <zlib.h>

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

// A 7z archive's headers are checked against their CRCs before anything in them is read, so
// nearly every change the fuzzer makes would end there. The CRCs of the start header and of the
// header it points to are set to match, so that changes reach the header reader.
std::string with_7z_crcs_fixed(std::string bytes)
{
    constexpr std::size_t START_HEADER_END = 32;
    auto number = [&](std::size_t at, int count) {
        std::uint64_t value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    auto put_crc = [&](std::size_t at, const char* from, std::size_t size) {
        auto crc = crc32(0, reinterpret_cast<const Bytef*>(from), static_cast<uInt>(size));
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    };
    if (bytes.size() < START_HEADER_END || !bytes.starts_with("7z\xBC\xAF\x27\x1C"))
        return bytes;
    std::uint64_t offset = number(12, 8);
    std::uint64_t size = number(20, 8);
    if (offset <= bytes.size() - START_HEADER_END && size <= bytes.size() - START_HEADER_END - offset)
        put_crc(28, bytes.data() + START_HEADER_END + offset, size);
    put_crc(8, bytes.data() + 12, 20);
    return bytes;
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
    constexpr auto kind = install::ArchiveKind::UNPACK_KIND;
    std::string content(fuzz::as_text(data, size));
    if (kind == install::ArchiveKind::SevenZip)
        content = with_7z_crcs_fixed(std::move(content));
    FUZZ_CHECK(platform::write_file_replacing(download, content).has_value(), "scratch file written");

    install::InstallJob job;
    job.id = "7:0";
    job.folder_hint = "fuzz-addon";
    std::atomic<bool> cancel { false };
    install::ProgressFn progress = [](const install::InstallProgress&) {};
    layout::Folders folders { root / "Community", std::nullopt };
    std::array<fs::path, 2> backups { root / "backup-a", root / "backup-b" };
    install::JobContext context { job, download, cancel, progress, staging, folders, backups, system_clock() };

    if (kind == install::ArchiveKind::Zip)
        (void)install::internal::zip_declared_entry_count(download);
    auto unpacked = install::unpack_archive(context, kind, FUZZ_BUDGET);
    if (unpacked)
        (void)install::detect_packages(job, staging);

    FUZZ_CHECK(fuzz::folder_names(root) == expected_names, "nothing was made beside the staging folder");
    struct stat info {};
    FUZZ_CHECK(::lstat(download.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1
            && static_cast<std::size_t>(info.st_size) == content.size(),
        "the download is untouched");
    check_tree(staging);
    return 0;
}
