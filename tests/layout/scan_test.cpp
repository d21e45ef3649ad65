/*
 * Tests of the package scan: read_package turns one package folder's manifest.json and layout.json
 * into an AddonRow, and scan_folders walks the Community, parked and storage folders, places each
 * package and joins it with the saved registry records by folder name. Each test builds real
 * folders, symlinks, fifos and sparse files in a TempDir, then scans and compares rows field by
 * field or as their compact JSON text. Several tests compare the local scan with one driven
 * through OneThreadFileSystem, which must give the same rows in the same order. ScanFixture lays
 * out sim/Community, sim/.skyl-manager/disabled and Store, and the registry is saved before the
 * scan that should read it.
 */
#include "layout/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <tuple>

#include "common/text.h"
#include "layout/registry.h"
#include "support/fake_file_system.h"
#include "support/packages.h"
#include "support/temp_dir.h"

namespace skyloft::layout {
namespace {

using skyloft::testing::FaultyFileSystem;
using skyloft::testing::make_package;
using skyloft::testing::TempDir;
using skyloft::testing::write_text;
namespace fs = std::filesystem;

// Each case writes only the files it names, reads the folder and checks the title, summed size and
// hash. In "mixed sizes" only 10 and 7 count, giving 17: the negative, fractional, quoted and
// bare-number entries add nothing. A whitespace-only title is absent, while " Plane " is trimmed.
TEST(ReadPackage, ManifestAndLayoutFields)
{
    struct Case {
        const char* name;
        std::string manifest;  // "" = no file
        std::string layout;    // "" = no file
        std::optional<std::string> title;
        std::optional<std::uint64_t> size;
        // Whether a layout hash is expected; when it is, it must equal sha256_hex of the layout
        // text exactly as written, even when that text is not JSON, as in the "byte-order marks"
        // case.
        bool hash;
    } cases[] = {
        { "plain", R"({"title": " Plane ", "creator": "Me"})", R"({"content": [{"path": "a", "size": 3}]})", "Plane", 3, true },
        { "invalid manifest", "{nope", R"({"content": []})", std::nullopt, 0, true },
        { "blank title", R"({"title": "   "})", R"({"content": {}})", std::nullopt, std::nullopt, true },
        { "number title", R"({"title": 5})", "", std::nullopt, std::nullopt, false },
        { "byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"title\": \"B\"}", "not json", "B", std::nullopt, true },
        { "mixed sizes", "{}", R"({"content": [{"size": 10}, {"size": -5}, {"size": 2.5}, {"size": 7}, 4, {"size": "9"}]})", std::nullopt, 17, true },
        { "invalid UTF-8 replaced", "{\"title\": \"a\xff\"}", "", "a\xEF\xBF\xBD", std::nullopt, false },
        { "later title wins", R"({"title": "A", "creator": "C", "title": "B"})", "", "B", std::nullopt, false },
        { "later title of another type wins", R"({"title": "A", "title": {"title": "X"}})", "", std::nullopt, std::nullopt, false },
        { "title only in a nested object", R"({"meta": {"title": "N"}, "list": ["title", "M"]})", "", std::nullopt, std::nullopt, false },
        { "root is an array", R"([{"title": "A"}])", "", std::nullopt, std::nullopt, false },
        { "nested deeper than 128", "{\"title\": \"A\", \"deep\": " + std::string(128, '[') + std::string(128, ']') + "}", "", std::nullopt,
            std::nullopt, false },
        { "nested 128 deep", "{\"title\": \"A\", \"deep\": " + std::string(127, '[') + std::string(127, ']') + "}", "", "A", std::nullopt,
            false },
        { "manifest at its read limit", "{\"title\": \"A\", \"pad\": \"" + std::string(MANIFEST_MAX_BYTES - 25, 'x') + "\"}", "", "A",
            std::nullopt, false },
        { "manifest over its read limit", "{\"title\": \"A\", \"pad\": \"" + std::string(MANIFEST_MAX_BYTES - 24, 'x') + "\"}", "",
            std::nullopt, std::nullopt, false },
    };
    // A fresh TempDir per case keeps one case's files from reaching the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory(dir / "pkg");
        if (!c.manifest.empty())
            write_text(dir / "pkg" / "manifest.json", c.manifest);
        if (!c.layout.empty())
            write_text(dir / "pkg" / "layout.json", c.layout);
        // Every case writes a manifest file, even one that does not parse or is over the limit, so
        // a row is expected for each; only the manifest's fields go missing.
        auto row = read_package(dir / "pkg", "pkg");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->title, c.title);
        EXPECT_EQ(row->size_bytes, c.size);
        EXPECT_EQ(row->layout_hash.has_value(), c.hash);
        if (c.hash) {
            // The hash covers the raw layout bytes, so unparsable text still has one and its size
            // stays absent.
            EXPECT_EQ(row->layout_hash, sha256_hex(c.layout));
        }
        // read_package alone does not place a package: the row carries the defaults, and a scan
        // sets the real location and enabled flag.
        EXPECT_EQ(row->location, "community");
        EXPECT_FALSE(row->enabled);
    }
    // Pins sha256_hex to a fixed digest, so the comparisons above do not merely compare the
    // function with itself.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    TempDir dir;
    fs::create_directories(dir / "no-manifest");
    // A directory named manifest.json is no manifest file, so the folder yields no row, just as a
    // folder with no manifest or a missing folder does.
    fs::create_directories(dir / "manifest-folder" / "manifest.json");
    EXPECT_FALSE(read_package(dir / "no-manifest", "x"));
    EXPECT_FALSE(read_package(dir / "manifest-folder", "x"));
    EXPECT_FALSE(read_package(dir / "missing", "x"));
}

// Waits until the change times of everything below `folder` lie more than two seconds in the
// past: the age from which a package's facts are kept between scans.
void wait_until_settled(const fs::path& folder)
{
    // lstat reads a link's own status time rather than its target's, and the status change time
    // moves on every write or rename and cannot be set back with last_write_time.
    auto newest = [&] {
        std::int64_t newest_ns = 0;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) == 0)
                newest_ns = std::max<std::int64_t>(newest_ns, st.st_ctim.tv_sec * 1'000'000'000ll + st.st_ctim.tv_nsec);
        }
        return newest_ns;
    };
    // Half a second over the two-second age, as a margin against clock granularity.
    const std::int64_t limit = newest() + 2'500'000'000ll;
    // Status change times are wall-clock times, so the wait compares against system_clock and
    // polls every 50 ms.
    while (std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// What a scan read of settled packages is kept for the next scan; no change made through the
// file system may get past it, even one that keeps every file's size and modification time:
// each package below is changed that way after a first scan has read it, and the next scan in
// the same process (and the layout hash the install and adoption record) must show the change.
TEST(ReadPackage, KeptFactsNeverHideAChange)
{
    TempDir dir;
    const fs::path community = dir / "Community";
    const std::string one_layout = R"({"content": [{"path": "a", "size": 1}]})";
    const std::string two_layout = R"({"content": [{"path": "a", "size": 2}]})";
    // Every package's files carry the same times, as copies keeping their times do.
    const auto time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // All files get the same modification time one hour back, so neither a size nor a modification
    // time tells one package from another.
    auto package = [&](const fs::path& folder, const std::string& version, const std::string& layout) {
        write_text(folder / "manifest.json", R"({"package_version": ")" + version + R"("})");
        write_text(folder / "layout.json", layout);
        fs::last_write_time(folder / "manifest.json", time);
        fs::last_write_time(folder / "layout.json", time);
    };
    // Reads the modification time first and puts it back after writing; with text of the same
    // length, such as "9.0.0" in place of "1.0.0", size and modification time both stay as they
    // were.
    auto same_stamp_rewrite = [](const fs::path& file, const std::string& text) {
        const auto time = fs::last_write_time(file);
        write_text(file, text);
        fs::last_write_time(file, time);  // touch -r
    };
    package(community / "touched", "1.0.0", one_layout);
    package(community / "layout-replaced", "1.0.0", one_layout);
    package(community / "left", "1.0.0", one_layout);
    package(community / "right", "2.0.0", two_layout);
    package(community / "linked", "1.0.0", one_layout);
    package(dir / "copy-of-linked", "2.0.0", two_layout);
    package(community / "unchanged", "1.0.0", one_layout);
    package(dir / "replacement", "1.0.0", two_layout);
    // The first scan must see every package as settled, so that it keeps facts which the changes
    // below could hide.
    wait_until_settled(dir.path());

    const Folders folders { community, std::nullopt };
    auto first = scan_folders(folders);
    ASSERT_TRUE(first);
    // Six folders lie in Community; copy-of-linked and replacement lie beside it and only come in
    // through the changes.
    ASSERT_EQ(first->size(), 6u);

    same_stamp_rewrite(community / "touched/manifest.json", R"({"package_version": "9.0.0"})");
    const auto layout_time = fs::last_write_time(community / "layout-replaced/layout.json");
    // A rename puts a different file of the same length in place, and its old modification time is
    // restored on the line after.
    fs::rename(dir / "replacement/layout.json", community / "layout-replaced/layout.json");
    fs::last_write_time(community / "layout-replaced/layout.json", layout_time);
    // Swaps left and right through a third name, so both names stay but each now holds the other's
    // package.
    fs::rename(community / "left", dir / "held");
    fs::rename(community / "right", community / "left");
    fs::rename(dir / "held", community / "right");
    // The folder becomes a symlink to a package of another version and layout, and the old folder
    // is kept aside.
    fs::rename(community / "linked", dir / "old-linked");
    fs::create_directory_symlink(dir / "copy-of-linked", community / "linked");

    struct Case {
        const char* folder;
        const char* version;
        const std::string& layout;
    } cases[] = {
        { "touched", "9.0.0", one_layout },
        { "layout-replaced", "1.0.0", two_layout },
        { "left", "2.0.0", two_layout },
        { "right", "1.0.0", one_layout },
        { "linked", "2.0.0", two_layout },
        { "unchanged", "1.0.0", one_layout },
    };
    // Same process, same Folders: anything kept from the first scan is in play here.
    auto second = scan_folders(folders);
    ASSERT_TRUE(second);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        auto row = std::ranges::find(*second, std::string(c.folder), &AddonRow::folder);
        ASSERT_NE(row, second->end());
        EXPECT_EQ(row->version, c.version);
        EXPECT_EQ(row->layout_hash, sha256_hex(c.layout));
        // Sizes come from the single content entry, 1 for one_layout and 2 for two_layout, so this
        // also catches a kept size.
        EXPECT_EQ(row->size_bytes, c.layout == one_layout ? 1u : 2u);
        // layout_hash reads the folder on its own and must agree with the scan's row.
        EXPECT_EQ(layout_hash(community / c.folder), sha256_hex(c.layout));
    }
}

// A planted manifest of hundreds of megabytes (sparse, so the test writes almost nothing) is
// never read: the row keeps its folder, with the manifest's fields absent. A layout has no such
// limit: it is hashed and summed in pieces, whatever its size.
TEST(ReadPackage, HugeManifestIsUnreadableAndHugeLayoutIsRead)
{
    TempDir dir;
    write_text(dir / "pkg/manifest.json", R"({"title": "Big", "pad": ")");
    // Grows the unterminated manifest to 400 MB without writing the bytes; the row must still come
    // back, with a title that was never read.
    fs::resize_file(dir / "pkg/manifest.json", 400'000'000);
    write_text(dir / "pkg/layout.json", R"({"content": [{"path": "a", "size": 3}]})");
    auto row = read_package(dir / "pkg", "pkg");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, std::nullopt);
    EXPECT_EQ(row->size_bytes, 3u);

    // Over 64 MiB, with a listed file after them all.
    const std::string layout = "\xEF\xBB\xBF{\"content\": [{\"path\": \"a\", \"size\": 3}," + std::string(70u << 20, '\n')
        + R"({"path": "last", "size": 4}]})";
    write_text(dir / "pkg/layout.json", layout);
    row = read_package(dir / "pkg", "pkg");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->size_bytes, 7u);
    EXPECT_EQ(row->layout_hash, sha256_hex(layout));
    EXPECT_EQ(layout_hash(dir / "pkg"), sha256_hex(layout));
}

// Only folder and file_id are set: every other optional field must still appear as null, keys keep
// one fixed camelCase order, and enabled, location and linked show their defaults of false,
// "community" and false.
TEST(AddonRowJson, KeysInOrderAndNullsWritten)
{
    AddonRow row;
    row.folder = "A";
    row.file_id = 5;
    EXPECT_EQ(json::to_compact(to_json(row)),
        R"({"folder":"A","title":null,"creator":null,"version":null,"contentType":null,"sizeBytes":null,"enabled":false,)"
        R"("location":"community","target":null,"layoutHash":null,"fileId":5,"itemId":null,"siteVersion":null,)"
        R"("recordedHash":null,"recordedSiteHash":null,"linked":false})");
}

// The text a sync writes for each row is the compact form of the tree, whatever the row holds.
TEST(AddonRowJson, TextIsTheCompactTextOfTheTree)
{
    // Default row, with every optional field absent.
    AddonRow empty;
    AddonRow full;
    full.folder = "creator-airport-1";
    // Quotes, a backslash, multi-byte UTF-8, control characters, invalid bytes, the largest 64-bit
    // values, a zero id, an empty string and "</script>" all go through the text writer.
    full.title = "Airport \"One\" \\ back";
    full.creator = "Cr\xC3\xA9" "ateur \xE2\x9C\x88";
    full.version = "1.0\n2\t\x01";
    full.content_type = "SCENERY";
    full.size_bytes = UINT64_MAX;
    full.enabled = true;
    full.location = "external";
    full.target = "/home/user/Add-ons/\xC3( broken \xFF";
    full.layout_hash = std::string(64, 'a');
    full.file_id = 0;
    full.item_id = UINT64_MAX;
    full.site_version = "";
    full.recorded_hash = "\x7F";
    full.recorded_site_hash = "</script>";
    full.linked = true;
    AddonRow parked;
    parked.folder = "\xEF\xBF\xBD name";
    parked.location = "parked";
    parked.size_bytes = 0;
    for (const AddonRow* row : { &empty, &full, &parked }) {
        SCOPED_TRACE(row->folder);
        // addon_row_json_text must agree byte for byte with the compact text of the tree for every
        // row.
        EXPECT_EQ(addon_row_json_text(*row), json::to_compact(to_json(*row)));
    }
}

// Lays out a simulator folder with Community and a disabled folder under .skyl-manager, plus a
// storage folder beside it, all in one TempDir.
class ScanFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only Community and storage are made here; the disabled folder exists only once something
        // creates it.
        fs::create_directories(community());
        fs::create_directories(storage());
    }
    fs::path community() const { return dir / "sim" / "Community"; }
    fs::path disabled() const { return dir / "sim" / ".skyl-manager" / "disabled"; }
    fs::path storage() const { return dir / "Store"; }
    Folders folders() const { return Folders { community(), storage() }; }

    // EXPECT rather than ASSERT because the helper returns a value; on failure it gives no rows,
    // so the calling test fails on its own checks.
    std::vector<AddonRow> scan(const Folders& f)
    {
        auto rows = scan_folders(f);
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<AddonRow> {};
    }
    TempDir dir;
};

TEST_F(ScanFixture, EveryPlaceAndItsRow)
{
    make_package(community() / "Plain", "Plain");
    make_package(storage() / "Stored", "Stored");
    fs::create_directory_symlink(storage() / "Stored", community() / "Stored");
    make_package(dir / "X" / "Ext", "Ext");
    fs::create_directory_symlink(dir / "X" / "Ext", community() / "Ext");
    make_package(disabled() / "Parked", "Parked");
    // The expected rows keep "Plain", "plain" and "PLAIN" apart even though they differ only in
    // ASCII case.
    make_package(disabled() / "plain", "plain");  // differs from a Community folder only in case: an add-on of its own
    make_package(storage() / "Off", "Off");
    // A folder named .skyl-manager inside the storage folder gives no row, although it holds a
    // package.
    make_package(storage() / ".skyl-manager", "Never a row");
    make_package(dir / "Y" / "Unplugged", "Unplugged");
    // A folder without a manifest and a loose file add no rows.
    fs::create_directories(community() / "NotAPackage");
    write_text(community() / "stray.txt", "x");
    // Links whose names are not UTF-8: the rows name them with U+FFFD, the disk does not.
    make_package(storage() / "St\xF6red", "St\xEF\xBF\xBDred");
    fs::create_directory_symlink(storage() / "St\xF6red", community() / "St\xF6red");
    make_package(dir / "X" / "\xC9xt", "\xEF\xBF\xBDxt");
    fs::create_directory_symlink(dir / "X" / "\xC9xt", community() / "\xC9xt");
    Registry registry;
    // Registry links: Unplugged's target exists but nothing in Community points to it, so it is
    // external and switched off; Gone's target is missing and yields no row.
    set_link(registry, "Unplugged", dir / "Y" / "Unplugged");
    set_link(registry, "Gone", dir / "Z" / "Gone");
    set_link(registry, "PLAIN", dir / "Y" / "PLAIN");
    make_package(dir / "Y" / "PLAIN", "PLAIN");
    // The scan reads the records that save_registry writes, so the save comes first.
    ASSERT_TRUE(save_registry(registry, folders()));

    // The expected rows are in the scan's order: names compared ignoring ASCII case, with the
    // U+FFFD bytes sorting after every ASCII letter, so "Stored" comes before "St\xEF\xBF\xBDred".
    struct Expected {
        const char* folder;
        const char* location;
        bool enabled;
        bool linked;
        std::optional<std::string> target;
    } expected[] = {
        { "Ext", "external", true, true, (dir / "X" / "Ext").string() },
        { "Off", "library", false, false, std::nullopt },
        { "Parked", "parked", false, false, std::nullopt },
        { "Plain", "community", true, false, std::nullopt },
        { "plain", "parked", false, false, std::nullopt },
        { "PLAIN", "external", false, false, (dir / "Y" / "PLAIN").string() },
        { "Stored", "library", true, false, std::nullopt },
        { "St\xEF\xBF\xBDred", "library", true, false, std::nullopt },
        { "Unplugged", "external", false, false, (dir / "Y" / "Unplugged").string() },
        { "\xEF\xBF\xBDxt", "external", true, true, (dir / "X" / "\xEF\xBF\xBDxt").string() },
    };
    auto rows = scan(folders());
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].folder);
        EXPECT_EQ(rows[i].folder, expected[i].folder);
        EXPECT_EQ(rows[i].location, expected[i].location);
        EXPECT_EQ(rows[i].enabled, expected[i].enabled);
        EXPECT_EQ(rows[i].linked, expected[i].linked);
        EXPECT_EQ(rows[i].target, expected[i].target);
        // make_package was given each folder's name as its title, with U+FFFD in place of the
        // invalid byte for the non-UTF-8 links, so title and row folder agree.
        EXPECT_EQ(rows[i].title, expected[i].folder);
    }

    // Reading only the locations gives the same rows without the package files' fields.
    auto located = scan_folders(folders(), platform::local_file_system(), PackageDetail::Location);
    ASSERT_TRUE(located);
    ASSERT_EQ(located->size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].folder);
        const AddonRow& full = rows[i];
        const AddonRow& row = (*located)[i];
        EXPECT_EQ(row.folder, full.folder);
        EXPECT_EQ(row.location, full.location);
        EXPECT_EQ(row.enabled, full.enabled);
        EXPECT_EQ(row.linked, full.linked);
        EXPECT_EQ(row.target, full.target);
        EXPECT_EQ(row.title, std::nullopt);
        EXPECT_EQ(row.size_bytes, std::nullopt);
        EXPECT_EQ(row.layout_hash, std::nullopt);
    }

    // Without a storage folder every link is external.
    auto without = scan(Folders { community(), std::nullopt });
    // Without a storage folder, a link into Store counts as external and is still marked linked.
    auto stored = std::find_if(without.begin(), without.end(), [](const AddonRow& row) { return row.folder == "Stored"; });
    ASSERT_NE(stored, without.end());
    EXPECT_EQ(stored->location, "external");
    EXPECT_TRUE(stored->linked);
}

TEST_F(ScanFixture, RecordsAreJoinedByFolderName)
{
    make_package(community() / "Two", "Two");
    make_package(community() / "Chosen", "Chosen");
    make_package(community() / "None", "None");
    // Two records list "Two": the first one wins, with ids 1 and 2 and site version "1.0". Neither
    // hash key is exactly "Two", so the first in byte order ignoring case is taken: "TWO" (T is
    // 0x54) before "two" (t is 0x74), giving "rec".
    Registry registry { {
                            Entry { 1, 2, "1.0", { "Two" }, { { "TWO", "rec" }, { "two", "later" } }, { { "Two", "site" } }, 1 },
                            Entry { 3, 4, "2.0", { "Two" }, {}, {}, 1 },
                            Entry { 5, 6, "", { "Chosen" }, {}, {}, 1 },
                        },
        {} };
    ASSERT_TRUE(save_registry(registry, folders()));
    auto rows = scan(folders());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].folder, "Chosen");
    // An empty site version is kept as an empty string, not turned into null, and a record with no
    // hash entry for the folder gives a null hash.
    EXPECT_EQ(rows[0].site_version, "");
    EXPECT_EQ(rows[0].recorded_hash, std::nullopt);
    EXPECT_EQ(rows[1].folder, "None");
    // A folder that no record lists gets every record field null.
    EXPECT_EQ(rows[1].file_id, std::nullopt);
    EXPECT_EQ(rows[1].site_version, std::nullopt);
    EXPECT_EQ(rows[2].file_id, 1u);
    EXPECT_EQ(rows[2].item_id, 2u);
    EXPECT_EQ(rows[2].site_version, "1.0");
    EXPECT_EQ(rows[2].recorded_hash, "rec");
    EXPECT_EQ(rows[2].recorded_site_hash, "site");
}

// A record listing many folders has its hash maps indexed; the result must be the walk's: the
// first record listing the folder exactly, else the first listing it in another case; the key
// of exactly its name, else the first in byte order that equals it ignoring ASCII case.
TEST_F(ScanFixture, ARecordOfManyFoldersIsJoinedIgnoringCase)
{
    std::vector<std::string> listed;
    TextMap hashes { { "P0", "upper first" }, { "p0", "lower" } };
    // Twelve packages P0 to P11, listed in the record only in lower case; keys are lower case too,
    // except that P0 has both "P0" and "p0".
    for (int i = 0; i < 12; ++i) {
        make_package(community() / ("P" + std::to_string(i)), "P");
        listed.push_back("p" + std::to_string(i));
        if (i > 0)
            hashes["p" + std::to_string(i)] = "h" + std::to_string(i);
    }
    // The second record lists "P3" exactly, so P3 takes that record over the first, which lists it
    // only in another case.
    Registry registry { {
                            Entry { 7, 0, "1.0", listed, hashes, { { "P5", "s5" } }, 1 },
                            Entry { 8, 0, "2.0", { "P3" }, { { "P3", "not this one" } }, {}, 1 },
                        },
        {} };
    ASSERT_TRUE(save_registry(registry, folders()));
    auto rows = scan(folders());
    ASSERT_EQ(rows.size(), 12u);
    for (const AddonRow& row : rows) {
        SCOPED_TRACE(row.folder);
        const std::string number = row.folder.substr(1);
        // Traced: P3 gets file 8, "2.0" and its own key; P0 gets its exact key "upper first";
        // every other folder gets the lower-case key "h" plus its number; only P5 has a site hash.
        EXPECT_EQ(row.file_id, number == "3" ? 8u : 7u);
        EXPECT_EQ(row.site_version, number == "3" ? "2.0" : "1.0");
        EXPECT_EQ(row.recorded_hash, number == "3" ? "not this one" : number == "0" ? "upper first" : "h" + number);
        EXPECT_EQ(row.recorded_site_hash, number == "5" ? std::optional<std::string>("s5") : std::nullopt);
    }
}

TEST_F(ScanFixture, SortAndDuplicates)
{
    // Community folders with mixed case and one name starting with a non-ASCII capital.
    for (const char* name : { "beta", "Alpha", "alpha2", "\xC3\x89" "CLAIR" })
        make_package(community() / name, name);
    make_package(disabled() / "ALPHA", "parked twin: an add-on of its own");
    make_package(disabled() / "\xC3\xA9" "clair", "non-ASCII case differs: kept");
    // Sorting ignores ASCII case only: "Alpha" and "ALPHA" tie and come before "alpha2", while É
    // (C3 89) and é (C3 A9) are compared as bytes, so "ÉCLAIR" precedes "éclair".
    auto rows = scan(Folders { community(), std::nullopt });
    std::vector<std::string> names;
    for (const auto& row : rows)
        names.push_back(row.folder);
    EXPECT_EQ(names, (std::vector<std::string> { "Alpha", "ALPHA", "alpha2", "beta", "\xC3\x89" "CLAIR", "\xC3\xA9" "clair" }));
    // The first row is the Community "Alpha", not its parked twin, and it is switched on.
    EXPECT_TRUE(rows[0].enabled);
}

// Two folders whose names differ only in case are two add-ons, wherever each of them lies: each
// is listed in its own place with its own record.
TEST_F(ScanFixture, FoldersWhoseNamesDifferOnlyInCaseAreTwoAddons)
{
    enum class Place { Community, Parked, Stored, SwitchedOffLink };
    struct Case {
        const char* name;
        Place upper;  // where "Alpha" lies
        Place lower;  // where "alpha" lies
    } cases[] = {
        { "both in the Community folder", Place::Community, Place::Community },
        { "one on, one switched off", Place::Community, Place::Parked },
        { "one switched off, one in the storage folder", Place::Parked, Place::Stored },
        { "both in the storage folder", Place::Stored, Place::Stored },
        { "one on, one a switched-off link", Place::Community, Place::SwitchedOffLink },
    };
    // The location string that each place is expected to give.
    const std::map<Place, std::string> locations { { Place::Community, "community" }, { Place::Parked, "parked" },
        { Place::Stored, "library" }, { Place::SwitchedOffLink, "external" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty simulator, storage and outside folders, so one case's
        // packages cannot reach the next.
        fs::remove_all(dir / "sim");
        fs::remove_all(storage());
        fs::remove_all(dir / "X");
        fs::create_directories(community());
        fs::create_directories(storage());
        Registry registry { {
                                Entry { 1, 0, "1.0", { "Alpha" }, { { "Alpha", "upper" } }, {}, 1 },
                                Entry { 2, 0, "2.0", { "alpha" }, { { "alpha", "lower" } }, {}, 1 },
                            },
            {} };
        // A switched-off link is a package outside Community that only the registry points to,
        // with no symlink in Community.
        for (const auto& [name, place] : { std::pair { std::string("Alpha"), c.upper }, std::pair { std::string("alpha"), c.lower } }) {
            const fs::path folder = place == Place::Community ? community()
                : place == Place::Parked                      ? disabled()
                : place == Place::Stored                      ? storage()
                                                              : dir / "X";
            make_package(folder / name, "title of " + name);
            if (place == Place::SwitchedOffLink)
                set_link(registry, name, folder / name);
        }
        ASSERT_TRUE(save_registry(registry, folders()));

        auto rows = scan(folders());
        ASSERT_EQ(rows.size(), 2u);
        // Each name must carry its own title, place, record id and hash, whichever of the two lies
        // where.
        for (const auto& [name, place, file, hash] : { std::tuple { "Alpha", c.upper, 1u, "upper" }, std::tuple { "alpha", c.lower, 2u, "lower" } }) {
            SCOPED_TRACE(name);
            auto row = std::ranges::find(rows, std::string(name), &AddonRow::folder);
            ASSERT_NE(row, rows.end());
            EXPECT_EQ(row->title, std::string("title of ") + name);
            EXPECT_EQ(row->location, locations.at(place));
            EXPECT_EQ(row->enabled, place == Place::Community);
            EXPECT_EQ(row->file_id, file);
            EXPECT_EQ(row->recorded_hash, hash);
        }
    }
}

// Older versions compared recorded names ignoring ASCII case, so a record may spell a folder
// otherwise than the disk does. Such a record is still read for the one folder it can mean, and
// for no folder when several differ from it only in case.
TEST_F(ScanFixture, ARecordSpelledInAnotherCaseIsReadOnlyForTheOneFolderItCanMean)
{
    // One record lists "ALPHA" and "beta" with upper-case hash keys, while the disk holds "Alpha"
    // and "Beta", each spelled differently from the record.
    Registry registry { {
                            Entry { 1, 0, "1.0", { "ALPHA", "beta" }, { { "ALPHA", "a" }, { "BETA", "b" } }, {}, 1 },
                        },
        {} };
    ASSERT_TRUE(save_registry(registry, folders()));
    make_package(community() / "Alpha", "Alpha");
    make_package(disabled() / "Beta", "Beta");
    auto rows = scan(folders());
    ASSERT_EQ(rows.size(), 2u);
    // Each folder is the only one matching its name ignoring case, so both join record 1 and take
    // the key of their name in another case.
    EXPECT_EQ(rows[0].file_id, 1u);
    EXPECT_EQ(rows[0].recorded_hash, "a");
    EXPECT_EQ(rows[1].file_id, 1u);
    EXPECT_EQ(rows[1].recorded_hash, "b");

    // A second folder matching "ALPHA" ignoring case means the record can no longer pick one, so
    // neither Alpha nor alpha gets it, while Beta keeps it.
    make_package(storage() / "alpha", "alpha");
    rows = scan(folders());
    ASSERT_EQ(rows.size(), 3u);
    for (const AddonRow& row : rows) {
        SCOPED_TRACE(row.folder);
        EXPECT_EQ(row.file_id, row.folder == "Beta" ? std::optional<std::uint64_t>(1) : std::nullopt);
    }
}

// Rows are put in order in place; each must arrive whole, whatever order the disk lists them in.
TEST_F(ScanFixture, ManyRowsComeOutInOrderAndWhole)
{
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        // 37 and 60 share no factor, so (i * 37) % 60 + 100 runs through 100 to 159 once each: i =
        // 0 gives "PKG-100" and i = 1 gives "pkg-137". Every fourth name lands in the parked
        // folder.
        std::string name = (i % 3 == 0 ? "PKG-" : "pkg-") + std::to_string((i * 37) % 60 + 100);
        make_package((i % 4 == 0 ? disabled() : community()) / name, "title of " + name);
        expected.push_back(name);
    }
    // The prefixes differ only in case, so the expected order follows the three-digit number
    // alone.
    std::ranges::sort(expected, [](const std::string& a, const std::string& b) { return a.substr(4) < b.substr(4); });
    auto rows = scan(Folders { community(), std::nullopt });
    std::vector<std::string> names;
    for (const auto& row : rows) {
        names.push_back(row.folder);
        EXPECT_EQ(row.title, "title of " + row.folder);
        // Each row's title and place must belong to that folder, which catches rows assembled from
        // pieces of different packages.
        EXPECT_EQ(row.location, fs::exists(disabled() / row.folder) ? "parked" : "community") << row.folder;
    }
    EXPECT_EQ(names, expected);
}

TEST_F(ScanFixture, UnpluggedLinkTargetComesBack)
{
    Registry registry;
    // The link target does not exist yet, so the first scan finds nothing.
    set_link(registry, "Drive", dir / "D" / "Drive");
    ASSERT_TRUE(save_registry(registry, folders()));
    EXPECT_TRUE(scan(folders()).empty());
    make_package(dir / "D" / "Drive", "Drive");
    // Once the target appears it is listed as an external package, switched off and not linked,
    // because Community holds no symlink to it.
    auto rows = scan(folders());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].location, "external");
    EXPECT_FALSE(rows[0].enabled);
    EXPECT_FALSE(rows[0].linked);
    EXPECT_EQ(rows[0].target, (dir / "D" / "Drive").string());
}

// Not the local file system, so folders are read on the calling thread alone; its listing may
// also leave out what each entry is, so that every entry is asked whether it is a link.
class OneThreadFileSystem : public FaultyFileSystem {
public:
    // Kept leaves each entry's type as the listing gave it; Dropped clears it.
    enum class ListedTypes { Kept, Dropped };
    explicit OneThreadFileSystem(ListedTypes types)
        : m_types(types)
    {
    }
    // Lists through the base class, then clears every entry's type when asked, so callers must
    // find out for themselves what each entry is.
    std::expected<std::vector<platform::FolderEntry>, platform::OsError> list_folder_entries(const fs::path& folder) const override
    {
        auto entries = FaultyFileSystem::list_folder_entries(folder);
        if (entries && m_types == ListedTypes::Dropped) {
            for (platform::FolderEntry& entry : *entries)
                entry.type.reset();
        }
        return entries;
    }

private:
    ListedTypes m_types;
};

// Rows as the front end gets them: a difference shows as readable text.
std::vector<std::string> row_texts(const std::vector<AddonRow>& rows)
{
    // Each row as compact JSON text, so a failed comparison prints the whole row.
    std::vector<std::string> texts;
    for (const AddonRow& row : rows)
        texts.push_back(json::to_compact(to_json(row)));
    return texts;
}

// A folder of a few hundred entries is read on several threads on the local disk. Its rows must
// be exactly those of a scan on one thread, in the same order: names that sort equal keep the
// listing's order, links into the storage folder and elsewhere, broken links, damaged manifests
// and names that are not UTF-8 included, whether or not the listing told what each entry is.
TEST_F(ScanFixture, AFolderOfManyEntriesScansAsOnOneThread)
{
    constexpr int SETS = 40;
    // Per set: ten entries that yield rows, plus a broken link, an empty folder and a stray file
    // that must yield none, which gives ten rows a set.
    for (int i = 0; i < SETS; ++i) {
        const std::string n = std::to_string(i);
        make_package(community() / ("Plain-" + n), "Plain " + n, "a.bin=" + std::string(static_cast<std::size_t>(i), 'x'));
        make_package(community() / ("Twin-" + n), "upper twin");
        make_package(community() / ("twin-" + n), "lower twin");
        make_package(storage() / ("Stored-" + n), "Stored " + n);
        fs::create_directory_symlink(storage() / ("Stored-" + n), community() / ("Stored-" + n));
        make_package(dir / "X" / ("Ext-" + n), "Ext " + n);
        fs::create_directory_symlink(dir / "X" / ("Ext-" + n), community() / ("Ext-" + n));
        fs::create_directory_symlink(dir / "Gone" / ("Broken-" + n), community() / ("Broken-" + n));
        write_text(community() / ("Damaged-" + n) / "manifest.json", "{nope");
        fs::create_directories(community() / ("Empty-" + n));
        write_text(community() / ("stray-" + n + ".txt"), "x");
        // The invalid byte must show up as U+FFFD in the row's folder name.
        make_package(community() / (std::string("Bad\xff-") + n), "Not UTF-8 " + n);
        make_package(disabled() / ("plain-" + n), "parked twin of a Community folder, an add-on of its own");
        make_package(disabled() / ("Parked-" + n), "Parked " + n);
        make_package(storage() / ("Off-" + n), "Off " + n);
    }

    auto rows = scan(folders());
    auto count = [&](auto predicate) { return std::count_if(rows.begin(), rows.end(), predicate); };
    EXPECT_EQ(rows.size(), 10u * SETS);
    EXPECT_EQ(count([](const AddonRow& row) { return row.location == "library" && row.enabled; }), SETS);
    EXPECT_EQ(count([](const AddonRow& row) { return row.location == "library" && !row.enabled; }), SETS);
    EXPECT_EQ(count([](const AddonRow& row) { return row.location == "external" && row.linked && row.target; }), SETS);
    EXPECT_EQ(count([](const AddonRow& row) { return row.location == "parked" && row.title->starts_with("Parked"); }), SETS);
    // Only the damaged manifests give rows with no title and no layout hash: one per set.
    EXPECT_EQ(count([](const AddonRow& row) { return !row.title && row.layout_hash == std::nullopt; }), SETS);
    EXPECT_EQ(count([](const AddonRow& row) { return row.folder.starts_with("Bad\xEF\xBF\xBD-"); }), SETS);
    // Twin and twin are two rows, not one merged pair.
    EXPECT_EQ(count([](const AddonRow& row) { return text::equal_ignoring_ascii_case(row.folder.substr(0, 5), "twin-"); }), 2 * SETS);

    for (auto types : { OneThreadFileSystem::ListedTypes::Kept, OneThreadFileSystem::ListedTypes::Dropped }) {
        SCOPED_TRACE(types == OneThreadFileSystem::ListedTypes::Kept ? "types listed" : "types not listed");
        OneThreadFileSystem one_thread(types);
        for (PackageDetail detail : { PackageDetail::Full, PackageDetail::Location }) {
            SCOPED_TRACE(detail == PackageDetail::Full ? "full" : "location");
            // The one-thread scan is the reference for each detail level and each kind of listing.
            auto expected = scan_folders(folders(), one_thread, detail);
            auto actual = scan_folders(folders(), platform::local_file_system(), detail);
            ASSERT_TRUE(expected && actual);
            EXPECT_EQ(row_texts(*actual), row_texts(*expected));
        }
        // read_packages alone: the listing's order, before any sorting.
        auto expected = read_packages(community(), one_thread);
        auto actual = read_packages(community());
        ASSERT_TRUE(expected && actual);
        ASSERT_EQ(actual->size(), expected->size());
        for (std::size_t i = 0; i < actual->size(); ++i) {
            EXPECT_EQ(json::to_compact(to_json((*actual)[i])), json::to_compact(to_json((*expected)[i])));
        }
    }
}

// The program's own files that a scan reads (the records, journals of operations cut short) are
// read without waiting and without filling memory, whatever stands in their place.
TEST_F(ScanFixture, RecordFilesOfAnyKindNeitherHangNorFillMemory)
{
    make_package(community() / "Plain", "Plain");
    const fs::path work = dir / "sim" / ".skyl-manager";
    const fs::path journals = work / "journal";
    fs::create_directories(journals);
    // Opening a fifo to read can wait forever for a writer; the /dev/zero link never ends and the
    // sparse file is 3 GB, and all of them stand where the scan reads journals and records.
    ASSERT_EQ(::mkfifo((journals / "pipe.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", journals / "zero.json");
    write_text(journals / "huge.json", "{");
    fs::resize_file(journals / "huge.json", 3'000'000'000);
    ASSERT_EQ(::mkfifo((work / "installed.json").c_str(), 0600), 0);
    auto rows = scan(folders());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].folder, "Plain");
    // The unreadable records add no record: the package still shows, with no file id.
    EXPECT_EQ(rows[0].file_id, std::nullopt);
    // The scan leaves the fifo standing where the records file would be.
    EXPECT_TRUE(fs::is_fifo(work / "installed.json"));

    fs::remove(work / "installed.json");
    // The same records file as an endless device must not stop the scan either.
    fs::create_symlink("/dev/zero", work / "installed.json");
    EXPECT_EQ(scan(folders()).size(), 1u);
}

TEST_F(ScanFixture, MissingCommunityFolderFails)
{
    auto rows = scan_folders(Folders { dir / "nope", std::nullopt });
    ASSERT_FALSE(rows);
    // The error text carries the OS message and errno: a missing Community folder fails the whole
    // scan.
    EXPECT_EQ(rows.error().text, "No such file or directory (os error 2)");
    // Parked and storage folders that cannot be listed add nothing.
    fs::remove_all(storage());
    EXPECT_TRUE(scan(folders()).empty());
    // Neither SetUp nor this test made the disabled folder, so the scan just above created it.
    EXPECT_TRUE(fs::is_directory(disabled()));
}

}  // namespace
}  // namespace skyloft::layout
