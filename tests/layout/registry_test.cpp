/*
 * Tests the records file of installed add-ons. parse_registry and serialize_registry turn text
 * into a Registry of entries and links and back, and load_registry and save_registry read and
 * write it in a work folder beside the Community folder. register_chosen_file loads, changes and
 * saves in one call. Format tests give the exact texts that are refused and written, and file
 * tests run in a fresh TempDir each. These show that an unreadable file reads as empty and is
 * moved aside on the next save, that a failed write keeps the old file, and that writers in
 * threads or processes keep every record. Change tests cover record_install and the link helpers,
 * which match names by exact case.
 */
#include "layout/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/concurrency.h"
#include "support/fake_file_system.h"
#include "support/temp_dir.h"

namespace skyloft::layout {
namespace {

using skyloft::testing::FakeClock;
using skyloft::testing::FaultyFileSystem;
using skyloft::testing::read_text;
using skyloft::testing::TempDir;
using skyloft::testing::write_text;
namespace fs = std::filesystem;

// One entry in object form with item_id, hashes and site_hashes left out, so parsing it shows
// their defaults; the file tests also reuse it as valid file content.
constexpr std::string_view ONE_ENTRY = R"({"entries": [{"file_id": 7, "version": "1.0", "folders": ["a"], "installed_at": 5}]})";

TEST(RegistryFormat, ReadForm)
{
    // Entry fields in the order this file uses them: file_id, item_id, version, folders, hashes,
    // site_hashes, installed_at; this is what ONE_ENTRY parses to, item_id 0 and both maps empty.
    Entry defaults { 7, 0, "1.0", { "a" }, {}, {}, 5 };
    struct Case {
        const char* name;
        std::string text;
        // An empty expected means parse_registry must refuse the text; otherwise its result must
        // equal the Registry exactly. The accepted roots are an object with entries and links
        // keys, or an array holding the entries and then the links, each entry then an array of
        // the fields in order.
        std::optional<Registry> expected;
    } cases[] = {
        { "empty object", "{}", Registry {} },
        { "empty array", "[]", Registry {} },
        { "number root", "5", std::nullopt },
        { "text root", "\"x\"", std::nullopt },
        { "defaults", std::string(ONE_ENTRY), Registry { { defaults }, {} } },
        { "array forms", R"([[[7, 3, "v", ["a", "b"], {"a": "h"}]], {"L": "/x"}])",
            std::nullopt },  // installed_at missing at the end of an entry array: required
        { "array forms complete", R"([[[7, 3, "v", ["a"], {"a": "h"}, {}, 9]], {"L": "/x"}])",
            Registry { { Entry { 7, 3, "v", { "a" }, { { "a", "h" } }, {}, 9 } }, { { "L", "/x" } } } },
        { "unknown keys skipped", R"({"x": {"y": 1, "y": 2}, "entries": [], "links": {}})", Registry {} },
        { "entries twice", R"({"entries": [], "entries": []})", std::nullopt },
        { "file_id twice", R"({"entries": [{"file_id": 7, "file_id": 8, "version": "", "folders": [], "installed_at": 1}]})", std::nullopt },
        { "map key twice: later wins",
            R"({"entries": [{"file_id": 7, "version": "", "folders": [], "hashes": {"a": "1", "a": "2"}, "installed_at": 1}]})",
            Registry { { Entry { 7, 0, "", {}, { { "a", "2" } }, {}, 1 } }, {} } },
        { "missing installed_at", R"({"entries": [{"file_id": 7, "version": "", "folders": []}]})", std::nullopt },
        { "missing version", R"({"entries": [{"file_id": 7, "folders": [], "installed_at": 1}]})", std::nullopt },
        { "negative file_id", R"({"entries": [{"file_id": -7, "version": "", "folders": [], "installed_at": 1}]})", std::nullopt },
        { "fractional time", R"({"entries": [{"file_id": 7, "version": "", "folders": [], "installed_at": 1.5}]})", std::nullopt },
        { "null item_id", R"({"entries": [{"file_id": 7, "item_id": null, "version": "", "folders": [], "installed_at": 1}]})", std::nullopt },
        { "link not text", R"({"links": {"a": 1}})", std::nullopt },
        { "byte-order mark", "\xEF\xBB\xBF{}", std::nullopt },
        { "trailing text", "{} x", std::nullopt },
        { "invalid UTF-8", "{\"links\": {\"a\": \"\xff\"}}", std::nullopt },
        // nlohmann's reader would stop at the NUL and take the text before it.
        { "NUL and more after the text", std::string("{}\0junk", 7), std::nullopt },
        { "NUL inside a folder name", std::string(R"({"links": {"a": "/x\u0000y"}, "extra": "\0"})"), std::nullopt },
        // Unknown keys are skipped whatever they hold, numbers no double holds included.
        { "huge numbers in unknown keys",
            R"({"x": 1e400, "entries": [{"file_id": 7, "version": "1.0", "folders": ["a"], "installed_at": 5, "y": [-1E+400, )"
                + std::string(400, '9') + R"(]}], "z": {"w": 2.5e999}})",
            Registry { { defaults }, {} } },
        { "huge number in a known key", R"({"entries": [{"file_id": 1e400, "version": "", "folders": [], "installed_at": 1}]})", std::nullopt },
        { "huge number in a map", R"({"links": {"a": 1e400}})", std::nullopt },
        { "no number", R"({"x": 1e400e1})", std::nullopt },
    };
    for (const Case& c : cases) {
        // Each failure is labelled with its case name, and EXPECT_EQ lets the loop go on, so one
        // wrong case does not hide the others.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_registry(c.text), c.expected);
    }
}

TEST(RegistryFormat, WrittenForm)
{
    // Folders "B" and "a" are written in the order given, not sorted, and empty maps are still
    // written as {}.
    Registry registry { { Entry { 7, 3, "1.0", { "B", "a" }, {}, {}, 99 } }, {} };
    EXPECT_EQ(serialize_registry(registry), R"({
  "entries": [
    {
      "file_id": 7,
      "item_id": 3,
      "version": "1.0",
      "folders": [
        "B",
        "a"
      ],
      "hashes": {},
      "site_hashes": {},
      "installed_at": 99
    }
  ],
  "links": {}
})");
    // Several entries and links, texts with escapes and line feeds: the same text as the pretty
    // form of the whole file as one value.
    Registry several { { Entry { 1, 0, "2.0\n\"x\"", { "one" }, { { "one", "h1" } }, { { "one", "s1" } }, 5 },
                           Entry { 2, 1, "", {}, {}, {}, 6 }, Entry { 3, 0, "é", { "a\nb", "c" }, {}, { { "c", "" } }, 7 } },
        { { "link\n", "/x/y" }, { "z", "é" } } };
    // The expected text is built by hand through json::Value, each key set in the order the
    // literal above shows, so any change in key order, indent or escaping breaks the equality
    // below.
    json::Value whole = json::Value::object();
    whole["entries"] = json::Value::array();
    for (const Entry& entry : several.entries) {
        json::Value object = json::Value::object();
        object["file_id"] = entry.file_id;
        object["item_id"] = entry.item_id;
        object["version"] = entry.version;
        object["folders"] = entry.folders;
        object["hashes"] = json::Value::object();
        for (const auto& [key, value] : entry.hashes)
            object["hashes"][key] = value;
        object["site_hashes"] = json::Value::object();
        for (const auto& [key, value] : entry.site_hashes)
            object["site_hashes"][key] = value;
        object["installed_at"] = entry.installed_at;
        whole["entries"].push_back(object);
    }
    whole["links"] = json::Value::object();
    for (const auto& [key, value] : several.links)
        whole["links"][key] = value;
    EXPECT_EQ(serialize_registry(several), json::to_pretty(whole));
    // Parsing the written text gives back the same Registry, line feeds, quotes and non-ASCII text
    // included.
    EXPECT_EQ(parse_registry(serialize_registry(several)), several);
    // An empty Registry still writes both keys, with an empty array and an empty object.
    EXPECT_EQ(serialize_registry(Registry {}), "{\n  \"entries\": [],\n  \"links\": {}\n}");

    Registry maps { {}, { { "b", "2" }, { "a", "1" }, { "B", "3" } } };
    EXPECT_EQ(parse_registry(serialize_registry(maps)), maps);
    // The links come out in byte order whatever order they were given in: "B" is 0x42 and "a" is
    // 0x61, so "B" comes before "a".
    EXPECT_NE(serialize_registry(maps).find("\"B\": \"3\",\n    \"a\": \"1\""), std::string::npos);
}

// Each test gets a new TempDir. SetUp makes only sim/Community, so the .skyl-manager work folder
// that holds installed.json does not exist until the code under test makes it.
class RegistryFiles : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir / "sim" / "Community"); }
    fs::path file() const { return dir / "sim" / ".skyl-manager" / "installed.json"; }
    TempDir dir;
    // Folders here names the Community folder and leaves its second member empty.
    Folders folders { dir / "sim" / "Community", std::nullopt };
};

TEST_F(RegistryFiles, LoadCreatesTheWorkFolderAndSaveRoundTrips)
{
    // With no work folder and no file, loading gives an empty Registry and makes the work folder
    // as a side effect.
    EXPECT_EQ(load_registry(folders), Registry {});
    EXPECT_TRUE(fs::is_directory(dir / "sim" / ".skyl-manager"));
    Registry registry { { Entry { 1, 2, "v", { "a" }, { { "a", "h" } }, { { "a", "s" } }, 3 } }, { { "L", "/x" } } };
    ASSERT_TRUE(save_registry(registry, folders));
    EXPECT_EQ(load_registry(folders), registry);
    // No ".tmp" sibling may remain after a successful save.
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
    // The file ends with the closing brace and no line feed, as serialize_registry writes it.
    EXPECT_NE(read_text(file()).back(), '\n');
}

TEST_F(RegistryFiles, AnUnreadableFileIsKeptAsideBeforeTheFirstSave)
{
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        { "byte-order mark", "\xEF\xBB\xBF" + std::string(ONE_ENTRY) },
        { "truncated", std::string(ONE_ENTRY.substr(0, 30)) },
        { "wrong type", R"({"entries": 5})" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the whole work folder keeps copies set aside by the previous case out of this
        // case's checks.
        fs::remove_all(dir / "sim" / ".skyl-manager");
        write_text(file(), c.content);
        Registry loaded = load_registry(folders);
        EXPECT_EQ(loaded, Registry {});
        // The first save after an unreadable load moves the original bytes aside unchanged and
        // then writes the new records.
        ASSERT_TRUE(register_chosen_file(folders, "Mine", 4, 5));
        EXPECT_EQ(read_text(dir / "sim" / ".skyl-manager" / "installed.unreadable.json"), c.content);
        // One entry, not two: records in the unreadable file are never merged in.
        EXPECT_EQ(load_registry(folders).entries.size(), 1u);
        // A readable file is replaced as usual, without another copy.
        ASSERT_TRUE(register_chosen_file(folders, "Other", 6, 7));
        EXPECT_FALSE(fs::exists(dir / "sim" / ".skyl-manager" / "installed.unreadable.1.json"));
        // A second unreadable file does not replace the first kept one.
        write_text(file(), "garbage");
        // The file now holds "garbage", which is unreadable again, so this save moves it aside a
        // second time.
        ASSERT_TRUE(register_chosen_file(folders, "Third", 8, 9));
        EXPECT_EQ(read_text(dir / "sim" / ".skyl-manager" / "installed.unreadable.json"), c.content);
        // The second copy kept aside takes the next free name with ".1" inserted, and the first
        // copy keeps its content.
        EXPECT_EQ(read_text(dir / "sim" / ".skyl-manager" / "installed.unreadable.1.json"), "garbage");
    }
}

// A record file of any size or kind is read without waiting and without filling memory: a pipe
// (which would block a plain open), a link to /dev/zero, a file far too large, records with a NUL
// and more after them. Each reads as no records, and the next save keeps it aside, unread.
TEST_F(RegistryFiles, RecordFilesOfAnyKindAreNeitherWaitedForNorLost)
{
    // Each case makes one kind of records file, and check_kept shows that the same object was
    // moved aside: a pipe stays a pipe and a link stays a link to /dev/zero, not a copy of what it
    // points to.
    const fs::path work = dir / "sim" / ".skyl-manager";
    const fs::path kept = work / "installed.unreadable.json";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::function<void()> check_kept;
    } cases[] = {
        { "pipe", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, [&] { EXPECT_TRUE(fs::is_fifo(kept)); } },
        { "link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file()); }, [&] { EXPECT_EQ(fs::read_symlink(kept), "/dev/zero"); } },
        { "too large",
            [&] {
                write_text(file(), ONE_ENTRY);
                // Growing the file to one byte over REGISTRY_MAX_BYTES pads it with zero bytes
                // after the valid records.
                fs::resize_file(file(), REGISTRY_MAX_BYTES + 1);
            },
            [&] { EXPECT_EQ(fs::file_size(kept), REGISTRY_MAX_BYTES + 1); } },
        { "NUL and more after the records", [&] { write_text(file(), std::string(ONE_ENTRY) + std::string("\0junk", 5)); },
            [&] { EXPECT_EQ(read_text(kept), std::string(ONE_ENTRY) + std::string("\0junk", 5)); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The work folder is made empty again, so the kept name is free and each case starts with
        // its own file only.
        fs::remove_all(work);
        fs::create_directories(work);
        c.make();
        // Every kind reads as no records; for the pipe this means the load returns without a
        // writer on the other end.
        EXPECT_EQ(load_registry(folders), Registry {});
        ASSERT_TRUE(register_chosen_file(folders, "Mine", 4, 5));
        c.check_kept();
        // After the move aside, the new file holds only the one chosen record.
        EXPECT_EQ(load_registry(folders).entries.size(), 1u);
    }
}

TEST_F(RegistryFiles, AFailedSaveLeavesTheFileAsItWas)
{
    // A valid file whose text must survive the failed save byte for byte.
    write_text(file(), std::string(ONE_ENTRY));
    // Call 1 makes the work folder, call 2 writes the file.
    FaultyFileSystem files;
    // Only the second call fails, so the work folder is made but the write of the records fails.
    files.fail_calls = { 2 };
    auto saved = register_chosen_file(folders, "Mine", 4, 5, files);
    ASSERT_FALSE(saved);
    // The error text gives the system message with the error number; EIO is 5.
    EXPECT_EQ(saved.error().text, "Input/output error (os error 5)");
    EXPECT_EQ(read_text(file()), ONE_ENTRY);

    // Moving an unreadable file aside fails: the save fails and the file stays.
    write_text(file(), "garbage");
    FaultyFileSystem aside;
    // With an unreadable file the second call is the move aside, so the save stops there.
    aside.fail_calls = { 2 };
    ASSERT_FALSE(register_chosen_file(folders, "Mine", 4, 5, aside));
    EXPECT_EQ(read_text(file()), "garbage");
    // The calls are logged as text, and the failed move is the last, so nothing was written after
    // it.
    EXPECT_EQ(aside.calls.back(), "move " + file().string() + " -> " + (dir / "sim" / ".skyl-manager" / "installed.unreadable.json").string());
}

TEST_F(RegistryFiles, WritersInOneProcessDoNotLoseRecords)
{
    // 8 threads of 10 saves each give 80 distinct file ids from t * 100 + i (0 to 709) and 80
    // distinct folder names.
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < PER_THREAD; ++i)
                ASSERT_TRUE(register_chosen_file(folders, "f" + std::to_string(t) + "-" + std::to_string(i), static_cast<std::uint64_t>(t * 100 + i), 0));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // All 80 records remain, so no thread's load, change and save wrote over another thread's
    // save.
    EXPECT_EQ(load_registry(folders).entries.size(), static_cast<std::size_t>(THREADS * PER_THREAD));
}

// Before, every process wrote "installed.json.tmp" and only threads of one process took turns:
// records of writers that answered success were lost, saves failed with "No such file or
// directory", and a half-written file was moved aside as unreadable.
TEST_F(RegistryFiles, WritersInSeveralProcessesDoNotLoseRecords)
{
    // 12 writers of 6 saves each must leave 72 records.
    constexpr int WRITERS = 12;
    constexpr int PER_WRITER = 6;
    int start[2];
    // The pipe is a start gate: each child blocks in read until every write end is closed, and
    // then read returns at end of file.
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        pid_t child = ::fork();
        if (child == 0) {
            ::close(start[1]);
            char go = 0;
            (void)!::read(start[0], &go, 1);
            for (int i = 0; i < PER_WRITER; ++i) {
                // Each child exits with 1 at its first failed save and with 0 after all six
                // succeed; _exit skips the parent's handlers and test teardown in the child.
                if (!register_chosen_file(folders, "f" + std::to_string(w) + "-" + std::to_string(i), static_cast<std::uint64_t>(w * 100 + i), 0))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);  // every writer starts at once
    for (pid_t child : children)
        EXPECT_EQ(skyloft::testing::wait_process(child, "a recording child"), 0);
    EXPECT_EQ(load_registry(folders).entries.size(), static_cast<std::size_t>(WRITERS * PER_WRITER));
    // No file was moved aside, so no writer ever read a half-written file.
    for (const auto& entry : fs::directory_iterator(dir / "sim" / ".skyl-manager"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("installed.unreadable")) << entry.path();
}

TEST(RegistryChanges, RecordInstall)
{
    FakeClock clock;
    // Installs in this test are stamped with 1234 seconds after the epoch.
    clock.system = std::chrono::system_clock::time_point(std::chrono::seconds(1234));
    // Names are folders exactly: "a" and "B" are other add-ons than "A" and "b", and keep their
    // records.
    Registry registry { {
                            Entry { 1, 0, "1", { "A", "C" }, { { "A", "h" } }, {}, 1 },
                            Entry { 2, 0, "1", { "b" }, {}, {}, 1 },
                            Entry { 9, 9, "old", { "kept" }, {}, {}, 1 },
                            Entry { 3, 0, "1", {}, {}, {}, 1 },
                            Entry { 4, 0, "1", { "a", "B" }, { { "a", "ha" } }, {}, 1 },
                        },
        {} };
    // The new entry takes "A" from entry 1, which keeps "C", and it leaves "a" and "B" in entry 4
    // alone. Entry 2 loses its only folder "b" and goes, entry 3 with no folders goes, and the old
    // entry of file 9 goes too. The new entry is added at the end.
    record_install(registry, 9, 9, "2", { "A", "b" }, { { "A", "x" } }, clock);
    ASSERT_EQ(registry.entries.size(), 3u);
    // Entry 1 keeps its hash under "A" although it no longer lists that folder.
    EXPECT_EQ(registry.entries[0], (Entry { 1, 0, "1", { "C" }, { { "A", "h" } }, {}, 1 }));
    EXPECT_EQ(registry.entries[1], (Entry { 4, 0, "1", { "a", "B" }, { { "a", "ha" } }, {}, 1 }));
    EXPECT_EQ(registry.entries[2], (Entry { 9, 9, "2", { "A", "b" }, { { "A", "x" } }, {}, 1234 }));

    FakeClock before_epoch;
    // A clock five seconds before the epoch gives installed_at 0.
    before_epoch.system = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
    record_install(registry, 1, 0, "", { "z" }, {}, before_epoch);
    EXPECT_EQ(registry.entries.back().installed_at, 0u);
}

// Names are folders exactly: links whose names differ only in case are two records.
TEST(RegistryChanges, LinksOfNamesThatDifferOnlyInCaseAreTwoRecords)
{
    Registry registry { {}, { { "Foo", "/one" }, { "foo", "/two" }, { "Bar", "/three" } } };
    // Lookup is by exact key: "foo" finds "/two", while "FOO" finds nothing though two keys differ
    // from it only in case.
    EXPECT_EQ(find_link(registry, "foo"), fs::path("/two"));
    EXPECT_EQ(find_link(registry, "FOO"), std::nullopt);
    EXPECT_EQ(find_link(registry, "baz"), std::nullopt);
    Registry removed = registry;
    // No key is exactly "fOO", so the links stay as they were.
    remove_links(removed, "fOO");
    EXPECT_EQ(removed.links, registry.links);
    remove_links(removed, "foo");
    remove_links(removed, "Bar");
    EXPECT_EQ(removed.links, (TextMap { { "Foo", "/one" } }));
    // An existing exact key has its path replaced in place.
    set_link(registry, "Foo", "/new");
    EXPECT_EQ(registry.links, (TextMap { { "Bar", "/three" }, { "Foo", "/new" }, { "foo", "/two" } }));
    // "BAR" matches no key exactly, so it is added beside "Bar" instead of replacing it.
    set_link(registry, "BAR", "/four");
    EXPECT_EQ(registry.links, (TextMap { { "BAR", "/four" }, { "Bar", "/three" }, { "Foo", "/new" }, { "foo", "/two" } }));
}

TEST_F(RegistryFiles, ChosenFileTakesTheFolderFromAnotherEntry)
{
    // Neither folder exists on disk here, and the recorded "Mine" has no link.
    Registry registry { { Entry { 1, 1, "1.0", { "Mine", "Theirs" }, { { "Mine", "h" } }, {}, 1 } }, {} };
    ASSERT_TRUE(save_registry(registry, folders));
    // "MINE" differs from the recorded "Mine" only in case, so "Mine" leaves entry 1. The new
    // entry is added with item 3, no version and no hashes, and it holds the name as chosen.
    ASSERT_TRUE(register_chosen_file(folders, "MINE", 2, 3));
    Registry loaded = load_registry(folders);
    ASSERT_EQ(loaded.entries.size(), 2u);
    EXPECT_EQ(loaded.entries[0].folders, (std::vector<std::string> { "Theirs" }));
    EXPECT_EQ(loaded.entries[1].file_id, 2u);
    EXPECT_EQ(loaded.entries[1].item_id, 3u);
    EXPECT_EQ(loaded.entries[1].version, "");
    EXPECT_EQ(loaded.entries[1].folders, (std::vector<std::string> { "MINE" }));
    EXPECT_TRUE(loaded.entries[1].hashes.empty());
}

// Choosing the file of "alpha" while "Alpha" is recorded: with both on disk, or "Alpha" switched
// off external (known only by its link), they are two add-ons and Alpha keeps its record; with
// only "alpha" there, a record of "ALPHA" (as older versions wrote names) can mean no other
// folder and gives way.
TEST_F(RegistryFiles, AChosenFileLeavesTheRecordOfAFolderThatDiffersOnlyInCase)
{
    struct Case {
        const char* name;
        std::vector<std::string> on_disk;
        std::vector<std::string> recorded;
        std::vector<std::string> kept;
        TextMap links;
    } cases[] = {
        { "both folders on disk", { "Alpha", "alpha" }, { "Alpha", "Other" }, { "Alpha", "Other" }, {} },
        { "only the chosen folder on disk", { "alpha" }, { "ALPHA", "Other" }, { "Other" }, {} },
        { "the other a switched-off external add-on", { "alpha" }, { "Alpha", "Other" }, { "Alpha", "Other" }, { { "Alpha", "/elsewhere/Alpha" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything under sim is removed, so each case starts with only its own folders and
        // records.
        fs::remove_all(dir / "sim");
        fs::create_directories(folders.community);
        for (const std::string& name : c.on_disk)
            fs::create_directories(folders.community / name);
        // The recorded names and links are saved before the choice, so register_chosen_file sees
        // them on its own load.
        ASSERT_TRUE(save_registry(Registry { { Entry { 1, 0, "1.0", c.recorded, {}, {}, 1 } }, c.links }, folders));
        ASSERT_TRUE(register_chosen_file(folders, "alpha", 2, 0));
        Registry loaded = load_registry(folders);
        ASSERT_EQ(loaded.entries.size(), 2u);
        // Only "Other" is kept when "ALPHA" is recorded and "alpha" alone is on disk; in the other
        // two cases "Alpha" stays.
        EXPECT_EQ(loaded.entries[0].folders, c.kept);
        EXPECT_EQ(loaded.entries[1].folders, (std::vector<std::string> { "alpha" }));
    }
}

TEST_F(RegistryFiles, AFileWithOneHugeRecordAmongManySmallOnesIsWritten)
{
    // About 4.4 MB: a first record of 60,000 folders, then 15,000 records of one folder each.
    Registry registry;
    Entry huge { 1, 0, "1", {}, {}, {}, 1 };
    for (int i = 0; i < 60000; ++i)
        huge.folders.push_back("Scenery-" + std::to_string(i));
    // The huge record comes first, so it is read before all the small ones.
    registry.entries.push_back(std::move(huge));
    for (std::uint64_t i = 0; i < 15000; ++i)
        registry.entries.push_back(Entry { 100 + i, 0, "1.0", { "Small-" + std::to_string(i) }, {}, {}, 1 });
    ASSERT_TRUE(save_registry(registry, folders));
    // Written size is over 4,000,000 bytes, so the next load, change and save works on a file of
    // that size.
    ASSERT_GT(fs::file_size(file()), 4'000'000u);

    ASSERT_TRUE(register_chosen_file(folders, "Chosen", 7, 0));
    Registry loaded = load_registry(folders);
    // 1 huge record, 15,000 small ones and the chosen one make 15,002.
    ASSERT_EQ(loaded.entries.size(), 15002u);
    EXPECT_EQ(loaded.entries.front().folders.size(), 60000u);
    EXPECT_EQ(loaded.entries.back().folders, (std::vector<std::string> { "Chosen" }));
}

TEST_F(RegistryFiles, ChosenFileJoinsTheRecordOfItsItem)
{
    // Two folders of one item: choosing the file for the second must not drop the first's record.
    Registry registry { { Entry { 4, 5, "2.0", { "Livery-A" }, { { "Livery-A", "ha" } }, { { "Livery-A", "sa" } }, 10 } }, {} };
    ASSERT_TRUE(save_registry(registry, folders));
    // The same file_id 4 and item_id 5 as the existing entry: the folder joins that entry instead
    // of starting a new one.
    ASSERT_TRUE(register_chosen_file(folders, "Livery-B", 4, 5));
    Registry loaded = load_registry(folders);
    ASSERT_EQ(loaded.entries.size(), 1u);
    EXPECT_EQ(loaded.entries[0].folders, (std::vector<std::string> { "Livery-A", "Livery-B" }));
    // Both hash maps keep the entry for Livery-A only; the chosen folder adds no hash.
    EXPECT_EQ(loaded.entries[0].hashes, (TextMap { { "Livery-A", "ha" } }));
    EXPECT_EQ(loaded.entries[0].site_hashes, (TextMap { { "Livery-A", "sa" } }));
    EXPECT_EQ(loaded.entries[0].version, "");  // not known for the folder chosen by hand
    // Choosing again for a folder already in the record changes nothing else.
    ASSERT_TRUE(register_chosen_file(folders, "livery-b", 4, 5));
    EXPECT_EQ(load_registry(folders).entries[0].folders, (std::vector<std::string> { "Livery-A", "livery-b" }));
}

}  // namespace
}  // namespace skyloft::layout
