/*
 * Tests adopt_folders, which refreshes existing records and ties unrecorded folders to site files
 * by layout hash or folder name. It runs against a temporary disk, a file system that records and
 * can fail calls, and a fixed clock. Scene builds folders of distinct layouts and counts registry
 * writes and Community listings. Table-driven cases build a library of LibraryItems, run one sync
 * and compare the saved entries, the ambiguous folders and the installed rows with what they
 * expect. Later tests check the choice against a model walk, and cover a low open-file limit,
 * failing each call in turn, and records changed by another writer mid-sync.
 */
#include "adopt/adopt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

#include <sys/resource.h>

#include "layout/registry.h"
#include "support/fake_file_system.h"
#include "support/packages.h"
#include "support/temp_dir.h"

namespace skyloft::adopt {
namespace {

using layout::Entry;
using layout::Registry;
using layout::TextMap;
using site::LibraryItem;
using site::Package;
using site::SiteItem;
using skyloft::testing::FakeClock;
using skyloft::testing::FaultyFileSystem;
using skyloft::testing::TempDir;
namespace fs = std::filesystem;

// The fake clock's time in seconds. Every record a sync writes carries it as installed_at, while
// seeded records use 5 or 77, so an untouched record stays recognisable.
constexpr std::uint64_t SYNC_TIME = 5000;

// What a sync keeps of a library read as records.
std::vector<site::FilePackages> packages_of(std::vector<LibraryItem> library)
{
    std::vector<site::FilePackages> files;
    for (LibraryItem& item : library)
        files.push_back(site::packages_of(std::move(item)));
    return files;
}

Package package(std::string folder, std::optional<std::string> hash = std::nullopt)
{
    return Package { std::move(folder), std::move(hash) };
}

SiteItem item(std::uint64_t id, std::optional<std::string> version, std::vector<Package> packages)
{
    SiteItem out;
    out.item_id = id;
    out.latest_version = std::move(version);
    out.packages = std::move(packages);
    return out;
}

LibraryItem file(std::uint64_t id, std::vector<SiteItem> items)
{
    LibraryItem out;
    out.file_id = id;
    out.title = "file " + std::to_string(id);
    out.items = std::move(items);
    return out;
}

// Converts through unsigned char before toupper, as the C rule for character functions requires.
// Used to give hashes and names in another letter case.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A Community folder in a temporary folder, a recording file system and a fixed clock.
struct Scene {
    TempDir dir;
    // Only the Community folder is set here; the second folder is nullopt, unlike in the open-file
    // test.
    layout::Folders folders { dir / "sim" / "Community", std::nullopt };
    FaultyFileSystem files;
    FakeClock clock;
    std::map<std::string, std::string> hash;  // folder -> its layout hash

    // Fixes the clock at SYNC_TIME seconds so written records have a known installed_at.
    Scene()
    {
        fs::create_directories(folders.community);
        clock.system = std::chrono::system_clock::time_point(std::chrono::seconds(SYNC_TIME));
    }

    // A package whose layout differs from every other one (its file is named after it).
    void add(const std::string& name)
    {
        // The package's one file is named after the folder, so each added folder gets its own
        // layout hash, stored under the folder's exact spelling.
        skyloft::testing::make_package(folders.community / name, name, name + ".bin=x");
        hash[name] = *layout::layout_hash(folders.community / name);
    }

    void record(std::vector<Entry> entries)
    {
        // An ASSERT failing here ends only this helper; the calling test goes on.
        ASSERT_TRUE(layout::save_registry(Registry { std::move(entries), {} }, folders));
    }

    [[nodiscard]] Registry registry() const { return layout::load_registry(folders); }

    [[nodiscard]] Result<AdoptResult> run(const std::vector<LibraryItem>& library)
    {
        return adopt_folders(folders, packages_of(library), files, clock);
    }

    [[nodiscard]] std::size_t registry_writes() const
    {
        // Counts write_file calls whose text names installed.json; other writes are not counted.
        return std::ranges::count_if(files.calls, [](const std::string& call) {
            return call.starts_with("write_file") && call.find("installed.json") != std::string::npos;
        });
    }

    // Listings of the Community folder: one per folder scan, and one under the records' lock
    // before each write, to see which folders are still there.
    [[nodiscard]] std::size_t community_listings() const { return std::ranges::count(files.listed, folders.community); }
};

// A refresh rewrites the record with the site's version 2.0, folders A and B, their current
// hashes, the "announced" map emptied and installed_at SYNC_TIME. It happens when the version or
// the recorded hashes differ from the current ones, even by letter case only. It needs every
// recorded folder on disk, the item's packages matching them one to one by hash, a latest version,
// the same file and item, and the first library file of that id.
TEST(Refresh, RecordBroughtUpToDateOnlyWhenFoldersHoldTheSitePackages)
{
    struct Case {
        const char* name;
        std::string version;  // recorded
        std::function<TextMap(Scene&)> recorded_hashes;
        std::function<std::vector<std::string>()> recorded_folders;
        std::function<std::vector<LibraryItem>(Scene&)> library;
        bool refreshed;
    };
    auto no_hashes = [](Scene&) { return TextMap {}; };
    auto current = [](Scene& s) { return TextMap { { "A", s.hash["A"] }, { "B", s.hash["B"] } }; };
    auto a_and_b = [] { return std::vector<std::string> { "A", "B" }; };
    auto site = [](std::optional<std::string> version, std::vector<Package> packages) {
        return std::vector<LibraryItem> { file(1, { item(0, std::move(version), std::move(packages)) }) };
    };
    const Case cases[] = {
        { "older version", "1.0", no_hashes, a_and_b,
            [&](Scene& s) { return site("2.0", { package("A", s.hash["A"]), package("B", s.hash["B"]) }); }, true },
        { "site hash in other letter case", "2.0", no_hashes, a_and_b,
            [&](Scene& s) { return site("2.0", { package("a", upper(s.hash["A"])), package("B", s.hash["B"]) }); }, true },
        { "up to date", "2.0", current, a_and_b,
            [&](Scene& s) { return site("2.0", { package("A", s.hash["A"]), package("B", s.hash["B"]) }); }, false },
        { "recorded hash differs in case only", "2.0", [](Scene& s) { return TextMap { { "A", upper(s.hash["A"]) }, { "B", s.hash["B"] } }; },
            a_and_b, [&](Scene& s) { return site("2.0", { package("A", s.hash["A"]), package("B", s.hash["B"]) }); }, true },
        { "recorded folder missing on disk", "1.0", no_hashes, [] { return std::vector<std::string> { "A", "B", "C" }; },
            [&](Scene& s) { return site("2.0", { package("A", s.hash["A"]), package("B", s.hash["B"]), package("C", "c") }); }, false },
        { "site item has a package more", "1.0", no_hashes, a_and_b,
            [&](Scene& s) { return site("2.0", { package("A", s.hash["A"]), package("B", s.hash["B"]), package("C", "c") }); }, false },
        { "site item has a package fewer", "1.0", no_hashes, a_and_b, [&](Scene& s) { return site("2.0", { package("A", s.hash["A"]) }); },
            false },
        { "a package hash differs", "1.0", no_hashes, a_and_b,
            [&](Scene& s) { return site("2.0", { package("A", s.hash["A"]), package("B", "other") }); }, false },
        { "a package without hash", "1.0", no_hashes, a_and_b,
            [&](Scene& s) { return site("2.0", { package("A", s.hash["A"]), package("B") }); }, false },
        { "no latest version", "1.0", no_hashes, a_and_b,
            [&](Scene& s) { return site(std::nullopt, { package("A", s.hash["A"]), package("B", s.hash["B"]) }); }, false },
        { "other item of the file", "1.0", no_hashes, a_and_b,
            [](Scene& s) { return std::vector<LibraryItem> { file(1, { item(4, "2.0", { package("A", s.hash["A"]), package("B", s.hash["B"]) }) }) }; },
            false },
        { "file not in the library", "1.0", no_hashes, a_and_b,
            [](Scene& s) { return std::vector<LibraryItem> { file(2, { item(0, "2.0", { package("A", s.hash["A"]), package("B", s.hash["B"]) }) }) }; },
            false },
        { "only the first file of an id counts", "1.0", no_hashes, a_and_b,
            [](Scene& s) {
                return std::vector<LibraryItem> { file(1, { item(0, "2.0", { package("A", "old"), package("B", "old") }) }),
                    file(1, { item(0, "2.0", { package("A", s.hash["A"]), package("B", s.hash["B"]) }) }) };
            },
            false },
    };
    // Each case starts from a fresh Scene holding A and B, with one record for file 1, item 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.add("A");
        scene.add("B");
        // The record marks A as "announced" and carries installed_at 5. The refreshed form drops
        // both.
        Entry before { 1, 0, c.version, c.recorded_folders(), c.recorded_hashes(scene), { { "A", "announced" } }, 5 };
        scene.record({ before });
        auto result = scene.run(c.library(scene));
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_TRUE(result->ambiguous.empty());
        if (c.refreshed) {
            Entry after { 1, 0, "2.0", { "A", "B" }, current(scene), {}, SYNC_TIME };
            EXPECT_EQ(scene.registry().entries, std::vector<Entry> { after });
            EXPECT_EQ(scene.registry_writes(), 1u);
            EXPECT_EQ(scene.community_listings(), 3u);  // scan, look before the write, scan again
        } else {
            EXPECT_EQ(scene.registry().entries, std::vector<Entry> { before });
            EXPECT_EQ(scene.registry_writes(), 0u);
            // Without a refresh, the one listing is the initial scan and nothing is written.
            EXPECT_EQ(scene.community_listings(), 1u);
        }
    }
}

// A recorded name and a package's folder mean the folder of exactly that name, and one of
// another spelling only where it is the one folder of that name ignoring case: a record of an
// older version, which spelled its folders otherwise, is refreshed under the folders' own names,
// and a package of a twin's name never refreshes the other twin's record.
TEST(Refresh, RecordedNamesAndPackagesMeanFoldersByTheOneRule)
{
    struct Case {
        const char* name;
        std::vector<std::string> on_disk;
        std::vector<std::string> recorded;
        std::vector<std::string> packages;  // each with the layout hash of the folder of the same index on disk
        std::vector<std::string> refreshed;  // the record's folders afterwards; empty when it stays as it was
        std::vector<std::string> others;     // folders of another file's record, which stays
    };
    const Case cases[] = {
        { "record of another spelling, no twins", { "N1", "N2" }, { "n1", "N2" }, { "N1", "N2" }, { "N1", "N2" }, {} },
        { "packages of another spelling, no twins", { "N1", "N2" }, { "N1", "N2" }, { "n1", "n2" }, { "N1", "N2" }, {} },
        { "package of the twin's name", { "Alpha", "alpha" }, { "Alpha" }, { "alpha" }, {}, { "alpha" } },
        { "record of neither twin's name", { "Alpha", "ALPHA" }, { "alpha" }, { "Alpha" }, {}, { "Alpha", "ALPHA" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        std::vector<Package> packages;
        // Each package gets the hash of the on-disk folder at the same index, whatever its own
        // name. In "package of the twin's name" the package "alpha" carries the hash of "Alpha".
        for (std::size_t index = 0; index < c.on_disk.size(); ++index) {
            scene.add(c.on_disk[index]);
            if (index < c.packages.size())
                packages.push_back(package(c.packages[index], scene.hash[c.on_disk[index]]));
        }
        const Entry before { 1, 0, "1.0", c.recorded, {}, {}, 5 };
        const Entry other { 2, 0, "1.0", c.others, {}, {}, 5 };
        // A second record, for file 2, is written only when the case has folders for it.
        scene.record(c.others.empty() ? std::vector<Entry> { before } : std::vector<Entry> { before, other });
        auto result = scene.run({ file(1, { item(0, "2.0", packages) }) });
        ASSERT_TRUE(result) << result.error().text;
        if (c.refreshed.empty()) {
            EXPECT_EQ(scene.registry().entries, (std::vector<Entry> { before, other }));
            continue;
        }
        TextMap hashes;
        for (const std::string& folder : c.refreshed)
            hashes[folder] = scene.hash[folder];
        // A refreshed record is renamed to the folders' on-disk spelling, and its hashes are keyed
        // by that spelling.
        EXPECT_EQ(scene.registry().entries, (std::vector<Entry> { Entry { 1, 0, "2.0", c.refreshed, hashes, {}, SYNC_TIME } }));
        // Each installed row's recorded hash is the hash of the folder it names.
        for (const layout::AddonRow& row : result->installed)
            EXPECT_EQ(row.recorded_hash, scene.hash[row.folder]) << row.folder;
    }
}

// A package's folder name adopts the folder of exactly that name, and one of another spelling
// only where it is the one folder of that name ignoring case: of two folders whose names differ
// only in case it never adopts both, so an update of the site file never replaces the other.
TEST(Adoption, APackageNameAdoptsOneOfTwoFoldersThatDifferOnlyInCase)
{
    struct Case {
        const char* name;
        std::vector<std::string> on_disk;
        std::function<Package(Scene&)> package;
        std::function<std::vector<Entry>(Scene&)> entries;
    };
    // A package without a hash adopts by name and records no version or hash. A hash match records
    // the site version "1" and the folder's hash.
    const Case cases[] = {
        { "by name", { "Alpha", "alpha" }, [](Scene&) { return package("Alpha"); },
            [](Scene&) { return std::vector<Entry> { { 500, 0, "", { "Alpha" }, {}, {}, SYNC_TIME } }; } },
        { "one by layout hash, its twin not by name", { "Alpha", "alpha" }, [](Scene& s) { return package("Alpha", s.hash["Alpha"]); },
            [](Scene& s) { return std::vector<Entry> { { 500, 0, "1", { "Alpha" }, { { "Alpha", s.hash["Alpha"] } }, {}, SYNC_TIME } }; } },
        { "a name of neither twin", { "Alpha", "ALPHA" }, [](Scene&) { return package("alpha"); },
            [](Scene&) { return std::vector<Entry> {}; } },
        { "another spelling without a twin", { "alpha" }, [](Scene&) { return package("ALPHA"); },
            [](Scene&) { return std::vector<Entry> { { 500, 0, "", { "alpha" }, {}, {}, SYNC_TIME } }; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        for (const std::string& name : c.on_disk)
            scene.add(name);
        // One library file, 500, with item 0, version "1" and the case's single package.
        auto result = scene.run({ file(500, { item(0, "1", { c.package(scene) }) }) });
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(scene.registry().entries, c.entries(scene));
        EXPECT_TRUE(result->ambiguous.empty());
    }
}

// A hash match (case ignored) beats any name match. Among hash matches, a package named like the
// folder comes first, then the smallest file, then the smallest item. A name-only match adopts
// without version or hash when exactly one file and item names the folder. When several do, the
// folder is listed as ambiguous with its distinct candidates, sorted, and is not recorded.
TEST(Adoption, FoldersWithoutRecordAreTiedToSiteFiles)
{
    struct Case {
        const char* name;
        std::vector<std::string> on_disk;
        std::function<std::vector<LibraryItem>(Scene&)> library;
        std::function<std::vector<Entry>(Scene&)> entries;
        std::vector<AmbiguousFolder> ambiguous;
    };
    auto none = [](Scene&) { return std::vector<Entry> {}; };
    const Case cases[] = {
        { "same folder name wins over a smaller file id", { "X" },
            [](Scene& s) {
                // File 1 matches only by hash. File 9 matches by hash in upper case and by the
                // name "x", so it wins despite its larger id.
                return std::vector<LibraryItem> { file(1, { item(0, "1", { package("Other", s.hash["X"]) }) }),
                    file(9, { item(0, "3", { package("x", upper(s.hash["X"])) }) }) };
            },
            [](Scene& s) { return std::vector<Entry> { { 9, 0, "3", { "X" }, { { "X", s.hash["X"] } }, {}, SYNC_TIME } }; }, {} },
        { "smallest file and item among hash matches", { "X" },
            [](Scene& s) {
                // All three match X by hash and none by name. File 5 beats file 7, and item 1
                // beats item 2 though listed later, so the version is "b".
                return std::vector<LibraryItem> { file(7, { item(0, "c", { package("R", s.hash["X"]) }) }),
                    file(5, { item(2, "a", { package("P", s.hash["X"]) }), item(1, "b", { package("Q", s.hash["X"]) }) }) };
            },
            [](Scene& s) { return std::vector<Entry> { { 5, 1, "b", { "X" }, { { "X", s.hash["X"] } }, {}, SYNC_TIME } }; }, {} },
        { "hash match without latest version records no version and no hash", { "X" },
            [](Scene& s) { return std::vector<LibraryItem> { file(2, { item(0, std::nullopt, { package("Z", s.hash["X"]) }) }) }; },
            [](Scene&) { return std::vector<Entry> { { 2, 0, "", { "X" }, {}, {}, SYNC_TIME } }; }, {} },
        { "name of one file and item, several times", { "X" },
            [](Scene&) { return std::vector<LibraryItem> { file(3, { item(0, "4", { package("X", "not this"), package("x") }) }) }; },
            [](Scene&) { return std::vector<Entry> { { 3, 0, "", { "X" }, {}, {}, SYNC_TIME } }; }, {} },
        { "name in two items of one file", { "X" },
            [](Scene&) { return std::vector<LibraryItem> { file(3, { item(2, "1", { package("X") }), item(1, "1", { package("X") }) }) }; },
            none, { { "X", { { 3, 1 }, { 3, 2 } } } } },
        { "name in two files, repeats listed once", { "X", "Y" },
            [](Scene&) {
                // X is named by file 4 twice and by file 2 as "x": two distinct pairs, so X is
                // ambiguous. Y has one name match and goes to file 2.
                return std::vector<LibraryItem> { file(4, { item(0, "1", { package("X") }), item(0, "1", { package("X") }) }),
                    file(2, { item(0, "1", { package("x"), package("y") }) }) };
            },
            [](Scene&) { return std::vector<Entry> { { 2, 0, "", { "Y" }, {}, {}, SYNC_TIME } }; }, { { "X", { { 2, 0 }, { 4, 0 } } } } },
        { "a hash match beats any name", { "X" },
            [](Scene& s) {
                // Files 1 and 2 alone would make X ambiguous by name, but file 3's hash match
                // decides it.
                return std::vector<LibraryItem> { file(1, { item(0, "1", { package("X") }) }), file(2, { item(0, "1", { package("X") }) }),
                    file(3, { item(0, "7", { package("Y", s.hash["X"]) }) }) };
            },
            [](Scene& s) { return std::vector<Entry> { { 3, 0, "7", { "X" }, { { "X", s.hash["X"] } }, {}, SYNC_TIME } }; }, {} },
        { "one by hash and one by name into one item", { "X", "Y" },
            [](Scene& s) { return std::vector<LibraryItem> { file(1, { item(0, "2", { package("X", s.hash["X"]), package("Y", "other") }) }) }; },
            [](Scene& s) { return std::vector<Entry> { { 1, 0, "", { "X", "Y" }, { { "X", s.hash["X"] } }, {}, SYNC_TIME } }; }, {} },
        { "groups recorded in file and item order", { "X", "Y" },
            [](Scene& s) {
                // Records come out by ascending file id, 3 before 8, not in library order.
                return std::vector<LibraryItem> { file(8, { item(0, "1", { package("X", s.hash["X"]) }) }),
                    file(3, { item(0, "2", { package("Y", s.hash["Y"]) }) }) };
            },
            [](Scene& s) {
                return std::vector<Entry> { { 3, 0, "2", { "Y" }, { { "Y", s.hash["Y"] } }, {}, SYNC_TIME },
                    { 8, 0, "1", { "X" }, { { "X", s.hash["X"] } }, {}, SYNC_TIME } };
            },
            {} },
        // The scan names it with U+FFFD for the invalid byte; that name finds it on disk again.
        { "a folder whose name is not UTF-8, by hash", { "Caf\xE9" },
            [](Scene& s) { return std::vector<LibraryItem> { file(6, { item(0, "2", { package("Other", s.hash["Caf\xE9"]) }) }) }; },
            [](Scene& s) {
                return std::vector<Entry> { { 6, 0, "2", { "Caf\xEF\xBF\xBD" }, { { "Caf\xEF\xBF\xBD", s.hash["Caf\xE9"] } }, {}, SYNC_TIME } };
            },
            {} },
        { "nothing matches", { "X" }, [](Scene&) { return std::vector<LibraryItem> { file(1, { item(0, "1", { package("Q", "zz") }) }) }; },
            none, {} },
        { "empty library", { "X" }, [](Scene&) { return std::vector<LibraryItem> {}; }, none, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        for (const std::string& name : c.on_disk)
            scene.add(name);
        auto result = scene.run(c.library(scene));
        ASSERT_TRUE(result) << result.error().text;
        auto expected = c.entries(scene);
        EXPECT_EQ(scene.registry().entries, expected);
        EXPECT_EQ(result->ambiguous, c.ambiguous);
        // A sync that adopts nothing writes no records and lists Community only for its scan.
        EXPECT_EQ(scene.registry_writes(), expected.empty() ? 0u : 1u);
        EXPECT_EQ(scene.community_listings(), expected.empty() ? 1u : 3u);
        // Every adopted folder has an installed row showing the file it was tied to.
        for (const Entry& entry : expected) {
            for (const std::string& folder : entry.folders) {
                auto row = std::ranges::find(result->installed, folder, &layout::AddonRow::folder);
                ASSERT_NE(row, result->installed.end());
                EXPECT_EQ(row->file_id, entry.file_id) << folder;
            }
        }
    }
}

// A folder adopted into a file and item that already has a record replaces that record, as
// an install of it would: the old record's folders become unmanaged.
TEST(Adoption, FolderReplacesTheRecordOfItsItem)
{
    // The Old folder is recorded for file 60, item 1. Mike is then adopted into that same file and
    // item.
    struct Case {
        const char* name;
        std::function<std::vector<LibraryItem>(Scene&)> library;
        std::function<Entry(Scene&)> recorded;
    };
    const Case cases[] = {
        { "by hash: the site's version and the folder's hash",
            [](Scene& s) { return std::vector<LibraryItem> { file(60, { item(1, "2", { package("Mike", s.hash["Mike"]) }) }) }; },
            [](Scene& s) { return Entry { 60, 1, "2", { "Mike" }, { { "Mike", s.hash["Mike"] } }, {}, SYNC_TIME }; } },
        { "by name: no version, no hash",
            [](Scene&) { return std::vector<LibraryItem> { file(60, { item(1, "2", { package("Mike") }) }) }; },
            [](Scene&) { return Entry { 60, 1, "", { "Mike" }, {}, {}, SYNC_TIME }; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.add("Old");
        scene.add("Mike");
        scene.record({ Entry { 60, 1, "1", { "Old" }, { { "Old", scene.hash["Old"] } }, { { "Old", "announced" } }, 5 } });

        auto result = scene.run(c.library(scene));
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(scene.registry().entries, std::vector<Entry> { c.recorded(scene) });
        // Dereferences the find directly, so both folders must have installed rows.
        auto row = [&](const std::string& folder) { return *std::ranges::find(result->installed, folder, &layout::AddonRow::folder); };
        EXPECT_EQ(row("Mike").file_id, 60u);
        EXPECT_EQ(row("Mike").site_version, c.recorded(scene).version);
        // Once its record is replaced, Old has neither a file id nor a site version.
        EXPECT_EQ(row("Old").file_id, std::nullopt);
        EXPECT_EQ(row("Old").site_version, std::nullopt);
    }
}

// Adoption records through an index of the records by folder name and by file: the records left
// must be those of recording each group in turn (layout::record_install), in the same order.
TEST(Adoption, IndexedRecordingLeavesTheRecordsOfOneGroupAtATime)
{
    {
        // Record 1 gives way to the new Y record, which is appended at the end. Record 2 keeps "x"
        // and "Z" as spelled, though only X is on disk. Record 3, with no folders, is dropped.
        SCOPED_TRACE("the item's record is replaced, other records keep their folders, records without folders go");
        Scene scene;
        scene.add("X");
        scene.add("Y");
        scene.record({
            Entry { 1, 0, "1.0", { "X" }, {}, {}, 5 },
            Entry { 2, 0, "2.0", { "x", "Z" }, {}, {}, 5 },
            Entry { 3, 0, "", {}, {}, {}, 5 },
            Entry { 4, 0, "4.0", { "W" }, {}, {}, 5 },
        });
        // "y" has no hash, so Y is adopted by name without a version.
        ASSERT_TRUE(scene.run({ file(1, { item(0, "1.0", { package("y") }) }) }));
        EXPECT_EQ(scene.registry().entries, (std::vector<Entry> {
                                                Entry { 2, 0, "2.0", { "x", "Z" }, {}, {}, 5 },
                                                Entry { 4, 0, "4.0", { "W" }, {}, {}, 5 },
                                                Entry { 1, 0, "", { "Y" }, {}, {}, SYNC_TIME },
                                            }));
    }
    {
        SCOPED_TRACE("many groups, one folder recorded under another letter case");
        Scene scene;
        std::vector<LibraryItem> library;
        // Creates 30 folders, F10 to F39, with file ids 100 down to 71, each matched by its own
        // hash.
        for (int i = 0; i < 30; ++i) {
            std::string name = "F" + std::to_string(10 + i);
            scene.add(name);
            library.push_back(file(100 - i, { item(0, "1", { package(name, scene.hash[name]) }) }));
        }
        // "f13" is F13 in lower case, so F13 counts as recorded for file 50 and is not adopted.
        scene.record({ Entry { 50, 0, "9", { "f13", "Keep" }, {}, {}, 5 } });
        ASSERT_TRUE(scene.run(library));
        std::vector<Entry> expected { Entry { 50, 0, "9", { "f13", "Keep" }, {}, {}, 5 } };
        for (int i = 29; i >= 0; --i) {  // groups are recorded by ascending file id
            std::string name = "F" + std::to_string(10 + i);
            if (name != "F13")
                expected.push_back(Entry { static_cast<std::uint64_t>(100 - i), 0, "1", { name }, { { name, scene.hash[name] } }, {}, SYNC_TIME });
        }
        EXPECT_EQ(scene.registry().entries, expected);
    }
}

// The choice for each folder as the rule states it: every package of the library walked in
// order, the hash matches stably sorted (same folder name first, then file and item), else the
// distinct files and items having a package of the folder's name.
struct WalkChoice {
    // The file and item to adopt into; none when nothing matches or several names do.
    std::optional<FileRef> file;
    // The chosen hash match's latest version. It is "" for a name choice or when that item has no
    // version.
    std::string version;
    // The distinct name matches, sorted by the set, when there are several and no hash matched.
    std::vector<FileRef> ambiguous;
};

// Walks every package of every file and item in library order, with no shortcut. The tests compare
// the sync's choice with this model.
WalkChoice choice_by_the_walk(const std::string& folder, const std::string& hash, const std::vector<LibraryItem>& library)
{
    struct Candidate {
        std::string version;
        FileRef file;
        bool name_match;
    };
    // Compares by length, then character by character with tolower, so "P1" and "p1" are the same
    // name.
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
    };
    std::vector<Candidate> candidates;
    std::set<FileRef> names;
    for (const LibraryItem& file : library) {
        for (const SiteItem& site_item : file.items) {
            for (const Package& package : site_item.packages) {
                // An empty folder name never matches by name.
                bool name_match = !package.folder.empty() && same(package.folder, folder);
                // Any hash match becomes a candidate, with its name match noted. A package whose
                // hash is missing or different counts only through its name.
                if (package.layout_hash && same(*package.layout_hash, hash))
                    candidates.push_back({ site_item.latest_version.value_or(""), { file.file_id, site_item.item_id }, name_match });
                else if (name_match)
                    names.insert({ file.file_id, site_item.item_id });
            }
        }
    }
    // Name-matching candidates go first, then ordering is by FileRef. The sort is stable, so for
    // equal file and item the first walked wins: {7,0,"first"} beats {7,0,"second"}.
    std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
        return a.name_match != b.name_match ? a.name_match : a.file < b.file;
    });
    if (!candidates.empty())
        return { candidates.front().file, candidates.front().version, {} };
    if (names.size() == 1)
        return { *names.begin(), "", {} };
    if (names.size() > 1)
        return { std::nullopt, "", std::vector<FileRef>(names.begin(), names.end()) };
    return {};
}

// Folders sharing a layout, site packages sharing hashes in groups: each folder goes where the
// walk over every package would send it, in the library's order and reversed.
TEST(Adoption, FoldersSharingALayoutChooseAsTheWalkOverEveryPackage)
{
    // Folder name -> which of the shared layouts it holds.
    const std::vector<std::pair<std::string, std::string>> on_disk {
        { "P1", "one" }, { "P2", "one" }, { "P3", "one" }, { "p4", "one" }, { "Q1", "two" }, { "Q2", "two" }, { "R", "three" }, { "S", "three" } };
    struct Pack {
        std::uint64_t file;
        std::uint64_t item;
        std::optional<std::string> version;
        std::string folder;
        std::string layout;  // "" for no hash; "ONE" for layout one's hash in upper case
    };
    struct Case {
        const char* name;
        std::vector<Pack> packages;
    };
    const Case cases[] = {
        { "a package of the folder's name first, then the smallest file and item",
            { { 9, 0, "9", "p2", "one" }, { 3, 0, "3", "X", "one" }, { 5, 1, "5.1", "P1", "one" }, { 5, 0, "5.0", "p1", "ONE" },
                { 8, 2, "8", "Q2", "two" }, { 4, 4, std::nullopt, "", "two" }, { 6, 0, "6", "R", "" } } },
        { "equal files and items: the first in the walk",
            { { 7, 0, "first", "Z", "one" }, { 7, 0, "second", "Z", "one" }, { 7, 0, "third", "P3", "one" }, { 2, 0, "a", "Q1", "two" },
                { 2, 0, "b", "Q1", "two" }, { 2, 1, "c", "Q2", "two" } } },
        { "names only where no hash matches",
            { { 1, 0, "1", "S", "" }, { 2, 0, "2", "s", "" }, { 3, 0, "3", "R", "" }, { 3, 0, "3", "R", "" }, { 4, 0, "4", "P1", "" },
                { 4, 0, "4", "P2", "one" }, { 5, 0, "5", "P1", "" } } },
        { "every package of one hash, several groups",
            { { 20, 3, "a", "Q1", "one" }, { 20, 1, "b", "Q2", "one" }, { 10, 9, "c", "P3", "one" }, { 11, 0, "d", "p3", "one" },
                { 12, 0, "e", "P4", "two" }, { 12, 0, "f", "Q1", "two" }, { 1, 1, "g", "R", "three" }, { 1, 0, "h", "S", "three" },
                { 30, 0, "i", "", "three" } } },
    };
    // Expectations are recomputed from the model in each order. Ties within one file and item
    // therefore follow whichever package the run walks first.
    for (const Case& c : cases) {
        for (bool reversed : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", reversed" : ""));
            Scene scene;
            std::map<std::string, std::string> layouts;  // layout name -> hash
            for (const auto& [folder, layout] : on_disk) {
                // Folders given the same layout name get the same file and content, and so the
                // same hash.
                skyloft::testing::make_package(scene.folders.community / folder, folder, layout + ".bin=" + layout);
                scene.hash[folder] = layouts[layout] = *layout::layout_hash(scene.folders.community / folder);
            }
            std::vector<Pack> packages = c.packages;
            if (reversed)
                std::ranges::reverse(packages);
            std::vector<LibraryItem> library;
            for (const Pack& pack : packages) {
                std::optional<std::string> hash;
                if (!pack.layout.empty())
                    hash = pack.layout == "ONE" ? upper(layouts["one"]) : layouts[pack.layout];
                // Each pack becomes its own library file with one item, so one file id may appear
                // several times in the walk.
                library.push_back(file(pack.file, { item(pack.item, pack.version, { package(pack.folder, hash) }) }));
            }

            // The records the walk's choices make: one per file and item, folders in row order.
            std::map<FileRef, Entry> expected;
            std::vector<AmbiguousFolder> ambiguous;
            for (const auto& [folder, layout] : on_disk) {  // already in row order
                WalkChoice choice = choice_by_the_walk(folder, scene.hash[folder], library);
                if (!choice.ambiguous.empty())
                    ambiguous.push_back({ folder, choice.ambiguous });
                if (!choice.file)
                    continue;
                auto [entry, made] = expected.try_emplace(*choice.file, Entry { choice.file->file_id, choice.file->item_id, "", {}, {}, {}, SYNC_TIME });
                // A group keeps its first folder's version, unless a later folder comes by name or
                // without version, which empties it. "one by hash and one by name into one item"
                // shows the same.
                if (made || choice.version.empty())
                    entry->second.version = choice.version;
                entry->second.folders.push_back(folder);
                // Only a folder chosen by a hash match with a version has its hash recorded.
                if (!choice.version.empty())
                    entry->second.hashes[folder] = scene.hash[folder];
            }
            // The map is ordered by FileRef, so entries come out by file and then item, as the
            // sync records groups.
            std::vector<Entry> entries;
            for (auto& [ref, entry] : expected)
                entries.push_back(std::move(entry));

            auto result = scene.run(library);
            ASSERT_TRUE(result) << result.error().text;
            EXPECT_EQ(scene.registry().entries, entries) << layout::serialize_registry(scene.registry());
            EXPECT_EQ(result->ambiguous, ambiguous);
        }
    }
}

// Sets the soft limit of open files for the test's scope.
class OpenFileLimit {
public:
    // Lowers only the soft limit and keeps the hard one. EXPECT is used rather than ASSERT, so a
    // failed call does not stop the test.
    explicit OpenFileLimit(rlim_t soft)
    {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &m_before), 0);
        struct rlimit lowered = m_before;
        lowered.rlim_cur = soft;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;
    // Restores the saved limits when the scope ends, so the registry load after the inner block
    // runs unrestricted.
    ~OpenFileLimit() { (void)::setrlimit(RLIMIT_NOFILE, &m_before); }

private:
    struct rlimit m_before {};
};

// A collection far larger than the open files the process may have: no step may need a
// descriptor per add-on. Half of the folders share their layout with others.
TEST(Adoption, CollectionOfThousandsUnderALowLimitOfOpenFiles)
{
    // Far more add-ons than the 128 descriptors allowed below.
    constexpr std::size_t FOLDERS = 3000;
    Scene scene;
    layout::Folders folders { scene.folders.community, scene.dir / "Store" };
    fs::create_directories(*folders.library);
    std::vector<LibraryItem> library;
    for (std::size_t i = 0; i < FOLDERS; ++i) {
        const std::string name = "addon-" + std::to_string(i);
        // Even indices share "shared-0" to "shared-8" (i % 10 is even), so five layouts are each
        // held by 300 folders. Odd indices have unique content.
        const std::string content = i % 2 == 0 ? "shared-" + std::to_string(i % 10) : name;
        // Every third add-on, 1000 of the 3000, is created in the library folder; the rest go in
        // Community.
        const fs::path where = (i % 3 == 0 ? *folders.library : folders.community) / name;
        skyloft::testing::make_package(where, name, "scenery.bgl=" + content);
        // The hash is taken where the folder really is, in the library folder or in Community.
        library.push_back(file(1000 + i, { item(0, "1", { package(name, *layout::layout_hash(where)) }) }));
    }

    {
        OpenFileLimit limit(128);
        auto first = adopt_folders(folders, packages_of(library), platform::local_file_system(), scene.clock);
        ASSERT_TRUE(first) << first.error().text;
        ASSERT_EQ(first->installed.size(), FOLDERS);
        for (const layout::AddonRow& row : first->installed) {
            ASSERT_TRUE(row.file_id) << row.folder;
            // "addon-" has six characters, so substr(6) is the index. Folders sharing a layout
            // still reach their own file because the package name matches the folder.
            EXPECT_EQ(*row.file_id, 1000 + std::stoul(row.folder.substr(6))) << row.folder;
        }
        // The second sync runs with records in place and must report the same rows.
        auto again = adopt_folders(folders, packages_of(library), platform::local_file_system(), scene.clock);
        ASSERT_TRUE(again) << again.error().text;
        EXPECT_EQ(again->installed, first->installed);
    }
    // Checked outside the limit's scope: one record per folder.
    EXPECT_EQ(layout::load_registry(folders).entries.size(), FOLDERS);
}

TEST(Adoption, FolderOfAnotherRecordIsNeverTaken)
{
    // Y is recorded for file 2; its name also matches file 1, where X gets adopted.
    Scene scene;
    scene.add("X");
    scene.add("Y");
    scene.record({ Entry { 2, 0, "1", { "Y" }, {}, {}, 5 } });
    // Y matches file 1 by name, but it is recorded for file 2, so file 1 gets only X with version
    // "3" and X's hash.
    ASSERT_TRUE(scene.run({ file(1, { item(0, "3", { package("X", scene.hash["X"]), package("Y") }) }) }));
    EXPECT_EQ(scene.registry().entries, (std::vector<Entry> { Entry { 2, 0, "1", { "Y" }, {}, {}, 5 },
                                            Entry { 1, 0, "3", { "X" }, { { "X", scene.hash["X"] } }, {}, SYNC_TIME } }));
}

// "Alpha" and "alpha" are two folders: each is adopted into its own record with its own hash,
// and a later sync that refreshes one leaves the other's record alone.
TEST(Adoption, FoldersWhoseNamesDifferOnlyInCaseAreAdoptedEachForItself)
{
    Scene scene;
    scene.add("Alpha");
    scene.add("alpha");
    // add gives each twin its own hash, so each matches only its own package.
    ASSERT_TRUE(scene.run({ file(5, { item(0, "1", { package("alpha", scene.hash["alpha"]) }) }),
        file(6, { item(0, "2", { package("Alpha", scene.hash["Alpha"]) }) }) }));
    const std::vector<Entry> adopted { Entry { 5, 0, "1", { "alpha" }, { { "alpha", scene.hash["alpha"] } }, {}, SYNC_TIME },
        Entry { 6, 0, "2", { "Alpha" }, { { "Alpha", scene.hash["Alpha"] } }, {}, SYNC_TIME } };
    EXPECT_EQ(scene.registry().entries, adopted);

    // Only file 5's version changes, so only alpha's record is refreshed.
    auto again = scene.run({ file(5, { item(0, "1.1", { package("alpha", scene.hash["alpha"]) }) }),
        file(6, { item(0, "2", { package("Alpha", scene.hash["Alpha"]) }) }) });
    ASSERT_TRUE(again);
    // The refreshed record for file 5 is saved after file 6's untouched one.
    EXPECT_EQ(scene.registry().entries, (std::vector<Entry> { adopted[1],
                                            Entry { 5, 0, "1.1", { "alpha" }, { { "alpha", scene.hash["alpha"] } }, {}, SYNC_TIME } }));
    ASSERT_EQ(again->installed.size(), 2u);
    for (const layout::AddonRow& row : again->installed) {
        SCOPED_TRACE(row.folder);
        EXPECT_EQ(row.file_id, row.folder == "alpha" ? 5u : 6u);
        EXPECT_EQ(row.recorded_hash, scene.hash[row.folder]);
    }
}

TEST(Adoption, ScanFailureIsTheError)
{
    Scene scene;
    layout::Folders missing { scene.dir / "sim" / "Gone", std::nullopt };
    // Community does not exist; the library's one file has no items.
    auto result = adopt_folders(missing, packages_of({ file(1, {}) }), scene.files, scene.clock);
    ASSERT_FALSE(result);
    // The scan's OS error text becomes the sync's error unchanged.
    EXPECT_EQ(result.error().text, "No such file or directory (os error 2)");
}

// Fails each changing call of a sync that both refreshes and adopts, in turn: the records on
// disk are always those before the sync, after the refresh or after the adoption, and a failed
// write of the records is the sync's error.
TEST(Adoption, EveryFailedStepLeavesWholeRecords)
{
    // A is recorded for file 1 at 1.0 and gets refreshed. X has no record and gets adopted.
    auto prepare = [](Scene& scene) {
        scene.add("A");
        scene.add("X");
        scene.record({ Entry { 1, 0, "1.0", { "A" }, {}, {}, 5 } });
    };
    auto library = [](Scene& scene) {
        return std::vector<LibraryItem> { file(1, { item(0, "2.0", { package("A", scene.hash["A"]) }) }),
            file(2, { item(0, "5", { package("X", scene.hash["X"]) }) }) };
    };
    // A run with no failures gives the list of calls to fail one by one, and the three record
    // states a sync can leave.
    Scene clean;
    prepare(clean);
    Registry before = clean.registry();
    ASSERT_TRUE(clean.run(library(clean)));
    Registry refreshed { { Entry { 1, 0, "2.0", { "A" }, { { "A", clean.hash["A"] } }, {}, SYNC_TIME } }, {} };
    Registry adopted = refreshed;
    adopted.entries.push_back(Entry { 2, 0, "5", { "X" }, { { "X", clean.hash["X"] } }, {}, SYNC_TIME });
    ASSERT_EQ(clean.registry(), adopted);
    Registry adopted_only = before;  // the refresh skipped because the records could not be found
    adopted_only.entries.push_back(adopted.entries.back());
    // The refresh and the adoption each write the records once.
    ASSERT_EQ(clean.registry_writes(), 2u);

    // fail_calls counts from 1, so run n fails the clean run's n-th call.
    for (std::size_t n = 1; n <= clean.files.calls.size(); ++n) {
        SCOPED_TRACE(clean.files.calls[n - 1]);
        Scene scene;
        prepare(scene);
        scene.files.fail_calls = { n };
        auto result = scene.run(library(scene));
        Registry now = scene.registry();
        const std::string& failed = clean.files.calls[n - 1];
        bool records_write = failed.starts_with("write_file") && failed.find("installed.json") != std::string::npos;
        // The count of record writes before the failing call tells which state the disk should
        // hold.
        std::size_t writes_before = std::ranges::count_if(clean.files.calls.begin(), clean.files.calls.begin() + static_cast<long>(n - 1),
            [](const std::string& call) { return call.starts_with("write_file") && call.find("installed.json") != std::string::npos; });
        if (records_write) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text, "Input/output error (os error 5)");
            // A failing first write leaves the records as before. A failing second write leaves
            // the refreshed records.
            EXPECT_EQ(now, writes_before == 0 ? before : refreshed);
            EXPECT_EQ(scene.registry_writes(), writes_before + 1);  // no adoption after a failed refresh
        } else {
            // A failed folder creation may send the records to the fallback work folder.
            EXPECT_TRUE(now == before || now == refreshed || now == adopted || now == adopted_only) << layout::serialize_registry(now);
        }
    }
}

// The real disk, where another writer replaces "installed.json" just before the sync's
// given read of it (the sync's own writes happen under the file's lock after that read).
class RacedFileSystem final : public platform::FileSystem {
public:
    // Uses the real disk. On the read-th read of the records file it first overwrites the file
    // with other_content and removes the given folder, then reads.
    RacedFileSystem(std::size_t read, fs::path records, std::string other_content, std::optional<fs::path> removed = std::nullopt)
        : m_read(read)
        , m_records(std::move(records))
        , m_other(std::move(other_content))
        , m_removed(std::move(removed))
    {
    }
    std::size_t writes = 0;

    std::expected<std::string, platform::OsError> read_file(const fs::path& path, std::uint64_t max_bytes) const override
    {
        // Only reads of the records file are counted, because the && stops before the increment
        // for other paths.
        if (path == m_records && ++m_reads == m_read) {
            skyloft::testing::write_text(path, m_other);
            if (m_removed)
                fs::remove_all(*m_removed);
        }
        return real().read_file(path, max_bytes);
    }
    std::expected<void, platform::OsError> write_file(const fs::path& path, std::string_view content) override
    {
        // Adds one per write to the records file; the bool converts to 0 or 1.
        writes += path == m_records;
        return real().write_file(path, content);
    }
    // The remaining calls pass straight to the real file system.
    std::expected<std::vector<platform::FolderEntry>, platform::OsError> list_folder_entries(const fs::path& f) const override { return real().list_folder_entries(f); }
    std::expected<platform::Metadata, platform::OsError> status(const fs::path& p) const override { return real().status(p); }
    std::vector<std::optional<platform::Metadata>> status_below(const fs::path& f, const std::vector<std::string>& r) const override { return real().status_below(f, r); }
    std::expected<platform::Metadata, platform::OsError> link_status(const fs::path& p) const override { return real().link_status(p); }
    std::expected<fs::path, platform::OsError> read_link(const fs::path& p) const override { return real().read_link(p); }
    std::expected<fs::path, platform::OsError> final_path(const fs::path& p) const override { return real().final_path(p); }
    std::expected<void, platform::OsError> create_folders(const fs::path& p) override { return real().create_folders(p); }
    std::expected<void, platform::OsError> move(const fs::path& a, const fs::path& b) override { return real().move(a, b); }
    std::expected<void, platform::OsError> create_link(const fs::path& t, const fs::path& l) override { return real().create_link(t, l); }
    std::expected<void, platform::OsError> remove_link(const fs::path& l) override { return real().remove_link(l); }
    std::expected<void, platform::OsError> remove_tree(const fs::path& p) override { return real().remove_tree(p); }

private:
    static platform::FileSystem& real() { return platform::local_file_system(); }
    std::size_t m_read;
    fs::path m_records;
    std::string m_other;
    std::optional<fs::path> m_removed;  // uninstalled at the same moment
    // Mutable because read_file is const but must count reads.
    mutable std::size_t m_reads = 0;
};

TEST(Adoption, RecordsChangedByAnotherWriterDuringTheSyncAreKept)
{
    struct Case {
        const char* name;
        std::vector<Entry> at_start;
        std::vector<Entry> other_writer;  // written just before the sync loads the records to change them
        const char* uninstalled = nullptr;  // the folder another operation took out at that moment
    };
    const Case cases[] = {
        { "record reinstalled before its refresh", { Entry { 1, 0, "1.0", { "A" }, {}, {}, 5 } }, { Entry { 1, 0, "9.0", { "A" }, {}, {}, 77 } } },
        { "record uninstalled before its refresh", { Entry { 1, 0, "1.0", { "A" }, {}, {}, 5 } }, {} },
        { "folder recorded before its adoption", {}, { Entry { 5, 0, "3", { "X" }, {}, {}, 77 } } },
        { "folder uninstalled before its adoption", {}, {}, "X" },
        { "folder of a record uninstalled before its refresh", { Entry { 1, 0, "1.0", { "A" }, {}, {}, 5 } },
            { Entry { 1, 0, "1.0", { "A" }, {}, {}, 5 } }, "A" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.add("A");
        scene.add("X");
        scene.record(c.at_start);
        std::vector<LibraryItem> library { file(1, { item(0, "2.0", { package("A", scene.hash["A"]) }) }),
            file(2, { item(0, "5", { package("X", scene.hash["X"]) }) }) };
        auto records = *layout::registry_path(scene.folders.community);
        // Reads 1 and 2 are the scan's (its recovery looks for interrupted link switches), 3 the
        // sync's plan, 4 the load under the records' lock before the write.
        std::optional<fs::path> uninstalled;
        if (c.uninstalled)
            uninstalled = scene.folders.community / c.uninstalled;
        // Read 4 is the load under the records' lock, so the other writer's records are what the
        // sync's write starts from.
        RacedFileSystem raced(4, records, layout::serialize_registry(Registry { c.other_writer, {} }), uninstalled);
        auto result = adopt_folders(scene.folders, packages_of(library), raced, scene.clock);
        ASSERT_TRUE(result) << result.error().text;
        auto entries = scene.registry().entries;
        // Whatever else the sync did, the other writer's record is there as written.
        for (const Entry& theirs : c.other_writer)
            EXPECT_NE(std::ranges::find(entries, theirs), entries.end()) << layout::serialize_registry(scene.registry());
        if (!c.at_start.empty() && c.other_writer.empty()) {  // the record was uninstalled: not made again
            EXPECT_TRUE(std::ranges::none_of(entries, [](const Entry& entry) { return entry.file_id == 1; }));
        }
        if (c.uninstalled) {
            // Nothing is recorded of a folder that is gone: no adoption, no refresh.
            EXPECT_TRUE(std::ranges::none_of(entries, [&](const Entry& entry) {
                return entry.installed_at == SYNC_TIME && std::ranges::find(entry.folders, c.uninstalled) != entry.folders.end();
            })) << layout::serialize_registry(scene.registry());
        }
    }
}

TEST(AdoptJson, AmbiguousFolderForm)
{
    // Y has no candidates, and its candidates still serialize as an empty array.
    std::vector<AmbiguousFolder> folders { { "X", { { 2, 0 }, { 4, 1 } } }, { "Y", {} } };
    // Candidates are written as fileId and itemId pairs in their given order.
    EXPECT_EQ(json::to_compact(to_json(folders)),
        R"([{"folder":"X","candidates":[{"fileId":2,"itemId":0},{"fileId":4,"itemId":1}]},{"folder":"Y","candidates":[]}])");
}

}  // namespace
}  // namespace skyloft::adopt
