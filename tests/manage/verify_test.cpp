/*
 * Tests verify_package and verify_layouts, which read a package's layout.json content list and
 * check each listed file on disk. Each check yields a VerifyRow holding the folder, the layout
 * status, counts of listed, missing and wrong-sized files, and up to five example paths.
 * verify_layouts walks the Community folder and the registry's links and reports (done, total)
 * progress per package. Two FileSystem doubles stand in for the disk: VanishingFolder hides one
 * folder from direct lookups, and PathByPathFileSystem looks paths up one at a time, giving a
 * single-threaded reference that the default multithreaded check must match row for row.
 */
#include "manage/verify.h"

#include <gtest/gtest.h>

#include "layout/folders.h"
#include "layout/registry.h"
#include "support/fake_file_system.h"
#include "support/packages.h"
#include "support/temp_dir.h"

namespace skyloft::manage {
namespace {

using skyloft::testing::FaultyFileSystem;
using skyloft::testing::make_package;
using skyloft::testing::TempDir;
using skyloft::testing::write_text;
namespace fs = std::filesystem;

// Every case writes ok.bin (2 bytes), a.bin (2 bytes) and sub/in.bin (3 bytes). In the first case,
// ok.bin size 2 matches, a.bin size 9 is wrong, and gone is absent, giving files 3, missing 1,
// wrong 1 and both failing paths as examples in list order.
TEST(VerifyPackage, CountsAndExamples)
{
    std::string ten_missing;
    for (int i = 0; i < 10; ++i)
        ten_missing += std::string(i ? "," : "") + R"({"path": "m)" + std::to_string(i) + R"(", "size": 1})";
    // The table also pins edge cases. Escaping paths, including ../p/ok.bin, count as missing even
    // when a real file exists there. Sizes that are not non-negative integers are only checked for
    // existence. A repeated "content" key replaces the earlier list.
    struct Case {
        const char* name;
        std::string layout;  // "" = no layout.json
        // The row's fields in order are folder, layout status, files, missing, wrong size and
        // examples, matching the JSON keys checked in a later test.
        VerifyRow expected;
    } cases[] = {
        { "wrong size and absent", R"({"content": [{"path": "ok.bin", "size": 2}, {"path": "a.bin", "size": 9}, {"path": "gone", "size": 1}]})",
            { "p", "ok", 3, 1, 1, { "a.bin", "gone" } } },
        { "escapes are missing without access",
            R"({"content": [{"path": "../p/ok.bin", "size": 2}, {"path": "/etc/hostname"}, {"path": "\\x"}, {"path": "C:\\x"}, {"path": "", "size": 0}]})",
            { "p", "ok", 5, 5, 0, { "../p/ok.bin", "/etc/hostname", "\\x", "C:\\x", "" } } },
        { "back-slashes and dots inside", R"({"content": [{"path": "sub\\in.bin", "size": 3}, {"path": "./sub/./in.bin", "size": 3}]})",
            { "p", "ok", 2, 0, 0, {} } },
        { "odd sizes are tested for existence only",
            R"({"content": [{"path": "a.bin", "size": 2.5}, {"path": "a.bin", "size": -1}, {"path": "a.bin", "size": "1"}, {"path": "gone", "size": -1}]})",
            { "p", "ok", 4, 1, 0, { "gone" } } },
        { "a folder is not a file", R"({"content": [{"path": "sub", "size": 4096}]})", { "p", "ok", 1, 1, 0, { "sub" } } },
        { "entries without a text path are ignored", R"({"content": [{"size": 1}, 5, {"path": 3}]})", { "p", "ok", 0, 0, 0, {} } },
        { "ten missing, five examples", R"({"content": [)" + ten_missing + "]}", { "p", "ok", 10, 10, 0, { "m0", "m1", "m2", "m3", "m4" } } },
        { "byte-order mark", "\xEF\xBB\xBF{\"content\": []}", { "p", "ok", 0, 0, 0, {} } },
        { "no layout", "", { "p", "missing", 0, 0, 0, {} } },
        { "not JSON", "{", { "p", "unreadable", 0, 0, 0, {} } },
        { "no content array", R"({"content": {}})", { "p", "unreadable", 0, 0, 0, {} } },
        // A NUL ends the text the system sees: "ok.bin\0junk" is no name of ok.bin.
        { "path holding a NUL", R"({"content": [{"path": "ok.bin\u0000junk", "size": 2}, {"path": "sub/in.bin\u0000", "size": 3}]})",
            { "p", "ok", 2, 2, 0, { std::string("ok.bin\0junk", 11), std::string("sub/in.bin\0", 11) } } },
        { "NUL after the text", std::string(R"({"content": [{"path": "ok.bin", "size": 2}]})") + std::string("\0junk", 5),
            { "p", "unreadable", 0, 0, 0, {} } },
        { "a later content list replaces the earlier",
            R"({"content": [{"path": "gone", "size": 1}, {"path": "a.bin", "size": 1}], "content": [{"path": "ok.bin", "size": 2}]})",
            { "p", "ok", 1, 0, 0, {} } },
        { "a later content that is no list", R"({"content": [{"path": "gone", "size": 1}], "content": 5})", { "p", "unreadable", 0, 0, 0, {} } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new temporary directory per case, so layouts from earlier cases cannot leak in.
        TempDir dir;
        write_text(dir / "p" / "ok.bin", "ok");
        write_text(dir / "p" / "a.bin", "aa");
        write_text(dir / "p" / "sub" / "in.bin", "abc");
        // An empty layout writes no layout.json at all, which yields the "missing" status.
        if (!c.layout.empty())
            write_text(dir / "p" / "layout.json", c.layout);
        // The second argument becomes the row's folder name.
        EXPECT_EQ(verify_package(dir / "p", "p"), c.expected);
    }
}

// A layout of any size is read in pieces to its end: one of over 64 MiB is checked whole, and a
// planted file of hundreds of megabytes of zeros (sparse on disk) is no JSON.
TEST(VerifyPackage, HugeLayoutsAreReadToTheirEnd)
{
    TempDir dir;
    write_text(dir / "p" / "ok.bin", "ok");
    std::string layout = R"({"content": [{"path": "gone", "size": 1}, {"path": "ok.bin", "size": 2})";
    // 70 MiB of spaces push the final entry past 64 MiB, so a reader that stopped there would
    // never see "last".
    layout += std::string(70u << 20, ' ');
    layout += R"(, {"path": "last", "size": 1}]})";
    write_text(dir / "p" / "layout.json", layout);
    // Both "gone" and "last" are missing, which proves the entry after the padding was read.
    EXPECT_EQ(verify_package(dir / "p", "p"), (VerifyRow { "p", "ok", 3, 2, 0, { "gone", "last" } }));

    write_text(dir / "p" / "layout.json", R"({"content": [{"path": "gone", "size": 1}], "pad": ")");
    // Extending the file to 400,000,000 bytes appends zeros after an unterminated string, so the
    // text can never parse and the row is "unreadable".
    fs::resize_file(dir / "p" / "layout.json", 400'000'000);
    EXPECT_EQ(verify_package(dir / "p", "p"), (VerifyRow { "p", "unreadable", 0, 0, 0, {} }));
}

// The real disk, except that one folder is no longer a directory when asked directly: as if it
// vanished between the scan and its check.
class VanishingFolder final : public platform::FileSystem {
public:
    // The path whose direct status lookup fails; every other call sees the real disk.
    explicit VanishingFolder(fs::path hidden)
        : m_hidden(std::move(hidden))
    {
    }
    std::expected<std::vector<platform::FolderEntry>, platform::OsError> list_folder_entries(const fs::path& f) const override { return real().list_folder_entries(f); }
    // Only status() of the hidden path fails. Listing and link_status still show it, so the scan
    // counts it but its own check finds nothing.
    std::expected<platform::Metadata, platform::OsError> status(const fs::path& p) const override
    {
        if (p == m_hidden)
            return std::unexpected(platform::OsError { ENOENT });
        return real().status(p);
    }
    std::vector<std::optional<platform::Metadata>> status_below(const fs::path& f, const std::vector<std::string>& r) const override { return real().status_below(f, r); }
    std::expected<platform::Metadata, platform::OsError> link_status(const fs::path& p) const override { return real().link_status(p); }
    std::expected<fs::path, platform::OsError> read_link(const fs::path& p) const override { return real().read_link(p); }
    std::expected<fs::path, platform::OsError> final_path(const fs::path& p) const override { return real().final_path(p); }
    std::expected<std::string, platform::OsError> read_file(const fs::path& p, std::uint64_t m) const override { return real().read_file(p, m); }
    std::expected<void, platform::OsError> create_folders(const fs::path& p) override { return real().create_folders(p); }
    std::expected<void, platform::OsError> move(const fs::path& a, const fs::path& b) override { return real().move(a, b); }
    std::expected<void, platform::OsError> create_link(const fs::path& a, const fs::path& b) override { return real().create_link(a, b); }
    std::expected<void, platform::OsError> remove_link(const fs::path& p) override { return real().remove_link(p); }
    std::expected<void, platform::OsError> remove_tree(const fs::path& p) override { return real().remove_tree(p); }
    std::expected<void, platform::OsError> write_file(const fs::path& p, std::string_view c) override { return real().write_file(p, c); }

private:
    // Every override forwards here, to the process's local file system.
    static platform::FileSystem& real() { return platform::local_file_system(); }
    fs::path m_hidden;
};

TEST(VerifyLayouts, ARowThatCannotBeFoundStillCountsInProgress)
{
    TempDir dir;
    const fs::path community = dir / "sim" / "Community";
    make_package(community / "A", "A");
    make_package(community / "Gone", "Gone");
    // Only Gone is hidden, so A still checks normally.
    VanishingFolder files(community / "Gone");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    auto rows = verify_layouts(layout::Folders { community, std::nullopt },
        [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); }, files);
    ASSERT_TRUE(rows);
    // The vanished package produces no row.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].folder, "A");
    // Yet progress still counts it: total stays 2, and done reaches 2 even though one row is
    // dropped.
    EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>> { { 1, 2 }, { 2, 2 } }));
}

TEST(VerifyLayouts, EveryRowInScanOrderWithProgress)
{
    TempDir dir;
    const fs::path community = dir / "sim" / "Community";
    make_package(community / "B", "B", "x.bin=xx");
    make_package(community / "A", "A", "y.bin=y");
    // Removing y.bin after make_package leaves A listing a file that is absent.
    fs::remove(community / "A" / "y.bin");
    make_package(dir / "Ext" / "Off", "Off", "z.bin=zzz");
    layout::Folders folders { community, std::nullopt };
    layout::Registry registry;
    // Off lives outside Community and is reached only through this registry link.
    layout::set_link(registry, "Off", dir / "Ext" / "Off");
    ASSERT_TRUE(layout::save_registry(registry, folders));

    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    auto rows = verify_layouts(folders, [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); });
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    // B was created first, yet A's row comes first; A reports y.bin missing.
    EXPECT_EQ((*rows)[0], (VerifyRow { "A", "ok", 1, 1, 0, { "y.bin" } }));
    EXPECT_EQ((*rows)[1], (VerifyRow { "B", "ok", 1, 0, 0, {} }));
    EXPECT_EQ((*rows)[2], (VerifyRow { "Off", "ok", 1, 0, 0, {} }));
    EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>> { { 1, 3 }, { 2, 3 }, { 3, 3 } }));
    EXPECT_EQ(json::to_compact(to_json((*rows)[0])), R"({"folder":"A","layout":"ok","files":1,"missing":1,"wrongSize":0,"examples":["y.bin"]})");
    EXPECT_EQ(json::to_compact(to_json((*rows)[1])), R"({"folder":"B","layout":"ok","files":1,"missing":0,"wrongSize":0,"examples":[]})");

    // A nonexistent Community folder fails the whole check with ENOENT; a null progress callback
    // is accepted.
    auto failed = verify_layouts(layout::Folders { dir / "none", std::nullopt }, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ENOENT);
}

// The real disk on the calling thread alone (it is not the local file system), each listed
// path looked up whole, one at a time.
class PathByPathFileSystem final : public FaultyFileSystem {
public:
    // Each relative path becomes a full status() call on folder / path, and results stay in input
    // order with nullopt where the lookup failed.
    std::vector<std::optional<platform::Metadata>> status_below(const fs::path& folder, const std::vector<std::string>& relative_paths) const override
    {
        std::vector<std::optional<platform::Metadata>> results;
        for (const std::string& path : relative_paths) {
            auto metadata = status(folder / path);
            results.push_back(metadata ? std::optional(*metadata) : std::nullopt);
        }
        return results;
    }
};

using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A folder of a few hundred packages is checked on several threads on the local disk. Its rows
// must be exactly those of a check on one thread looking every path up whole, in the same
// order, and progress must still count 1..total: intact, damaged, resized and layout-less
// packages, links to packages elsewhere, parked ones, names that are not UTF-8 (no row), layouts
// that list a file twice or spell its folder differently.
TEST(VerifyLayouts, AFolderOfManyPackagesChecksAsOnOneThread)
{
    TempDir dir;
    const fs::path community = dir / "sim" / "Community";
    const layout::Folders folders { community, std::nullopt };
    FaultyFileSystem setup;
    // Creates or finds the folder that holds parked packages, through a separate FaultyFileSystem
    // used only for setup.
    auto parked = layout::disabled_folder(folders, setup);
    ASSERT_TRUE(parked);
    layout::Registry registry;
    // Each set adds ten packages: Intact, Damaged, Resized, Twice, NoLayout, Unreadable, Linked,
    // Off, Parked and Bad, so 30 sets give 300 rows.
    constexpr int SETS = 30;
    for (int i = 0; i < SETS; ++i) {
        const std::string n = std::to_string(i);
        // x.bin holds i bytes, from an empty file in set 0 up to 29 bytes, so intact sizes vary
        // from set to set.
        const std::string sized = "x.bin=" + std::string(static_cast<std::size_t>(i), 'x');
        make_package(community / ("Intact-" + n), "Intact", "a/b/one.bin=1;a/b/two.bin=22;top.bin=t;" + sized);
        make_package(community / ("Damaged-" + n), "Damaged", "a/b/one.bin=1;a/b/two.bin=22;a/c/three.bin=333");
        fs::remove(community / ("Damaged-" + n) / "a" / "b" / "two.bin");
        fs::remove_all(community / ("Damaged-" + n) / "a" / "c");
        make_package(community / ("Resized-" + n), "Resized", "a/one.bin=1;a/two.bin=22");
        // two.bin is rewritten with 3 + i % 3 bytes (3, 4 or 5), never the listed 2, so every
        // Resized row has exactly one wrong size.
        write_text(community / ("Resized-" + n) / "a" / "two.bin", std::string(static_cast<std::size_t>(3 + i % 3), 'y'));
        make_package(community / ("Twice-" + n), "Twice", "d/f.bin=ff");
        // Of these six entries, "./d/f.bin" size 3 and "d/f.bin" size 1 are wrong-sized; the
        // trailing-slash and capital-D spellings are the two missing.
        write_text(community / ("Twice-" + n) / "layout.json",
            R"({"content": [{"path": "d/f.bin", "size": 2}, {"path": "d\\f.bin", "size": 2}, {"path": "./d/f.bin", "size": 3}, {"path": "d/f.bin/", "size": 2}, {"path": "d/f.bin", "size": 1}, {"path": "D/f.bin", "size": 2}]})");
        make_package(community / ("NoLayout-" + n), "No layout");
        fs::remove(community / ("NoLayout-" + n) / "layout.json");
        make_package(community / ("Unreadable-" + n), "Unreadable");
        write_text(community / ("Unreadable-" + n) / "layout.json", "{");
        make_package(dir / "Ext" / ("Linked-" + n), "Linked", "in/side.bin=s;gone.bin=g");
        fs::remove(dir / "Ext" / ("Linked-" + n) / "gone.bin");
        fs::create_directory_symlink(dir / "Ext" / ("Linked-" + n), community / ("Linked-" + n));
        make_package(dir / "Off" / ("Off-" + n), "Off", "o.bin=o");
        layout::set_link(registry, "Off-" + n, dir / "Off" / ("Off-" + n));
        make_package(*parked / ("Parked-" + n), "Parked", "p/q.bin=q");
        // Both the folder name and the inner file path carry bytes that are not valid UTF-8.
        make_package(community / (std::string("Bad\xff-") + n), "Not UTF-8", "\xfe/\xfd.bin=z");
    }
    ASSERT_TRUE(layout::save_registry(registry, folders));

    Progress one_thread_progress;
    PathByPathFileSystem one_thread;
    // The path-by-path run gives the expected rows and progress; the default run below must
    // reproduce them.
    auto expected = verify_layouts(folders, [&](std::uint64_t done, std::uint64_t total) { one_thread_progress.emplace_back(done, total); }, one_thread);
    Progress progress;
    auto actual = verify_layouts(folders, [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); });
    ASSERT_TRUE(expected && actual);

    auto texts = [](const std::vector<VerifyRow>& rows) {
        std::vector<std::string> lines;
        for (const VerifyRow& row : rows)
            lines.push_back(json::to_compact(to_json(row)));
        return lines;
    };
    // Rows are compared as JSON lines, so a mismatch points at the differing row.
    EXPECT_EQ(texts(*actual), texts(*expected));
    // A name that is not UTF-8 is scanned under its lossy spelling, which finds its folder again.
    ASSERT_EQ(expected->size(), 10u * SETS);
    Progress counted;
    // Builds the exact progress sequence (1, 300) through (300, 300).
    for (std::uint64_t done = 1; done <= 10u * SETS; ++done)
        counted.emplace_back(done, 10u * SETS);
    EXPECT_EQ(one_thread_progress, counted);
    EXPECT_EQ(progress, counted);

    // The fixture has what it is meant to have.
    auto count = [&](auto predicate) { return std::count_if(expected->begin(), expected->end(), predicate); };
    // Intact, Off and Parked are the three fully clean kinds per set.
    EXPECT_EQ(count([](const VerifyRow& row) { return row.layout == "ok" && row.missing == 0 && row.wrong_size == 0; }), 3 * SETS);
    EXPECT_EQ(count([](const VerifyRow& row) { return row.missing == 0 && row.wrong_size == 1; }), SETS);
    // Damaged lists three files and lacks two.b and three.bin.
    EXPECT_EQ(count([](const VerifyRow& row) { return row.missing == 2 && row.wrong_size == 0 && row.files == 3; }), SETS);
    EXPECT_EQ(count([](const VerifyRow& row) { return row.files == 6 && row.missing == 2 && row.wrong_size == 2; }), SETS);
    // NoLayout and Unreadable are the two kinds without an "ok" layout.
    EXPECT_EQ(count([](const VerifyRow& row) { return row.layout != "ok"; }), 2 * SETS);
    // Its layout names a file that is not UTF-8 either: read lossily, that name finds nothing.
    EXPECT_EQ(count([](const VerifyRow& row) { return row.folder.starts_with("Bad\xEF\xBF\xBD-") && row.files == 1 && row.missing == 1; }), SETS);
}

}  // namespace
}  // namespace skyloft::manage
