/*
 * Tests write_state_file and read_state_file, which keep a settings document in a data folder as a
 * current file plus a backup. A save refuses text over SETTINGS_MAX_BYTES or text that is not
 * exactly one JSON object. It creates the folder, writes a temporary file and renames it into
 * place, with the earlier good document becoming the backup. A read takes the current file, else
 * the backup, else nothing. Failed saves, damaged or unusual files and several processes saving at
 * once must leave both files intact and no temporary file behind.
 */
#include "main/settings/settings_store.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "support/concurrency.h"
#include "support/temp_dir.h"

namespace skyloft {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// True when no entry's name ends in .tmp, the suffix of a save's temporary file; used to check
// that saves clean up after themselves.
bool no_temporary_file(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().string().ends_with(".tmp"))
            return false;
    }
    return true;
}

std::string nested_objects(int depth)
{
    std::string text;
    // Nests depth objects under "a": depth 3 gives {"a":{"a":{}}}, depth 1 just {}.
    for (int i = 0; i < depth - 1; ++i)
        text += "{\"a\":";
    text += "{}";
    text += std::string(static_cast<std::size_t>(depth - 1), '}');
    return text;
}

// An object of exactly `size` bytes: {"k":"xxxx..."}
std::string object_of_size(std::size_t size)
{
    const std::string head = "{\"k\":\"";
    const std::string tail = "\"}";
    // Fills the gap between the 6-byte head and the 2-byte tail, so size must be at least 8;
    // object_of_size(10) is {"k":"xx"}.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(SettingsStore, RefusesEveryTextThatIsNotOneJsonObjectAndTouchesNoFile)
{
    // Each is refused: arrays and scalars, empty or blank text, trailing text, two objects, an
    // unclosed object, a byte-order mark, a non-UTF-8 byte, a trailing comma, and 129 levels of
    // nesting.
    const std::string cases[] = {
        "[]", "null", "1", "\"text\"", "", "   ", "{} x", "{}{}", "{\"a\":1",
        "\xEF\xBB\xBF{}",  // byte-order mark
        "{\"a\":\"\xFF\"}",  // not UTF-8
        "{\"a\":1,}", nested_objects(129),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        TempDir dir;
        const auto folder = dir / "data";
        auto result = write_state_file(folder, text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, "The settings are not valid.");
        // A refused save does not even create the data folder.
        EXPECT_FALSE(fs::exists(folder));
    }
}

TEST(SettingsStore, AcceptsObjectsWithWhiteSpaceAndStoresThemByteForByte)
{
    // Whitespace inside and around, any key order, UTF-8 text, repeated keys and 128 levels are
    // accepted, so nesting may reach 128 but not 129.
    const std::string cases[] = {
        "{}",
        " \t\r\n{ \"b\" : 1, \"a\" : [1, 2] }\n",
        "{\"z\":1,\"a\":{\"\xC3\xA9\":\"\xE2\x80\xA6\"}}",
        "{\"a\":1,\"a\":2}",
        nested_objects(128),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        TempDir dir;
        ASSERT_TRUE(write_state_file(dir.path(), text));
        // The file holds the exact text, not a reformatted copy.
        EXPECT_EQ(read_text(dir / STATE_FILE), text);
        EXPECT_EQ(read_state_file(dir.path()), text);
    }
}

TEST(SettingsStore, SizeLimitIsCheckedFirstAndIncludesTheLimit)
{
    TempDir dir;
    const auto at_limit = object_of_size(SETTINGS_MAX_BYTES);
    ASSERT_EQ(at_limit.size(), SETTINGS_MAX_BYTES);
    EXPECT_TRUE(write_state_file(dir.path(), at_limit));

    // One byte over the limit and not JSON at all. Getting the size error rather than the validity
    // error shows size is checked before parsing.
    const std::string over_limit_invalid(SETTINGS_MAX_BYTES + 1, '[');
    auto result = write_state_file(dir.path(), over_limit_invalid);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "The settings are too large to store.");
    // The refused save leaves the earlier document in place.
    EXPECT_EQ(read_text(dir / STATE_FILE), at_limit);
}

TEST(SettingsStore, FirstSaveCreatesTheFolderAndLaterSavesKeepThePreviousDocumentAsBackup)
{
    TempDir dir;
    // The folder and its missing parents are created on the first save.
    const auto folder = dir / "a" / "b" / "data";
    ASSERT_TRUE(write_state_file(folder, "{\"v\":1}"));
    EXPECT_EQ(read_text(folder / STATE_FILE), "{\"v\":1}");
    EXPECT_FALSE(fs::exists(folder / STATE_BACKUP_FILE));
    EXPECT_TRUE(no_temporary_file(folder));

    ASSERT_TRUE(write_state_file(folder, "{\"v\":2}"));
    EXPECT_EQ(read_text(folder / STATE_FILE), "{\"v\":2}");
    EXPECT_EQ(read_text(folder / STATE_BACKUP_FILE), "{\"v\":1}");

    // Saving the same text again still rotates: the backup becomes the document that was current
    // before this save, even when equal.
    ASSERT_TRUE(write_state_file(folder, "{\"v\":2}"));
    EXPECT_EQ(read_text(folder / STATE_BACKUP_FILE), "{\"v\":2}");
    EXPECT_TRUE(no_temporary_file(folder));
}

TEST(SettingsStore, DamagedCurrentFileFallsBackToBackupAndNeverOverwritesIt)
{
    const std::string damaged[] = { "[]", "{\"v\":", "", "\xFF\xFE{}", "{} trailing" };
    for (const auto& bad : damaged) {
        SCOPED_TRACE(bad);
        TempDir dir;
        write_text(dir / STATE_BACKUP_FILE, "{\"good\":true}");
        write_text(dir / STATE_FILE, bad);
        EXPECT_EQ(read_state_file(dir.path()), "{\"good\":true}");

        // Saving over a damaged current file keeps the good backup rather than turning the damaged
        // file into the backup.
        ASSERT_TRUE(write_state_file(dir.path(), "{\"new\":1}"));
        EXPECT_EQ(read_text(dir / STATE_BACKUP_FILE), "{\"good\":true}");
        EXPECT_EQ(read_state_file(dir.path()), "{\"new\":1}");
    }
}

// The 4 MiB limit of a save holds for reading too, and only regular files are read: a pipe in
// place of "state.json" would block a plain open for ever, a link to /dev/zero fill memory.
TEST(SettingsStore, ReadTakesOnlyRegularFilesWithinTheLimit)
{
    // The 8-byte head, SETTINGS_MAX_BYTES - 10 pad bytes and the 2-byte tail add up to exactly the
    // limit; the "one byte over" case pads by one more.
    const std::string at_limit = "{\"pad\":\"" + std::string(SETTINGS_MAX_BYTES - 10, 'x') + "\"}";
    ASSERT_EQ(at_limit.size(), SETTINGS_MAX_BYTES);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool read;  // false: the backup is read instead
    } cases[] = {
        { "at the limit", [&](const fs::path& file) { write_text(file, at_limit); }, true },
        { "one byte over", [&](const fs::path& file) { write_text(file, "{\"pad\":\"" + std::string(SETTINGS_MAX_BYTES - 9, 'x') + "\"}"); }, false },
        { "pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false },
        { "link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, false },
        { "NUL and more after the object", [](const fs::path& file) { write_text(file, std::string("{}\0junk", 7)); }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir / STATE_BACKUP_FILE, "{\"good\":true}");
        c.make(dir / STATE_FILE);
        // The limit-size current document when it is taken, otherwise the backup.
        EXPECT_EQ(read_state_file(dir.path()), c.read ? std::optional(at_limit) : std::optional<std::string>("{\"good\":true}"));
    }
}

TEST(SettingsStore, ReadGivesNoneWhenNeitherFileIsUsableAndIgnoresTheTemporaryFile)
{
    TempDir dir;
    // A missing folder reads as nothing, not as an error.
    EXPECT_EQ(read_state_file(dir / "missing"), std::nullopt);
    // A leftover temporary file is never read as the document, even when it holds a valid object.
    write_text(dir / "state.json.tmp", "{\"half\":1}");
    EXPECT_EQ(read_state_file(dir.path()), std::nullopt);
    write_text(dir / STATE_FILE, "null");
    write_text(dir / STATE_BACKUP_FILE, "[1]");
    EXPECT_EQ(read_state_file(dir.path()), std::nullopt);
}

TEST(SettingsStore, FailedSaveLeavesCurrentAndBackupUntouchedAndNoTemporaryFile)
{
    TempDir dir;
    // The lock cannot be taken: nothing is written.
    write_text(dir / STATE_BACKUP_FILE, "{\"v\":1}");
    write_text(dir / STATE_FILE, "{\"v\":2}");
    // A folder in the lock file's place makes taking the lock fail with EISDIR before anything is
    // written; the error carries the folder, the system text and the code.
    fs::create_directory(dir / STATE_LOCK_FILE);
    auto result = write_state_file(dir.path(), "{\"v\":3}");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "The settings could not be stored in " + dir.path().string() + ": " + platform::os_error_text(EISDIR));
    EXPECT_EQ(result.error().code, EISDIR);
    EXPECT_EQ(read_text(dir / STATE_FILE), "{\"v\":2}");
    EXPECT_EQ(read_text(dir / STATE_BACKUP_FILE), "{\"v\":1}");
    EXPECT_TRUE(no_temporary_file(dir.path()));
}

TEST(SettingsStore, FailedRenameKeepsCurrentDocumentAndRemovesTheTemporaryFile)
{
    TempDir dir;
    // A non-empty folder in the current file's place: the temporary file can be written but not
    // renamed over it.
    fs::create_directories(dir / STATE_FILE / "inside");

    auto result = write_state_file(dir.path(), "{\"v\":3}");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text.starts_with("The settings could not be stored in " + dir.path().string() + ": "));
    EXPECT_TRUE(result.error().text.ends_with(")"));
    EXPECT_TRUE(fs::is_directory(dir / STATE_FILE / "inside"));
    EXPECT_TRUE(no_temporary_file(dir.path()));
}

// Before, every writer used "state.json.tmp": of two processes saving at once one renamed the
// other's file away and failed with "No such file or directory".
TEST(SettingsStore, SavesOfSeveralProcessesAtOnceAllSucceed)
{
    TempDir dir;
    // Six processes each save 30 times with 5000 bytes of padding, so their writes overlap; a
    // child exits 1 on its first failed save.
    constexpr int PROCESSES = 6;
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        pid_t child = ::fork();
        if (child == 0) {
            for (int i = 0; i < 30; ++i) {
                if (!write_state_file(dir.path(), "{\"writer\":" + std::to_string(p) + ",\"pad\":\"" + std::string(5000, 'x') + "\"}"))
                    ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children)
        EXPECT_EQ(testing::wait_process(child, "a saving child"), 0);
    // Afterwards a complete document is readable and no temporary file is left.
    EXPECT_TRUE(read_state_file(dir.path()));
    EXPECT_TRUE(no_temporary_file(dir.path()));
}

TEST(SettingsStore, DataFolderThatIsAFileGivesTheFolderError)
{
    TempDir dir;
    write_text(dir / "data", "a file");
    // The file itself and a path below it are both unusable as the data folder. Each must fail
    // with a nonzero system code and leave the file unchanged.
    const fs::path cases[] = { dir / "data", dir / "data" / "sub" };
    for (const auto& folder : cases) {
        SCOPED_TRACE(folder.string());
        auto result = write_state_file(folder, "{}");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, "The settings could not be stored in " + folder.string() + ": " + platform::os_error_text(result.error().code));
        EXPECT_NE(result.error().code, 0);
        EXPECT_EQ(read_text(dir / "data"), "a file");
    }
}

}  // namespace
}  // namespace skyloft
