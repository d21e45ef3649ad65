#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "install/archive_fixtures.h"
#include "install/job_scene.h"
#include "install/internal/unpacker.h"
#include "install/unpack.h"
#include "support/temp_dir.h"
#include "install/test_names.h"

namespace skyloft::install {
namespace {

using namespace skyloft::install::test_names;
using namespace skyloft::install::testing;

// Everything below a folder, links not followed: relative path -> "dir", "link:{target}" or
// the file's content.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& root, const fs::path& skip = {})
{
    Snapshot result;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (!skip.empty() && it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        std::string relative = fs::relative(it->path(), root).generic_string();
        if (it->is_symlink())
            result[relative] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            result[relative] = "dir";
        else
            result[relative] = read_text(it->path());
    }
    return result;
}

// A clock whose monotonic time moves on by a fixed step at every reading.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(std::chrono::milliseconds step)
        : m_step(step)
    {
    }
    std::chrono::system_clock::time_point system_now() const override { return {}; }
    std::chrono::steady_clock::time_point monotonic_now() const override { return m_now += m_step; }
    void sleep_for(std::chrono::milliseconds duration) const override { m_now += duration; }

private:
    std::chrono::milliseconds m_step;
    mutable std::chrono::steady_clock::time_point m_now {};
};

class UnpackTest : public ::testing::Test, protected UnpackScene {
protected:
    UnpackTest()
        : UnpackScene("5_0", "5:0")
    {
        fs::create_directories(source);
        // A folder outside the work area, which no unpacking may change either.
        write_text(root / "outside/keep.txt", "keep");
    }

    std::expected<void, JobError> unpack_with_budget(ArchiveKind kind, std::uint64_t budget)
    {
        fs::create_directories(staging);
        return unpack_archive(context(clock), kind, budget);
    }

    // Everything outside the staging folder (and the download itself).
    Snapshot outside_staging() { return snapshot(root.path(), staging); }

    fs::path source = root / "source";
};

const std::vector<TreeFile>& two_packages()
{
    static const std::vector<TreeFile> files = {
        { "Pkg-A/manifest.json", R"({"title":"A"})" },
        { "Pkg-A/layout.json", R"({"content":[]})" },
        { "Pkg-A/SimObjects/model/a.bin", binary_content(200'000, 1) },
        { "Pkg-A/text/repeat.txt", std::string(100'000, 'x') },
        { "Addons/Pkg-B/manifest.json", R"({"title":"B"})" },
        { "Addons/Pkg-B/b.bin", binary_content(50'000, 2) },
        { "Readme.txt", "read me" },
    };
    return files;
}

struct FormatCase {
    const char* label;
    const char* command;  // run inside the source folder: "{command} {archive} {inputs}"
    const char* inputs;
};

TEST_F(UnpackTest, EveryFormatAndMethodUnpacksTheSameTree)
{
    const FormatCase cases[] = {
        { "zip store", "zip -q -r -Z store", "." },
        { "zip deflate", "zip -q -r -Z deflate", "." },
        { "zip bzip2", "zip -q -r -Z bzip2", "." },
        { "zip lzma", "7z a -tzip -mm=LZMA", "*" },
        { "7z LZMA", "7z a -m0=LZMA", "*" },
        { "7z LZMA2", "7z a -m0=LZMA2", "*" },
        { "7z BCJ", "7z a -mf=off -m0=BCJ -m1=LZMA", "*" },
        { "7z BCJ2", "7z a -mf=off -m0=BCJ2 -m1=LZMA -m2=LZMA -m3=LZMA -mb0:1 -mb0s1:2 -mb0s2:3", "*" },
        { "7z Delta", "7z a -mf=off -m0=Delta:4 -m1=LZMA2", "*" },
        { "7z PPMd", "7z a -mf=off -m0=PPMd", "*" },
        { "7z bzip2", "7z a -mf=off -m0=BZip2", "*" },
        { "7z solid, many blocks", "7z a -ms=on -mmt=2 -m0=LZMA2", "*" },
        { "RAR5", "rar a -idq -r -ma5", "*" },
        { "RAR5 with quick-open data", "rar a -idq -r -ma5 -qo+", "*" },
    };
    make_tree(source, two_packages());
    const Snapshot expected = snapshot(source);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(download);
        records.clear();
        pack(source, c.command, download, c.inputs);
        auto packages = unpack();
        ASSERT_TRUE(packages.has_value()) << packages.error().message();
        EXPECT_EQ(*packages, (std::vector<DetectedPackage> { { staging / "Pkg-A", "Pkg-A" }, { staging / "Addons/Pkg-B", "Pkg-B" } }));
        EXPECT_EQ(snapshot(staging), expected);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front().phase, PHASE_EXTRACTING);
        EXPECT_EQ(records.front().id, "5:0");
        EXPECT_EQ(records.front().done, 1u);
    }
}

TEST_F(UnpackTest, ZipProgressCountsEntriesAgainstTheTotal)
{
    write_raw_zip(download, {
                                { "Pkg/", "", EntryKind::Folder },
                                { "Pkg/manifest.json", "{}" },
                                { "Pkg/a.txt", "a" },
                                { "Pkg/b.txt", "b" },
                                { "Pkg/c.txt", "c" },
                            });
    // The clock moves 60 ms at every reading: records for entries 1, 3 and 5 (the last).
    SteppingClock stepping(std::chrono::milliseconds(60));
    fs::create_directories(staging);
    ASSERT_TRUE(unpack_archive(context(stepping), ArchiveKind::Zip, size_budget(0)).has_value());
    std::vector<InstallProgress> expected;
    for (std::uint64_t done : { 1u, 3u, 5u })
        expected.push_back(InstallProgress { "5:0", PHASE_EXTRACTING, done, 5, 1 });
    EXPECT_EQ(records, expected);

    // With a clock that stands still only the first and the last entry are reported.
    records.clear();
    fs::remove_all(staging);
    fs::create_directories(staging);
    ASSERT_TRUE(unpack_archive(context(clock), ArchiveKind::Zip, size_budget(0)).has_value());
    EXPECT_EQ(records, (std::vector<InstallProgress> { { "5:0", PHASE_EXTRACTING, 1, 5, 1 }, { "5:0", PHASE_EXTRACTING, 5, 5, 1 } }));
}

TEST_F(UnpackTest, SevenZipAndRarProgressHasNoTotal)
{
    make_tree(source, { { "Pkg/manifest.json", "{}" }, { "Pkg/a.txt", "a" }, { "Pkg/b.txt", "b" } });
    for (const char* command : { "7z a", "rar a -idq -r -ma5" }) {
        SCOPED_TRACE(command);
        fs::remove(download);
        records.clear();
        pack(source, command, download, "*");
        auto packages = unpack();
        ASSERT_TRUE(packages.has_value()) << packages.error().message();
        EXPECT_EQ(records, (std::vector<InstallProgress> { { "5:0", PHASE_EXTRACTING, 1, std::nullopt, 1 } }));
    }
}

// The unpacker process tells its parent of its entries in batches: the first at once, then every
// BATCH_ENTRIES entries or BATCH_BYTES bytes, and the rest at its end. A clock that moves 100 ms
// at every reading lets the parent pass on every message it gets as a record.
TEST_F(UnpackTest, TheUnpackerSendsItsCountsInBatches)
{
    constexpr int SMALL = 3000;
    std::vector<TreeFile> files { { "Pkg/manifest.json", "{}" } };
    for (int i = 0; i < SMALL; ++i)
        files.push_back({ "Pkg/f/" + std::to_string(i) + ".txt", std::to_string(i) });
    make_tree(source, files);
    // The files, and for 7z and RAR the folders Pkg and Pkg/f.
    constexpr std::uint64_t FILES = SMALL + 1;
    constexpr std::uint64_t WITH_FOLDERS = FILES + 2;
    // Each reader's first entry is sent alone, and its end may cut a batch short.
    constexpr std::uint64_t MOST_RECORDS = WITH_FOLDERS / internal::BATCH_ENTRIES + 2 * internal::MAX_RAR_READERS;
    struct Case {
        const char* label;
        const char* command;
        const char* inputs;
        ArchiveKind kind;
        std::uint64_t entries;
        unsigned readers;
    };
    const Case cases[] = {
        { "zip", "zip -q -r -D", ".", ArchiveKind::Zip, FILES, 1 },
        { "7z", "7z a", "*", ArchiveKind::SevenZip, WITH_FOLDERS, 1 },
        { "RAR, solid: one reader", "rar a -idq -r -ma5 -s", "*", ArchiveKind::Rar, WITH_FOLDERS, 1 },
        { "RAR, shared among readers", "rar a -idq -r -ma5", "*", ArchiveKind::Rar, WITH_FOLDERS, internal::MAX_RAR_READERS },
    };
    SteppingClock stepping(std::chrono::milliseconds(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(download);
        pack(source, c.command, download, c.inputs);
        fs::remove_all(staging);
        fs::create_directories(staging);
        records.clear();
        auto readers = internal::unpack_in_children(context(stepping), c.kind, size_budget(0), internal::HeaderChecks::On,
            internal::MAX_RAR_READERS);
        ASSERT_TRUE(readers.has_value()) << readers.error().message();
        EXPECT_EQ(*readers, c.readers);
        ASSERT_FALSE(records.empty());
        EXPECT_LE(records.size(), MOST_RECORDS);
        EXPECT_EQ(records.front().done, 1u);
        EXPECT_EQ(records.back().done, c.entries);
    }

    // Small files before a large one are told of while the large one is written, not after it.
    fs::remove_all(source);
    files.clear();
    std::string inputs;
    for (int i = 0; i < 10; ++i) {
        files.push_back({ "Pkg/" + std::to_string(i) + ".txt", "small" });
        inputs += "Pkg/" + std::to_string(i) + ".txt ";
    }
    make_tree(source, files);
    write_text(source / "Pkg/large.bin", "");
    fs::resize_file(source / "Pkg/large.bin", 4 * internal::BATCH_BYTES);  // zeros, which compress to little
    fs::remove(download);
    pack(source, "zip -q", download, inputs + "Pkg/large.bin");
    fs::remove_all(staging);
    fs::create_directories(staging);
    records.clear();
    auto unpacked = internal::unpack_in_child(context(stepping), ArchiveKind::Zip, size_budget(0));
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error().message();
    EXPECT_EQ(records, (std::vector<InstallProgress> { { "5:0", PHASE_EXTRACTING, 1, 11, 1 }, { "5:0", PHASE_EXTRACTING, 10, 11, 1 },
                           { "5:0", PHASE_EXTRACTING, 11, 11, 1 } }));
}

// However many entries lie in a folder, a reader asks the system to make it once.
TEST_F(UnpackTest, EachFolderIsMadeOnceByEachReader)
{
    std::vector<TreeFile> files { { "Pkg/manifest.json", "{}" } };
    for (int i = 0; i < 200; ++i) {
        files.push_back({ "Pkg/textures/" + std::to_string(i) + ".dds", std::to_string(i) });
        files.push_back({ "Pkg/models/parts/" + std::to_string(i) + ".bin", std::to_string(i) });
    }
    make_tree(source, files);
    const Snapshot expected = snapshot(source);
    // Pkg, Pkg/textures, Pkg/models, Pkg/models/parts.
    constexpr std::uint64_t FOLDERS = 4;
    struct Case {
        const char* command;
        const char* inputs;
        ArchiveKind kind;
    };
    const Case cases[] = {
        { "zip -q -r", ".", ArchiveKind::Zip },
        { "zip -q -r -D", ".", ArchiveKind::Zip },  // no folder entries: folders made for files only
        { "7z a", "*", ArchiveKind::SevenZip },
        { "rar a -idq -r -ma5", "*", ArchiveKind::Rar },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(download);
        pack(source, c.command, download, c.inputs);
        fs::remove_all(staging);
        fs::create_directories(staging);
        auto folder = platform::StagingFolder::open(staging);
        ASSERT_TRUE(folder.has_value());
        const auto unpack_context = context(clock);
        internal::Unpacking unpacking(unpack_context, std::move(*folder), size_budget(0));
        auto unpacked = c.kind == ArchiveKind::Rar ? internal::unpack_rar(unpacking, unpack_context)
                                                   : internal::unpack_with_libarchive(unpacking, unpack_context, c.kind);
        ASSERT_TRUE(unpacked.has_value()) << unpacked.error().message();
        EXPECT_EQ(snapshot(staging), expected);
#ifdef SKYLOFT_UNPACK_TEST_SEAMS
        EXPECT_EQ(unpacking.staging().folder_creations(), FOLDERS);
#else
        ADD_FAILURE() << "only a test build counts the folders it asks for";
#endif
    }
}

struct HostileCase {
    const char* label;
    using Make = std::function<void(const fs::path& source, const fs::path& archive, const fs::path& root)>;
    Make make;
    std::string message;  // the whole user-visible text
};

std::string unpack_message(const std::string& text)
{
    return "The archive could not be unpacked: " + text + ".";
}

std::string link_message(const std::string& name)
{
    return unpack_message("it holds a link (\"" + name + "\"), and links are not allowed in add-on archives");
}

std::string encrypted_message(const std::string& name)
{
    return unpack_message("it holds an encrypted entry (\"" + name + "\"), and password-protected archives are not supported");
}

const std::string RAR_ENCRYPTED = unpack_message("the RAR archive is encrypted, and password-protected archives are not supported");

void package_tree(const fs::path& source)
{
    make_tree(source, { { "Pkg/manifest.json", "{}" }, { "Pkg/data.bin", binary_content(3000, 3) } });
}

// The make step of a case whose archive is the package tree packed by `command`, cut to the
// `kept` part of its size when less than 1.
HostileCase::Make packed_package(std::string command, std::string inputs, double kept = 1.0)
{
    return [=](const fs::path& source, const fs::path& archive, const fs::path&) {
        package_tree(source);
        pack(source, command, archive, inputs);
        if (kept < 1.0)
            truncate_file(archive, kept);
    };
}

// The same with a link to root/`target` at `link` in the package tree, packed as a link.
HostileCase::Make packed_package_with_link(std::string command, std::string inputs, std::string target, std::string link)
{
    return [=](const fs::path& source, const fs::path& archive, const fs::path& root) {
        package_tree(source);
        fs::create_symlink(root / target, source / link);
        pack(source, command, archive, inputs);
    };
}

// A package holding a link to root/outside, then a file that would be written through it.
std::vector<RawEntry> link_then_file_through_it(const fs::path& root)
{
    return { { "Pkg/manifest.json", "{}" }, { "Pkg/out", (root / "outside").string(), EntryKind::SymbolicLink }, { "Pkg/out/evil.txt", "x" } };
}

// Each format the unpacker reads, with the command that packs it.
struct Packer {
    const char* command;
    ArchiveKind kind;
};
constexpr Packer PACKERS[] = {
    { "zip -q -r", ArchiveKind::Zip },
    { "7z a", ArchiveKind::SevenZip },
    { "rar a -idq -r -ma5", ArchiveKind::Rar },
};

// "Pkg/d/d/.../{leaf}" with `depth` parts in all.
std::string nested_name(std::size_t depth, const std::string& leaf)
{
    std::string name = "Pkg/";
    for (std::size_t i = 2; i < depth; ++i)
        name += "d/";
    return name + leaf;
}

// Replaces the first `count` occurrences (every one when 0) of `from` in the file by `to`, which
// has the same length: names that zip writers refuse to store.
void patch_bytes(const fs::path& file, const std::string& from, const std::string& to, std::size_t count = 0)
{
    std::string bytes = read_text(file);
    std::size_t done = 0;
    for (auto at = bytes.find(from); at != std::string::npos && (count == 0 || done < count); at = bytes.find(from, at + 1), ++done)
        bytes.replace(at, from.size(), to);
    ASSERT_GT(done, 0u);
    write_text(file, bytes);
}

std::string too_deep_message(const std::string& name)
{
    return unpack_message("the entry \"" + name + "\" lies more than 64 folders deep, deeper than any add-on");
}

std::string rar_damaged_message(const std::string& why)
{
    return unpack_message("the RAR archive is damaged (" + why + ")");
}

// Hand-made RAR 5 pieces: an archive header with the given extra records, the end header, and
// the quick-open service header holding `entries`.
std::string rar5_archive_header(const std::string& records = "")
{
    std::string flags = records.empty() ? rar5_number(0) : rar5_number(1) + rar5_number(records.size());
    return rar5_block(rar5_number(1) + flags + rar5_number(0) + records);
}

const std::string RAR5_END = rar5_block(rar5_number(5) + rar5_number(0) + rar5_number(0));
const std::string EMPTY_NAME = rar5_record(2, rar5_number(1) + rar5_number(0));

// A locator record whose quick-open offset always takes two bytes, so that the header's size does
// not depend on it.
std::string quick_open_locator(std::uint64_t offset)
{
    return rar5_record(1, rar5_number(1) + std::string { static_cast<char>((offset & 0x7F) | 0x80), static_cast<char>(offset >> 7) });
}

std::string quick_open_block(const std::string& entries)
{
    std::string fields = rar5_number(0) + rar5_number(entries.size()) + rar5_number(0) + rar5_number(0) + rar5_number(0) + rar5_number(2) + "QO";
    return rar5_block(rar5_number(3) + rar5_number(2) + rar5_number(entries.size()) + fields, entries);
}

std::vector<HostileCase> hostile_cases()
{
    return {
        { "zip parent path",
            [](auto&, auto& archive, auto&) { write_raw_zip(archive, { { "Pkg/manifest.json", "{}" }, { "../../../outside/evil.txt", "x" } }); },
            unpack_message("unsafe path \"../../../outside/evil.txt\"") },
        { "zip absolute path",
            [](auto&, auto& archive, auto& root) { write_raw_zip(archive, { { (root / "outside/evil.txt").string(), "x" } }); },
            "" },
        { "zip drive letter", [](auto&, auto& archive, auto&) { write_raw_zip(archive, { { "C:/evil.txt", "x" } }); },
            unpack_message("unsafe path \"C:/evil.txt\"") },
        { "zip colon in a name", [](auto&, auto& archive, auto&) { write_raw_zip(archive, { { "Pkg/file.txt:stream", "x" } }); },
            unpack_message("unsafe path \"Pkg/file.txt:stream\"") },
        { "zip link entry, then a file through it",
            [](auto&, auto& archive, auto& root) { write_raw_zip(archive, link_then_file_through_it(root)); },
            link_message("Pkg/out") },
        { "zip link stored by zip -y", packed_package_with_link("zip -q -r -y", ".", "outside/keep.txt", "Pkg/keep-link"),
            link_message("Pkg/keep-link") },
        { "zip duplicate names",
            [](auto&, auto& archive, auto&) {
                write_raw_zip(archive, { { "Pkg/manifest.json", "{}" }, { "Pkg/manifest.json", "{\"second\":1}" } });
            },
            unpack_message("it holds the file \"Pkg/manifest.json\" more than once") },
        { "zip packages equal but for case",
            [](auto&, auto& archive, auto&) { write_raw_zip(archive, { { "livery/manifest.json", "{}" }, { "LIVERY/manifest.json", "{}" } }); },
            unpack_message("it contains two packages with the same folder name") },
        { "zip encrypted",
            packed_package("zip -q -r -P secret", "."),
            encrypted_message("Pkg/data.bin") },
        { "zip truncated",
            packed_package("zip -q -r", ".", 0.5),
            unpack_message("it is damaged or incomplete (Unrecognized archive format)") },
        { "zip bytes that fail their CRC",
            [](auto& source, auto& archive, auto&) {
                make_tree(source, { { "Pkg/manifest.json", "{}" }, { "Pkg/data.txt", "MARKER-DATA " + std::string(3000, 'x') } });
                pack(source, "zip -q -r -Z store", archive, ".");
                patch_bytes(archive, "MARKER-DATA", "MARKER-DATX");
            },
            unpack_message("ZIP bad CRC: 0xafc476e0 should be 0x2173d795") },
        { "7z parent path",
            [](auto&, auto& archive, auto&) { write_raw_7z(archive, { { "Pkg/manifest.json", "{}" }, { "../outside/evil.txt", "x" } }); },
            unpack_message("unsafe path \"../outside/evil.txt\"") },
        { "7z absolute path",
            [](auto&, auto& archive, auto& root) { write_raw_7z(archive, { { (root / "outside/evil.txt").string(), "x" } }); },
            "" },
        { "7z link entry",
            [](auto&, auto& archive, auto& root) { write_raw_7z(archive, link_then_file_through_it(root)); },
            link_message("Pkg/out") },
        { "7z link stored by 7z -snl", packed_package_with_link("7z a -snl", "*", "outside/keep.txt", "Pkg/keep-link"),
            link_message("Pkg/keep-link") },
        { "7z encrypted content",
            packed_package("7z a -psecret", "*"),
            encrypted_message("Pkg/data.bin") },
        { "7z encrypted names",
            packed_package("7z a -psecret -mhe=on", "*"),
            "" },
        { "7z truncated",
            packed_package("7z a", "*", 0.6),
            unpack_message("it is damaged (its header lies past the end of the file)") },
        { "rar parent path",
            [](auto& source, auto& archive, auto&) {
                make_tree(source, { { "Pkg/manifest.json", "{}" }, { "zz/evil.txt", "x" } });
                pack(source, "rar a -idq -r -ma5", archive, "*");
                rename_in_rar5(archive, "zz/evil.txt", "../evil.txt");
            },
            unpack_message("unsafe path \"../evil.txt\"") },
        { "rar link stored by rar -ol", packed_package_with_link("rar a -idq -r -ma5 -ol", "*", "outside", "Pkg/out"),
            link_message("Pkg/out") },
        { "rar hard link stored by rar -oh",
            [](auto& source, auto& archive, auto&) {
                package_tree(source);
                fs::create_hard_link(source / "Pkg/data.bin", source / "Pkg/twin.bin");
                pack(source, "rar a -idq -r -ma5 -oh", archive, "Pkg/data.bin Pkg/twin.bin Pkg/manifest.json");
            },
            link_message("Pkg/twin.bin") },
        { "rar encrypted content",
            packed_package("rar a -idq -r -ma5 -psecret", "*"),
            encrypted_message("Pkg/data.bin") },
        { "rar encrypted names",
            packed_package("rar a -idq -r -ma5 -hpsecret", "*"),
            RAR_ENCRYPTED },
        { "rar truncated",
            [](auto& source, auto& archive, auto&) {
                make_tree(source, { { "Pkg/manifest.json", "{}" }, { "Pkg/data.bin", binary_content(300'000, 4) } });
                pack(source, "rar a -idq -r -ma5", archive, "*");
                truncate_file(archive, 0.5);
            },
            "" },
        // UnRAR 6.2x reads through a null pointer on an archive header naming the archive with
        // an empty name, wherever it meets one; its checksum is not looked at.
        { "rar archive header naming the archive with an empty name",
            [](auto& source, auto& archive, auto&) {
                package_tree(source);
                pack(source, "rar a -idq -r -ma5", archive, "*");
                // rar's locator record (no quick-open offset yet) made a metadata record: name, size 0.
                patch_bytes(archive, std::string("\x06\x01\x01\x80\x80\x80\x00", 7), std::string("\x06\x02\x01\x80\x80\x80\x00", 7));
            },
            rar_damaged_message("its archive header holds an empty archive name") },
        { "rar second archive header",
            [](auto&, auto& archive, auto&) { write_text(archive, std::string(RAR5_MARK) + rar5_archive_header() + rar5_archive_header(EMPTY_NAME) + RAR5_END); },
            rar_damaged_message("it holds more than one archive header") },
        { "rar quick-open position at an archive header",
            [](auto&, auto& archive, auto&) {
                std::string first = rar5_archive_header(quick_open_locator(0));
                std::uint64_t after_end = RAR5_MARK.size() + first.size() + RAR5_END.size();
                first = rar5_archive_header(quick_open_locator(after_end - RAR5_MARK.size()));
                write_text(archive, std::string(RAR5_MARK) + first + RAR5_END + rar5_archive_header(EMPTY_NAME));
            },
            rar_damaged_message("it holds more than one archive header") },
        { "rar quick-open copy standing in for the end header as an archive header",
            [](auto&, auto& archive, auto&) {
                std::string first = rar5_archive_header(quick_open_locator(0));
                std::uint64_t end_at = RAR5_MARK.size() + first.size();
                std::uint64_t quick_open_at = end_at + RAR5_END.size();
                first = rar5_archive_header(quick_open_locator(quick_open_at - RAR5_MARK.size()));
                std::string copy = rar5_archive_header(EMPTY_NAME);
                std::string entry = rar5_block(rar5_number(0) + rar5_number(quick_open_at - end_at) + rar5_number(copy.size()) + copy);
                write_text(archive, std::string(RAR5_MARK) + first + RAR5_END + quick_open_block(entry));
            },
            rar_damaged_message("its quick-open data does not match its headers") },
        { "zip name holding a NUL byte",
            [](auto&, auto& archive, auto&) {
                write_raw_zip(archive, { { "Pkg/manifest.json", "{}" }, { "Pkg/data.txt#.exe", "x" } });
                patch_bytes(archive, "data.txt#", std::string("data.txt\0", 9));
            },
            unpack_message("unsafe path \"Pkg/data.txt\\0.exe\"") },
        { "zip name holding a NUL byte in its local header only",
            [](auto&, auto& archive, auto&) {
                write_raw_zip(archive, { { "Pkg/manifest.json", "{}" }, { "Pkg/data.txt#.exe", "x" } });
                patch_bytes(archive, "data.txt#", std::string("data.txt\0", 9), 1);
            },
            unpack_message("unsafe path \"Pkg/data.txt\\0.exe\"") },
        { "zip file nested deeper than any add-on",
            [](auto&, auto& archive, auto&) { write_raw_zip(archive, { { "Pkg/manifest.json", "{}" }, { nested_name(65, "f.txt"), "x" } }); },
            too_deep_message(nested_name(65, "f.txt")) },
        { "zip folder nested deeper than any add-on",
            [](auto&, auto& archive, auto&) {
                write_raw_zip(archive, { { "Pkg/manifest.json", "{}" }, { nested_name(65, "e/"), "", EntryKind::Folder } });
            },
            too_deep_message(nested_name(65, "e/")) },
        { "7z file nested deeper than any add-on",
            [](auto&, auto& archive, auto&) { write_raw_7z(archive, { { "Pkg/manifest.json", "{}" }, { nested_name(65, "f.txt"), "x" } }); },
            too_deep_message(nested_name(65, "f.txt")) },
        { "rar tree nested deeper than any add-on",
            [](auto& source, auto& archive, auto&) {
                make_tree(source, { { "Pkg/manifest.json", "{}" }, { nested_name(65, "f.txt"), "x" } });
                pack(source, "rar a -idq -r -ma5", archive, "*");
            },
            too_deep_message(nested_name(65, "f.txt")) },
        { "7z header claiming 50 million blocks",
            [](auto&, auto& archive, auto&) {
                write_text(archive, seven_zip_with_header("\x01\x04\x07\x0B" + seven_zip_number(50'000'000) + std::string("\x00\x01\x00", 3)));
            },
            unpack_message("it is damaged (its header lists more items than it holds)") },
        { "not an archive", [](auto&, auto& archive, auto&) { write_text(archive, "PK\x03"); },
            unpack_message("it is not a ZIP, 7z or RAR file") },
        { "gzip", [](auto&, auto& archive, auto&) { write_text(archive, "\x1F\x8B\x08\x00\x00\x00\x00\x00"); },
            unpack_message("it is not a ZIP, 7z or RAR file") },
        { "empty zip", [](auto&, auto& archive, auto&) { write_text(archive, std::string("PK\x05\x06", 4) + std::string(18, '\0')); },
            unpack_message("it contains no MSFS package (no manifest.json found)") },
    };
}

TEST_F(UnpackTest, HostileArchivesFailAndLeaveNothingOutsideStaging)
{
    for (const auto& c : hostile_cases()) {
        SCOPED_TRACE(c.label);
        fs::remove_all(source);
        fs::create_directories(source);
        fs::remove(download);
        c.make(source, download, root.path());
        if (::testing::Test::HasFatalFailure())
            return;
        fs::remove_all(source);  // the fixture's own links must not count as written
        const Snapshot before = outside_staging();
        auto packages = unpack();
        ASSERT_FALSE(packages.has_value());
        EXPECT_NE(packages.error().kind, JobErrorKind::Cancelled);
        if (!c.message.empty())
            EXPECT_EQ(packages.error().message(), c.message);
        else
            EXPECT_EQ(packages.error().kind, JobErrorKind::UnpackFailed) << packages.error().message();
        EXPECT_EQ(outside_staging(), before);
        // Nothing in staging is a link, so nothing the job does later can be led outside.
        for (auto it = fs::recursive_directory_iterator(staging); it != fs::recursive_directory_iterator(); ++it)
            EXPECT_FALSE(it->is_symlink()) << it->path();
    }
}

// A name held both as a file and as a folder (a folder entry, or the folder of an entry below
// it) is the same refusal in each of the four orders the two can come in.
TEST_F(UnpackTest, ANameHeldAsAFileAndAsAFolderIsRefusedAsSuchInEveryOrder)
{
    const std::string both = unpack_message("it holds \"Pkg/Q\" both as a file and as a folder");
    const RawEntry file { "Pkg/Q", "a file" };
    const RawEntry below { "Pkg/Q/y.txt", "below" };
    const RawEntry folder { "Pkg/Q/", "", EntryKind::Folder };
    struct Case {
        const char* label;
        std::vector<RawEntry> entries;
        std::string message;
    };
    const Case cases[] = {
        { "a file, then a file below it", { file, below }, both },
        { "a file below, then the file", { below, file }, both },
        { "a file, then a folder entry", { file, folder }, both },
        { "a folder entry, then a file", { folder, file }, both },
        { "a file deeper below a file", { file, { "Pkg/Q/a/b/z.txt", "deep" } }, both },
    };
    using Write = void (*)(const fs::path&, const std::vector<RawEntry>&);
    const std::pair<const char*, Write> writers[] = { { "zip", write_raw_zip }, { "7z", write_raw_7z } };
    for (const auto& [format, write] : writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format) + ": " + c.label);
            fs::remove(download);
            std::vector<RawEntry> entries { { "Pkg/manifest.json", "{}" } };
            entries.insert(entries.end(), c.entries.begin(), c.entries.end());
            write(download, entries);
            auto packages = unpack();
            ASSERT_FALSE(packages.has_value());
            EXPECT_EQ(packages.error().message(), c.message);
        }
    }
}

TEST_F(UnpackTest, EntriesAtTheDepthLimitUnpack)
{
    for (const Packer& packer : PACKERS) {
        SCOPED_TRACE(packer.command);
        fs::remove_all(source);
        fs::remove(download);
        make_tree(source, { { "Pkg/manifest.json", "{}" }, { nested_name(64, "f.txt"), "deep" } });
        pack(source, packer.command, download, "Pkg");
        auto packages = unpack();
        ASSERT_TRUE(packages.has_value()) << packages.error().message();
        EXPECT_EQ(read_text(staging / nested_name(64, "f.txt")), "deep");
    }
}

TEST_F(UnpackTest, EncryptedEntriesNameTheEntry)
{
    struct Case {
        const char* command;
        const char* inputs;
        std::string message;
    };
    const Case cases[] = {
        { "zip -q -r -P secret", "Pkg", encrypted_message("Pkg/manifest.json") },
        { "7z a -psecret", "Pkg", encrypted_message("Pkg/manifest.json") },
        { "rar a -idq -r -ma5 -psecret", "Pkg/manifest.json", encrypted_message("Pkg/manifest.json") },
    };
    make_tree(source, { { "Pkg/manifest.json", "{}" } });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(download);
        pack(source, c.command, download, c.inputs);
        auto packages = unpack();
        ASSERT_FALSE(packages.has_value());
        EXPECT_EQ(packages.error().message(), c.message);
    }
}

TEST_F(UnpackTest, RarFolderWithAnUnsafeNameIsPassedOver)
{
    make_tree(source, { { "Pkg/manifest.json", "{}" } });
    fs::create_directories(source / "zz");
    pack(source, "rar a -idq -r -ma5", download, "*");
    rename_in_rar5(download, "zz", "..");
    auto packages = unpack();
    ASSERT_TRUE(packages.has_value()) << packages.error().message();
    EXPECT_EQ(packages->size(), 1u);
    EXPECT_FALSE(fs::exists(staging / "zz"));
}

TEST_F(UnpackTest, SizeBudgetStopsTheEntryThatCrossesIt)
{
    struct Case {
        const char* command;
        ArchiveKind kind;
        bool partial_file;  // ZIP and 7z stop after writing budget + 1 bytes; RAR checks the declared size before
    };
    const Case cases[] = {
        { "zip -q -r", ArchiveKind::Zip, true },
        { "7z a", ArchiveKind::SevenZip, true },
        { "rar a -idq -r -ma5", ArchiveKind::Rar, false },
    };
    make_tree(source, { { "Pkg/manifest.json", "{}" }, { "Pkg/big.bin", std::string(10'000, 'b') } });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(download);
        fs::remove_all(staging);
        pack(source, c.command, download, "*");
        auto over = unpack_with_budget(c.kind, 10'001);  // 2 + 10,000 bytes in all
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error().message(),
            unpack_message("it unpacks to far more than an add-on of this download size can be, so unpacking was stopped"));
        std::uintmax_t written = 0;
        for (auto it = fs::recursive_directory_iterator(staging); it != fs::recursive_directory_iterator(); ++it)
            written += it->is_regular_file() ? it->file_size() : 0;
        if (c.partial_file)
            EXPECT_EQ(written, 10'002u);
        else
            EXPECT_LE(written, 10'001u);

        fs::remove_all(staging);
        EXPECT_TRUE(unpack_with_budget(c.kind, 10'002).has_value());
    }
}

TEST_F(UnpackTest, CancelTakesEffectBeforeTheNextEntry)
{
    make_tree(source, { { "Pkg/manifest.json", "{}" }, { "Pkg/a.txt", "a" }, { "Pkg/b.txt", "b" } });
    for (const auto& [command, kind] : PACKERS) {
        SCOPED_TRACE(command);
        fs::remove(download);
        pack(source, command, download, "Pkg/manifest.json Pkg/a.txt Pkg/b.txt");

        // Set before the start: the unpacker is not even started.
        cancel = true;
        on_record = nullptr;
        auto cancelled = unpack();
        ASSERT_FALSE(cancelled.has_value());
        EXPECT_EQ(cancelled.error().message(), "cancelled");
        EXPECT_TRUE(fs::is_empty(staging));

        // Set while the first entry is reported: the second one is never written (in the
        // unpacker's own loop; its parent ends it at a cancel).
        cancel = false;
        on_record = [this](const InstallProgress&) { cancel = true; };
        fs::remove_all(staging);
        auto stopped = unpack_with_budget(kind, size_budget(0));
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error().kind, JobErrorKind::Cancelled);
        std::size_t files = 0;
        for (auto it = fs::recursive_directory_iterator(staging); it != fs::recursive_directory_iterator(); ++it)
            files += it->is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u);
        cancel = false;
    }
}

// A cancel that arrives while one large entry is being written by one reader stops that entry:
// the flag is set at a look inside the entry's bytes once some of them are written, and not one
// more byte follows. (7z's encoder on one thread writes one LZMA2 stream without pieces, which
// one reader decodes; pieces decoded at once have a test of their own.)
TEST_F(UnpackTest, CancelTakesEffectInsideALargeEntry)
{
    constexpr std::uintmax_t BIG = 256u * 1024 * 1024;
    constexpr std::uint64_t TRIP_AFTER = 1024 * 1024;  // more than the small entries hold
    make_tree(source, { { "Pkg/manifest.json", "{}" }, { "Pkg/big.bin", "" }, { "Pkg/z-after.txt", "z" } });
    fs::resize_file(source / "Pkg/big.bin", BIG);  // sparse: zeros that compress to almost nothing
    for (const auto& [packer, kind] : PACKERS) {
        std::string command = kind == ArchiveKind::SevenZip ? std::string(packer) + " -mmt=1" : packer;
        SCOPED_TRACE(command);
        fs::remove(download);
        fs::remove_all(staging);
        fs::create_directories(staging);
        pack(source, command, download, "Pkg/manifest.json Pkg/big.bin Pkg/z-after.txt");
        cancel = false;
        std::optional<std::uint64_t> written_at_cancel;
        auto context_with_seam = context(clock);
        context_with_seam.on_cancel_check_in_entry = [&](std::uint64_t written) {
            if (!written_at_cancel && written >= TRIP_AFTER) {
                written_at_cancel = written;
                cancel = true;
            }
        };
        auto stopped = unpack_archive(context_with_seam, kind, size_budget(0));
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error().kind, JobErrorKind::Cancelled);
        ASSERT_TRUE(written_at_cancel.has_value());
        EXPECT_LT(*written_at_cancel, BIG);
        EXPECT_EQ(fs::file_size(staging / "Pkg/big.bin"), *written_at_cancel);
        EXPECT_FALSE(fs::exists(staging / "Pkg/z-after.txt"));
    }
    cancel = false;
}

// Archives of several solid blocks are unpacked by several readers at once, each taking whole
// blocks. The readers share the checks, the budget and the cancel flag of a single one.

std::size_t regular_files(const fs::path& root)
{
    std::size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        files += it->is_regular_file() ? 1 : 0;
    return files;
}

// "Pkg/manifest.json" and `count` files of 3000 bytes, "Pkg/f0.bin" ... (7z keeps them in this
// order).
void block_files(const fs::path& source, int count)
{
    std::vector<TreeFile> files { { "Pkg/manifest.json", "{}" } };
    for (int i = 0; i < count; ++i)
        files.push_back({ "Pkg/f" + std::to_string(i) + ".bin", binary_content(3000, static_cast<unsigned>(10 + i)) });
    make_tree(source, files);
}

TEST_F(UnpackTest, SevenZipBlocksAllComeOutOnce)
{
    block_files(source, 12);
    make_tree(source, { { "Pkg/empty.txt", "" }, { "Pkg/sub/deeper/g.bin", binary_content(5000, 99) } });
    fs::create_directories(source / "Pkg/empty-folder");
    const Snapshot expected = snapshot(source);
    for (const char* command : { "7z a -ms=1f", "7z a -ms=3f -mhc=off", "7z a -ms=off -m0=LZMA", "7z a -ms=5f -mf=off -m0=BCJ2 -m1=LZMA -m2=LZMA -m3=LZMA -mb0:1 -mb0s1:2 -mb0s2:3" }) {
        SCOPED_TRACE(command);
        fs::remove(download);
        pack(source, command, download, "*");
        auto packages = unpack();
        ASSERT_TRUE(packages.has_value()) << packages.error().message();
        EXPECT_EQ(*packages, (std::vector<DetectedPackage> { { staging / "Pkg", "Pkg" } }));
        EXPECT_EQ(snapshot(staging), expected);
    }
}

TEST_F(UnpackTest, SevenZipBlocksShareOneBudget)
{
    block_files(source, 8);  // 2 + 8 x 3,000 bytes, one file in each block
    pack(source, "7z a -ms=1f", download, "*");
    auto over = unpack_with_budget(ArchiveKind::SevenZip, 24'001);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(),
        unpack_message("it unpacks to far more than an add-on of this download size can be, so unpacking was stopped"));

    fs::remove_all(staging);
    ASSERT_TRUE(unpack_with_budget(ArchiveKind::SevenZip, 24'002).has_value());
    EXPECT_EQ(regular_files(staging), 9u);
}

// 65 parts, sorted after the files of block_files.
std::string deep_last_name()
{
    return "Pkg/z/" + nested_name(64, "f.txt").substr(4);
}

// Refused entries are found before any block is unpacked: whichever reader would meet one, the
// archive fails with its message and nothing is written.
TEST_F(UnpackTest, SevenZipRefusedEntryInALaterBlockStopsEverything)
{
    const HostileCase cases[] = {
        { "link in the last block",
            [](auto& source, auto& archive, auto& root) {
                block_files(source, 6);
                fs::create_symlink(root / "outside/keep.txt", source / "Pkg/z-link");
                pack(source, "7z a -ms=1f -snl", archive, "*");
            },
            link_message("Pkg/z-link") },
        { "name climbing out, in the last block",
            [](auto& source, auto& archive, auto&) {
                block_files(source, 6);
                fs::create_directories(source / "Pkg/z");
                pack(source, "7z a -ms=1f -spf", archive, "Pkg/manifest.json Pkg/f0.bin Pkg/f1.bin Pkg/f2.bin Pkg/z/../../../outside/keep.txt");
            },
            unpack_message("unsafe path \"Pkg/z/../../../outside/keep.txt\"") },
        { "file too deep, in the last block",
            [](auto& source, auto& archive, auto&) {
                block_files(source, 6);
                make_tree(source, { { deep_last_name(), "x" } });
                pack(source, "7z a -ms=1f", archive, "*");
            },
            too_deep_message(deep_last_name()) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(source);
        fs::create_directories(source);
        fs::remove(download);
        c.make(source, download, root.path());
        const Snapshot before = outside_staging();
        auto packages = unpack();
        ASSERT_FALSE(packages.has_value());
        EXPECT_EQ(packages.error().message(), c.message);
        EXPECT_TRUE(fs::is_empty(staging));
        EXPECT_EQ(outside_staging(), before);
    }
}

// A block whose bytes are damaged is only found while it is unpacked: the reader that meets it
// stops the others, and its error, not theirs, is the archive's.
TEST_F(UnpackTest, SevenZipDamagedLaterBlockIsTheReportedError)
{
    block_files(source, 6);
    make_tree(source, { { "Pkg/z-last.bin", binary_content(3000, 7) } });
    // With the header stored as it is, the last block's bytes end where the header starts (the
    // offset at bytes 12 to 19).
    pack(source, "7z a -ms=1f -mhc=off", download, "*");
    std::string bytes = read_text(download);
    std::uint64_t header_offset = 0;
    for (int i = 7; i >= 0; --i)
        header_offset = (header_offset << 8) | static_cast<unsigned char>(bytes[12 + static_cast<std::size_t>(i)]);
    bytes[32 + header_offset - 100] ^= 0x5A;
    write_text(download, bytes);
    auto packages = unpack();
    ASSERT_FALSE(packages.has_value());
    EXPECT_EQ(packages.error().kind, JobErrorKind::UnpackFailed);
    EXPECT_NE(packages.error().message().find("CRC"), std::string::npos) << packages.error().message();
}

TEST_F(UnpackTest, SevenZipBlocksStopAtOneCancel)
{
    // Set before the start: no reader writes anything.
    block_files(source, 6);
    pack(source, "7z a -ms=1f", download, "*");
    cancel = true;
    auto cancelled = unpack();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, JobErrorKind::Cancelled);
    EXPECT_TRUE(fs::is_empty(staging));
    cancel = false;

    // Set by the reader that first has 1 MiB of its large entry written: that reader stops at
    // once, inside its entry, and every other reader at its next look at the flag.
    constexpr std::uintmax_t BIG = 256u * 1024 * 1024;
    fs::remove_all(source);
    make_tree(source, { { "Pkg/manifest.json", "{}" }, { "Pkg/big-a.bin", "" }, { "Pkg/big-b.bin", "" } });
    fs::resize_file(source / "Pkg/big-a.bin", BIG);  // sparse: zeros that compress to almost nothing
    fs::resize_file(source / "Pkg/big-b.bin", BIG);
    fs::remove(download);
    pack(source, "7z a -ms=1f", download, "*");
    fs::remove_all(staging);
    fs::create_directories(staging);
    std::atomic<bool> tripped { false };
    auto context_with_seam = context(clock);
    context_with_seam.on_cancel_check_in_entry = [&](std::uint64_t written) {
        if (written >= 1024 * 1024 && !tripped.exchange(true))
            cancel = true;
    };
    auto stopped = unpack_archive(context_with_seam, ArchiveKind::SevenZip, size_budget(0));
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, JobErrorKind::Cancelled);
    std::uintmax_t written = 0;
    for (const char* name : { "Pkg/big-a.bin", "Pkg/big-b.bin" })
        written += fs::exists(staging / name) ? fs::file_size(staging / name) : 0;
    EXPECT_TRUE(tripped);
    EXPECT_LT(written, 2 * BIG);
    cancel = false;
}

// RAR archives that are not solid are shared among reader processes, each unpacking a run of
// consecutive entries. Together they refuse what one reader refuses, in its words, and write the
// same tree.

constexpr unsigned RAR_READERS = 4;
constexpr std::size_t RAR_FILE_SIZE = 100'000;
constexpr int RAR_FILES = 12;

// "Pkg/manifest.json" and 12 files of 100,000 bytes that do not compress, "Pkg/f0.bin" ...
// "Pkg/f11.bin": work enough for four readers, three files each. Returns them in this order, as
// rar's inputs, with `last` after them.
std::string rar_reader_files(const fs::path& source, const std::string& last = "")
{
    std::vector<TreeFile> files { { "Pkg/manifest.json", "{}" } };
    std::string inputs = "Pkg/manifest.json";
    for (int i = 0; i < RAR_FILES; ++i) {
        std::string name = "Pkg/f" + std::to_string(i) + ".bin";
        files.push_back({ name, binary_content(RAR_FILE_SIZE, static_cast<unsigned>(40 + i)) });
        inputs += " " + name;
    }
    make_tree(source, files);
    return last.empty() ? inputs : inputs + " " + last;
}

constexpr std::uint64_t RAR_READER_BYTES = 2 + RAR_FILES * RAR_FILE_SIZE;

// Makes the reader files and one more, `packed_as`, packs them with it last and renames it in the
// archive to `renamed_to` (of the same length).
std::function<void(const fs::path&, const fs::path&)> last_renamed(std::string packed_as, std::string renamed_to)
{
    return [=](const fs::path& source, const fs::path& archive) {
        make_tree(source, { { packed_as, "last" } });
        pack(source, "rar a -idq -ma5 -m1", archive, rar_reader_files(source, packed_as));
        rename_in_rar5(archive, packed_as, renamed_to);
    };
}

// Packs `first` alone, then the reader files and `packed_as` after them, and renames `packed_as` in
// the archive to `renamed_to` (of the same length): `first` falls to the first reader, `packed_as` to
// the last. A name ending in "/" is an empty folder, packed without the "/" (in one packing, rar puts
// folders after the files).
std::function<void(const fs::path&, const fs::path&)> first_and_last_renamed(std::string first, std::string packed_as, std::string renamed_to)
{
    return [=](const fs::path& source, const fs::path& archive) {
        auto made = [&source](const std::string& name) {
            if (!name.ends_with('/')) {
                make_tree(source, { { name, "made" } });
                return name;
            }
            fs::create_directories(source / name);
            return name.substr(0, name.size() - 1);
        };
        const std::string last = made(packed_as);
        pack(source, "rar a -idq -ma5 -m1", archive, made(first));
        pack(source, "rar a -idq -ma5 -m1", archive, rar_reader_files(source, last));
        rename_in_rar5(archive, last, renamed_to);
    };
}

class RarReadersTest : public UnpackTest {
protected:
    // Unpacks the download by at most `readers` reader processes into an empty staging folder;
    // the number of readers that did.
    std::expected<unsigned, JobError> unpack_by(unsigned readers, std::uint64_t budget = size_budget(0))
    {
        fs::remove_all(staging);
        fs::create_directories(staging);
        return internal::unpack_in_children(context(clock), ArchiveKind::Rar, budget, internal::HeaderChecks::On, readers);
    }
};

TEST_F(RarReadersTest, SharedArchiveUnpacksLikeOneReader)
{
    rar_reader_files(source);
    make_tree(source, { { "Pkg/empty.txt", "" }, { "Pkg/sub/deeper/g.bin", binary_content(5000, 99) }, { "Top.txt", "top" } });
    fs::create_directories(source / "Pkg/empty-folder");
    const Snapshot expected = snapshot(source);
    struct Case {
        const char* command;
        unsigned readers;  // with four allowed
    };
    const Case cases[] = {
        { "rar a -idq -r -ma5 -m1", RAR_READERS },
        { "rar a -idq -r -ma5 -m0", RAR_READERS },
        { "rar a -idq -r -ma5 -m5 -qo+ -md4m", RAR_READERS },
        { "rar a -idq -r -ma5 -m3 -htc", RAR_READERS },
        // Solid: each entry needs the ones before it decoded.
        { "rar a -idq -r -ma5 -m1 -s", 1 },
        { "rar a -idq -r -ma5 -m1 -k", 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(download);
        pack(source, c.command, download, "*");
        auto one = unpack_by(1);
        ASSERT_TRUE(one.has_value()) << one.error().message();
        EXPECT_EQ(*one, 1u);
        const Snapshot by_one = snapshot(staging);
        EXPECT_EQ(by_one, expected);
        auto several = unpack_by(RAR_READERS);
        ASSERT_TRUE(several.has_value()) << several.error().message();
        EXPECT_EQ(*several, c.readers);
        EXPECT_EQ(snapshot(staging), by_one);
    }
}

// The offending entry is the last, in the last reader's run; what the readers write before a
// refusal found in the headers is nothing at all.
TEST_F(RarReadersTest, RefusalsInALaterReadersRunAreTheOneReadersRefusals)
{
    struct Case {
        const char* label;
        std::function<void(const fs::path& source, const fs::path& archive)> make;
        std::string message;  // empty: whatever the one reader says
        bool found_in_headers;
        std::uint64_t budget = size_budget(0);
    };
    const Case cases[] = {
        { "a file name twice", last_renamed("Pkg/d3.bin", "Pkg/f3.bin"),
            unpack_message("it holds the file \"Pkg/f3.bin\" more than once"), true },
        // A name both a file and a folder, the two in different readers' runs, in either order: the
        // archive's contradiction, however the readers' writes would have met.
        { "a file below an earlier reader's file", last_renamed("Pkg/q0.bin/a.txt", "Pkg/f0.bin/a.txt"),
            unpack_message("it holds \"Pkg/f0.bin\" both as a file and as a folder"), true },
        { "a folder entry at an earlier reader's file", first_and_last_renamed("Pkg/Q", "Pkg/R/", "Pkg/Q"),
            unpack_message("it holds \"Pkg/Q\" both as a file and as a folder"), true },
        { "a file at an earlier reader's file's folder", first_and_last_renamed("Pkg/Q/y.bin", "Pkg/R", "Pkg/Q"),
            unpack_message("it holds \"Pkg/Q\" both as a file and as a folder"), true },
        { "a file at an earlier reader's folder entry", first_and_last_renamed("Pkg/Q/", "Pkg/R", "Pkg/Q"),
            unpack_message("it holds \"Pkg/Q\" both as a file and as a folder"), true },
        { "a link",
            [](auto& source, auto& archive) {
                std::string inputs = rar_reader_files(source, "Pkg/z-link");
                fs::create_symlink("/etc", source / "Pkg/z-link");
                pack(source, "rar a -idq -ma5 -m1 -ol", archive, inputs);
            },
            link_message("Pkg/z-link"), true },
        { "a special file",
            [](auto& source, auto& archive) {
                std::string inputs = rar_reader_files(source, "Pkg/z-socket");
                write_text(source / "Pkg/z-socket", "s");
                fs::permissions(source / "Pkg/z-socket", fs::perms::owner_read | fs::perms::owner_write);
                pack(source, "rar a -idq -ma5 -m1", archive, inputs);
                // Unix mode 0100600 made 0140600, a socket, as RAR 5 numbers store them.
                rename_in_rar5(archive, "\x80\x83\x02", "\x80\x83\x03");
            },
            unpack_message("it holds a special file (\"Pkg/z-socket\"), which an add-on cannot contain"), true },
        { "an encrypted entry",
            [](auto& source, auto& archive) {
                pack(source, "rar a -idq -ma5 -m1", archive, rar_reader_files(source));
                make_tree(source, { { "Pkg/z-secret.txt", "secret" } });
                pack(source, "rar a -idq -ma5 -m1 -psecret", archive, "Pkg/z-secret.txt");
            },
            encrypted_message("Pkg/z-secret.txt"), true },
        { "a name climbing out", last_renamed("Pkg/zzz/x.txt", "Pkg/../../x.t"), unpack_message("unsafe path \"Pkg/../../x.t\""), true },
        { "a file too deep",
            [](auto& source, auto& archive) {
                make_tree(source, { { deep_last_name(), "x" } });
                pack(source, "rar a -idq -ma5 -m1", archive, rar_reader_files(source, deep_last_name()));
            },
            too_deep_message(deep_last_name()), true },
        { "the budget crossed only by all the readers' files together",
            [](auto& source, auto& archive) { pack(source, "rar a -idq -ma5 -m1", archive, rar_reader_files(source)); },
            unpack_message("it unpacks to far more than an add-on of this download size can be, so unpacking was stopped"), true,
            RAR_READER_BYTES - 1 },
        { "damaged bytes in the last entry",
            [](auto& source, auto& archive) {
                make_tree(source, { { "Pkg/z-last.txt", "MARKER-DATA " + std::string(3000, 'x') } });
                pack(source, "rar a -idq -ma5 -m0", archive, rar_reader_files(source, "Pkg/z-last.txt"));
                patch_bytes(archive, "MARKER-DATA", "MARKER-DATX");
            },
            unpack_message("the RAR archive is damaged (its data does not check out)"), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(source);
        fs::create_directories(source);
        fs::remove(download);
        c.make(source, download);
        if (::testing::Test::HasFatalFailure())
            return;
        const Snapshot before = outside_staging();
        auto one = unpack_by(1, c.budget);
        ASSERT_FALSE(one.has_value());
        auto several = unpack_by(RAR_READERS, c.budget);
        ASSERT_FALSE(several.has_value());
        EXPECT_EQ(several.error(), one.error());
        if (!c.message.empty()) {
            EXPECT_EQ(several.error().message(), c.message);
        }
        if (c.found_in_headers) {
            EXPECT_TRUE(fs::is_empty(staging));
        }
        EXPECT_EQ(outside_staging(), before);
    }

    // The budget the files need exactly is enough for the readers together.
    fs::remove_all(source);
    fs::remove(download);
    pack(source, "rar a -idq -ma5 -m1", download, rar_reader_files(source));
    auto exact = unpack_by(RAR_READERS, RAR_READER_BYTES);
    ASSERT_TRUE(exact.has_value()) << exact.error().message();
    EXPECT_EQ(*exact, RAR_READERS);
    EXPECT_EQ(regular_files(staging), static_cast<std::size_t>(RAR_FILES + 1));
}

// A cancel seen while the readers are at work ends every one of them.
TEST_F(RarReadersTest, OneCancelStopsEveryReader)
{
    pack(source, "rar a -idq -ma5 -m1", download, rar_reader_files(source));
    on_record = [this](const InstallProgress& record) {
        if (record.phase == PHASE_EXTRACTING)
            cancel = true;
    };
    auto stopped = unpack_by(RAR_READERS);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, JobErrorKind::Cancelled);
    EXPECT_FALSE(records.empty());
    on_record = nullptr;
    cancel = false;
}

TEST_F(UnpackTest, StagingIsRecreatedAndRootPackageUsesTheHint)
{
    write_text(staging / "left-over/manifest.json", "{}");
    make_tree(source, { { "manifest.json", "{}" }, { "layout.json", "{}" } });
    pack(source, "zip -q -r", download, ".");
    job.folder_hint = "hinted-name";
    auto packages = unpack();
    ASSERT_TRUE(packages.has_value()) << packages.error().message();
    EXPECT_EQ(*packages, (std::vector<DetectedPackage> { { staging, "hinted-name" } }));
    EXPECT_FALSE(fs::exists(staging / "left-over"));
}

TEST_F(UnpackTest, MissingDownloadIsAWriteFailure)
{
    auto packages = unpack();
    ASSERT_FALSE(packages.has_value());
    EXPECT_EQ(packages.error().message(), "Could not write to the Community folder: No such file or directory (os error 2).");
}

}  // namespace
}  // namespace skyloft::install

namespace skyloft::install {
namespace {

TEST_F(UnpackTest, NamesOutsideAsciiKeepTheirLetters)
{
    make_tree(source, { { "Caf\xC3\xA9-Pkg/manifest.json", "{}" }, { "Caf\xC3\xA9-Pkg/\xC3\xBCn\xC3\xAF.txt", "u" } });
    const FormatCase cases[] = {
        { "zip", "zip -q -r", "." },
        { "7z", "7z a", "*" },
        { "RAR5", "rar a -idq -r -ma5", "*" },
    };
    const Snapshot expected = snapshot(source);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(download);
        pack(source, c.command, download, c.inputs);
        auto packages = unpack();
        ASSERT_TRUE(packages.has_value()) << packages.error().message();
        EXPECT_EQ(*packages, (std::vector<DetectedPackage> { { staging / "Caf\xC3\xA9-Pkg", "Caf\xC3\xA9-Pkg" } }));
        EXPECT_EQ(snapshot(staging), expected);
    }
    // Python's zipfile marks its names as UTF-8.
    fs::remove(download);
    write_raw_zip(download, { { "\xC3\x9C-Pkg/manifest.json", "{}" } });
    auto packages = unpack();
    ASSERT_TRUE(packages.has_value()) << packages.error().message();
    EXPECT_EQ(packages->front().folder, "\xC3\x9C-Pkg");
}

}  // namespace
}  // namespace skyloft::install
