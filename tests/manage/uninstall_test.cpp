#include <gtest/gtest.h>

#include "manage/scenarios.h"
#include "manage/move.h"
#include "support/concurrency.h"
#include "manage/uninstall.h"

namespace skyloft::manage {
namespace {

using testing::Library;
using testing::Start;

TEST(Uninstall, EveryState)
{
    struct Case {
        const char* label;
        Start start;
        const char* error;  // "" for success
        bool files_kept;
        const char* after;
    };
    const Case cases[] = {
        { "plain", Start::Plain, "", false, "C=- D=- S=- R=-" },
        { "parked", Start::Parked, "", false, "C=- D=- S=- R=-" },
        { "storage on: copy and link", Start::StoredOn, "", false, "C=- D=- S=- R=-" },
        { "storage off: copy", Start::StoredOff, "", false, "C=- D=- S=- R=-" },
        { "plain beside a storage copy: only the plain one", Start::PlainAndStored, "", false, "C=- D=- S=dir R=-" },
        { "external link: link only", Start::ExternalOn, "", true, "C=- D=- S=- R=-" },
        { "external record: record only", Start::ExternalRecord, "", true, "C=- D=- S=- R=-" },
        { "broken link: link only", Start::BrokenLink, "", true, "C=- D=- S=- R=-" },
        { "nowhere", Start::Nothing, "\"A\" was not found.", false, "C=- D=- S=- R=-" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Library library;
        testing::lay_out(library, c.start);
        auto result = uninstall_folder(library.folders, "A");
        EXPECT_EQ(testing::error_of(result), c.error);
        if (result) {
            EXPECT_EQ(*result, c.files_kept);
        }
        EXPECT_EQ(library.where("A"), c.after);
        EXPECT_TRUE(library.leftovers("A").empty());
        if (c.start == Start::ExternalOn || c.start == Start::ExternalRecord) {
            EXPECT_TRUE(library.whole(library.elsewhere / "A"));
        }
    }
}

TEST(Uninstall, StorageLinkWhoseCopyIsNotAFolder)
{
    Library library;
    library.stored("A", true);
    std::filesystem::remove_all(library.store / "A");
    testing::write_text(library.store / "A", "not a folder");
    auto result = uninstall_folder(library.folders, "A");
    EXPECT_EQ(testing::error_of(result), "\"A\" was not found in the storage folder.");
    EXPECT_TRUE(std::filesystem::is_symlink(library.community / "A"));
    EXPECT_TRUE(std::filesystem::is_regular_file(library.store / "A"));
}

TEST(Uninstall, RecordsLoseTheNameIgnoringCaseAndKeepSiteHashes)
{
    Library library;
    library.plain("A");
    layout::Registry registry;
    registry.entries.push_back({ 1, 10, "1.0", { "a", "B" }, { { "a", "h1" }, { "B", "h2" } }, { { "a", "s1" } }, 5 });
    registry.entries.push_back({ 2, 20, "2.0", { "A" }, { { "A", "h3" } }, {}, 6 });
    registry.entries.push_back({ 3, 30, "3.0", { "C" }, {}, {}, 7 });
    registry.links["A"] = "/somewhere";
    ASSERT_TRUE(layout::save_registry(registry, library.folders));
    ASSERT_TRUE(uninstall_folder(library.folders, "A"));
    layout::Registry expected;
    expected.entries.push_back({ 1, 10, "1.0", { "B" }, { { "B", "h2" } }, { { "a", "s1" } }, 5 });
    expected.entries.push_back({ 3, 30, "3.0", { "C" }, {}, {}, 7 });
    EXPECT_EQ(layout::load_registry(library.folders), expected);
}

TEST(Uninstall, FailuresLeaveTheAddonWhereItWasOrFinishNextTime)
{
    // Fail every changing call in turn: before the add-on is renamed into its backup folder it
    // stays where it was; after that, the next uninstall finishes the job.
    for (Start start : { Start::Plain, Start::Parked, Start::StoredOn, Start::StoredOff, Start::ExternalOn }) {
        for (std::size_t call = 1;; ++call) {
            SCOPED_TRACE(::testing::Message() << "start " << static_cast<int>(start) << " call " << call);
            Library library;
            testing::lay_out(library, start);
            std::string before = library.where("A");
            testing::FaultyFileSystem fs;
            fs.fail_calls = { call };
            auto result = uninstall_folder(library.folders, "A", fs);
            if (result && fs.calls.size() < call)
                break;
            std::string now = library.where("A");
            if (!result) {
                // (A failing work folder beside the Community folder makes the layout fall back
                // to one inside it, where the add-on is not found.)
                EXPECT_TRUE(result.error().text.starts_with("\"A\" could not be removed: ") || (result.error().text == "\"A\" was not found." && now == before))
                    << result.error().text;
                EXPECT_TRUE(now == before || now == "C=- D=- S=- R=-" || now == "C=broken D=- S=- R=-") << now;
            }
            auto again = uninstall_folder(library.folders, "A");
            if (now != before) {
                EXPECT_TRUE(!again || *again == false) << testing::error_of(again);
            }
            EXPECT_EQ(library.where("A"), "C=- D=- S=- R=-");
            EXPECT_TRUE(library.leftovers("A").empty());
            EXPECT_TRUE(library.whole(library.elsewhere / "A") || start != Start::ExternalOn);
        }
    }
}

TEST(Uninstall, OldBackupIsDeletedOnlyWhileTheAddonIsInPlace)
{
    // An add-on in place: a removed-<name> folder is an old copy and goes with it.
    {
        Library library;
        library.plain("A");
        Library::fill(library.work() / "backup" / "removed-A");
        ASSERT_TRUE(uninstall_folder(library.folders, "A"));
        EXPECT_TRUE(library.leftovers("A").empty());
    }
    // Nothing in place: the earlier uninstall is finished, including a link to the vanished
    // storage copy and the records.
    {
        Library library;
        std::filesystem::create_directory_symlink(library.store / "A", library.community / "A");
        Library::fill(library.store_work() / "backup" / "removed-A");
        layout::Registry registry;
        registry.entries.push_back({ 1, 10, "1.0", { "A" }, {}, {}, 5 });
        ASSERT_TRUE(layout::save_registry(registry, library.folders));
        auto result = uninstall_folder(library.folders, "A");
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_FALSE(*result);
        EXPECT_EQ(library.where("A"), "C=- D=- S=- R=-");
        EXPECT_TRUE(library.leftovers("A").empty());
        EXPECT_TRUE(layout::load_registry(library.folders).entries.empty());
    }
}

TEST(Uninstall, EachNameGetsItsResultInOrder)
{
    Library library;
    library.plain("A");
    library.external("B", true);
    auto results = uninstall_each(library.folders, { "A", "bad/name", "B", "A" });
    std::vector<UninstallResult> expected { { "A", std::nullopt, false }, { "bad/name", "invalid folder name \"bad/name\"", false },
        { "B", std::nullopt, true }, { "A", "\"A\" was not found.", false } };
    EXPECT_EQ(results, expected);
    EXPECT_EQ(json::to_compact(to_json(results[1])), R"({"folder":"bad/name","error":"invalid folder name \"bad/name\"","filesKept":false})");
    EXPECT_EQ(json::to_compact(to_json(results[2])), R"({"folder":"B","error":null,"filesKept":true})");
}

}  // namespace
}  // namespace skyloft::manage

namespace skyloft::manage {
namespace {

// Before, an uninstall answered success while files it could not delete stayed on disk, and
// the undeletable leftover made later operations of the name fail.
TEST(Uninstall, FilesThatCannotBeDeletedAreReportedAndBlockNothing)
{
    testing::Library library;
    library.plain("A");
    // A folder of another user inside the add-on: without root's overrides it cannot be emptied.
    ASSERT_EQ(::chown((library.community / "A" / "sub" / "deep").c_str(), 65534, 65534), 0);
    ::chmod((library.community / "A" / "sub" / "deep").c_str(), 0555);
    std::string result = testing::in_child([&]() -> std::string {
        if (!testing::drop_file_overrides())
            return "no capabilities to drop";
        auto first = uninstall_folder(library.folders, "A");
        std::string out = (first ? "success" : first.error().text) + " | " + library.where("A");
        // The name is free for the next add-on of that name, and its operations.
        testing::Library::fill(library.community / "A");
        auto moved = move_folder_to_library(library.folders, "A", nullptr);
        auto second = uninstall_folder(library.folders, "A");
        out += " | " + (moved ? std::string("moved") : moved.error().text) + " | " + (second ? std::string("success") : second.error().text) + " | "
            + library.where("A");
        return out;
    });
    if (result == "no capabilities to drop")
        GTEST_SKIP() << result;
    const std::string trash = (library.work() / "trash").string();
    EXPECT_TRUE(result.starts_with("\"A\" could not be removed: its files were taken out of use but could not all be deleted from "))
        << result;
    EXPECT_TRUE(result.ends_with(" | C=- D=- S=- R=- | moved | success | C=- D=- S=- R=-")) << result;
    // What could not be deleted waits in the trash, retried at every access.
    EXPECT_TRUE(std::filesystem::exists(library.work() / "trash"));
    ::chmod((library.work() / "trash").c_str(), 0755);
}

}  // namespace
}  // namespace skyloft::manage
