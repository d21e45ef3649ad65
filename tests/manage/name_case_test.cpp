// Two folders whose names differ only in case are two add-ons: every operation on one add-on
// acts on the folder of exactly the name it was given, and refuses a name that matches several
// folders only ignoring case (placement, whose names come from the archive, then places a new
// folder of exactly that name beside them).

#include <gtest/gtest.h>

#include <functional>

#include "install/place.h"
#include "layout/folders.h"
#include "manage/library_fixture.h"
#include "manage/move.h"
#include "manage/switch.h"
#include "manage/uninstall.h"

namespace skyloft::manage {
namespace {

namespace fs = std::filesystem;
using testing::Library;
using testing::make_package;
using testing::read_text;
using testing::snapshot_tree;

// What an operation on one name answered: "" for success, else its error text.
using OperationOnName = std::function<std::string(Library&, const std::string& name)>;

std::string error_text_of(const Result<>& result) { return result ? "" : result.error().text; }

// Places a new copy of `name` as an install that replaces it would.
std::string place_replacing_copy(Library& library, const std::string& name)
{
    fs::path staging = library.work() / "staging/1_0";
    make_package(staging / name, "new", "mine.txt=new");
    install::InstallJob job;
    job.id = "1:0";
    job.replace_folders = { name };
    job.enabled = false;
    const fs::path backup = library.work() / "backup/1_0";
    auto placed = install::place_packages(job, library.folders, { { staging / name, name } }, { backup, backup });
    return placed ? "" : placed.error().text;
}

const ProgressFn NO_MOVE_PROGRESS = [](std::uint64_t, std::uint64_t) {};

struct NameCaseOperation {
    const char* name;
    OperationOnName run;
};

const NameCaseOperation NAME_CASE_OPERATIONS[] = {
    { "uninstall", [](Library& l, const std::string& n) {
         auto results = uninstall_each(l.folders, { n });
         return results.at(0).error.value_or("");
     } },
    { "move to the storage folder", [](Library& l, const std::string& n) { return error_text_of(move_folder_to_library(l.folders, n, NO_MOVE_PROGRESS)); } },
    { "switch on", [](Library& l, const std::string& n) { return error_text_of(apply_state(l.folders, n, Switch::On)); } },
    { "switch off", [](Library& l, const std::string& n) { return error_text_of(apply_state(l.folders, n, Switch::Off)); } },
    { "place an install", place_replacing_copy },
    { "find its folder (verify, adoption)", [](Library& l, const std::string& n) {
         auto dir = layout::addon_dir(l.folders, n);
         return dir ? dir->lexically_relative(l.dir.path()).string() : std::string("none");
     } },
};

TEST(NameCase, TheFolderOfExactlyTheNameIsTheOneActedOn)
{
    // Community holds "Alpha" (switched on); "alpha", another add-on, is switched off.
    struct Expected {
        const char* answer;
        const char* lower;  // where "alpha" is afterwards, relative to the test folder, or "-"
    };
    const Expected expected[] = {
        { "", "-" },
        { "", "Store/alpha" },
        { "", "sim/Community/alpha" },
        { "", "sim/.skyl-manager/disabled/alpha" },
        { "", "Store/alpha" },
        { "sim/.skyl-manager/disabled/alpha", "sim/.skyl-manager/disabled/alpha" },
    };
    static_assert(std::size(expected) == std::size(NAME_CASE_OPERATIONS));
    for (std::size_t i = 0; i < std::size(NAME_CASE_OPERATIONS); ++i) {
        SCOPED_TRACE(NAME_CASE_OPERATIONS[i].name);
        Library library;
        make_package(library.community / "Alpha", "Upper", "mine.txt=upper");
        make_package(library.disabled() / "alpha", "Lower", "mine.txt=lower");
        ASSERT_TRUE(layout::save_registry(
            layout::Registry { { { 1, 0, "1", { "Alpha" }, {}, {}, 1 }, { 2, 0, "2", { "alpha" }, {}, {}, 1 } }, {} }, library.folders));
        const auto upper = snapshot_tree(library.community / "Alpha");

        EXPECT_EQ(NAME_CASE_OPERATIONS[i].run(library, "alpha"), expected[i].answer);
        EXPECT_EQ(snapshot_tree(library.community / "Alpha"), upper);
        const auto registry = layout::load_registry(library.folders);
        EXPECT_FALSE(registry.entries.empty());
        if (!registry.entries.empty()) {
            EXPECT_EQ(registry.entries.front().folders, (std::vector<std::string> { "Alpha" }));
        }

        std::string lower = "-";
        for (const fs::path& place : { library.community / "alpha", library.disabled() / "alpha", library.store / "alpha" }) {
            if (fs::exists(fs::symlink_status(place)))
                lower = place.lexically_relative(library.dir.path()).string();
        }
        EXPECT_EQ(lower, expected[i].lower);
        if (lower != "-" && std::string(NAME_CASE_OPERATIONS[i].name) != "place an install") {
            EXPECT_EQ(read_text(library.dir / lower / "mine.txt"), "lower");
        }
    }
}

TEST(NameCase, ANameMatchingSeveralFoldersOnlyIgnoringCaseIsRefused)
{
    const std::string refusal = "\"alpha\" matches several folders that differ only in case (\"Alpha\", \"ALPHA\"); name the one you mean exactly.";
    for (const auto& operation : NAME_CASE_OPERATIONS) {
        SCOPED_TRACE(operation.name);
        Library library;
        make_package(library.community / "Alpha", "Upper", "mine.txt=upper");
        make_package(library.disabled() / "ALPHA", "Shouting", "mine.txt=shouting");
        // The add-ons' places; the storage folder's work folder holds only locks and the like.
        auto addons = [&] {
            auto stored = snapshot_tree(library.store);
            std::erase_if(stored, [](const std::string& line) { return line.starts_with(".skyl-manager"); });
            return std::vector { snapshot_tree(library.community), snapshot_tree(library.disabled()), stored };
        };
        const auto before = addons();

        const std::string answer = operation.run(library, "alpha");
        if (std::string(operation.name).starts_with("find")) {
            EXPECT_EQ(answer, "none");
        } else if (std::string(operation.name) == "place an install") {
            // An install takes its names from the archive and replaces only folders of exactly
            // those names: the new "alpha" goes beside the other two.
            EXPECT_EQ(answer, "");
            EXPECT_EQ(read_text(library.store / "alpha/mine.txt"), "new");
            fs::remove_all(library.store / "alpha");
        } else {
            EXPECT_EQ(answer, refusal);
        }
        EXPECT_EQ(addons(), before);
        EXPECT_EQ(read_text(library.community / "Alpha/mine.txt"), "upper");
        EXPECT_EQ(read_text(library.disabled() / "ALPHA/mine.txt"), "shouting");
    }
}

// Two external links whose names differ only in case are two records: switching one off or on
// keeps the other's target.
TEST(NameCase, SwitchedOffLinksWhoseNamesDifferOnlyInCaseKeepTheirOwnRecords)
{
    Library library;
    library.external("Alpha", false);
    library.external("alpha", true);
    EXPECT_EQ(error_text_of(apply_state(library.folders, "alpha", Switch::Off)), "");
    EXPECT_EQ(library.where("Alpha"), "C=- D=- S=- R=X");
    EXPECT_EQ(library.where("alpha"), "C=- D=- S=- R=X");
    EXPECT_EQ(error_text_of(apply_state(library.folders, "alpha", Switch::On)), "");
    EXPECT_EQ(library.where("Alpha"), "C=- D=- S=- R=X");
    EXPECT_EQ(library.where("alpha"), "C=X D=- S=- R=-");
}

// A switched-off external add-on lives on only in the records' links: its name there is exact,
// and a folder in Community differing from it only in case is another add-on.
TEST(NameCase, ASwitchedOffLinkIsNotTakenForAFolderDifferingOnlyInCase)
{
    for (const Switch state : { Switch::Off, Switch::On }) {
        SCOPED_TRACE(state == Switch::On ? "switch on" : "switch off");
        Library library;
        library.external("Alpha", false);
        make_package(library.community / "alpha", "Lower", "mine.txt=lower");
        const auto lower = snapshot_tree(library.community / "alpha");
        EXPECT_EQ(error_text_of(apply_state(library.folders, "Alpha", state)), "");
        EXPECT_EQ(library.where("Alpha"), state == Switch::On ? "C=X D=- S=- R=-" : "C=- D=- S=- R=X");
        EXPECT_EQ(snapshot_tree(library.community / "alpha"), lower);
        EXPECT_FALSE(fs::exists(library.disabled() / "alpha"));
    }
}

// A folder whose name is not valid UTF-8 is listed with U+FFFD in place of its invalid bytes, a
// text that names no file. Given that text, each operation acts on the one folder listed so, and
// refuses when several folders read alike.
TEST(NameCase, ANameThatIsNotUtf8ActsOnTheFolderListedUnderIt)
{
    const std::string raw = "Caf\xE9";           // as the disk spells it
    const std::string shown = "Caf\xEF\xBF\xBD";  // as the scan lists it
    struct Case {
        const char* name;
        const char* before;  // where the add-on lies, relative to the test folder
        const char* after;   // where it lies afterwards, or "-"
        std::function<std::string(Library&)> run;
    } cases[] = {
        { "switch off", "sim/Community", "sim/.skyl-manager/disabled",
            [&](Library& l) { return error_text_of(apply_state(l.folders, shown, Switch::Off)); } },
        { "switch on", "sim/.skyl-manager/disabled", "sim/Community",
            [&](Library& l) { return error_text_of(apply_state(l.folders, shown, Switch::On)); } },
        { "move to the storage folder", "sim/Community", "Store",
            [&](Library& l) { return error_text_of(move_folder_to_library(l.folders, shown, NO_MOVE_PROGRESS)); } },
        { "uninstall", "sim/.skyl-manager/disabled", "-",
            [&](Library& l) { return uninstall_each(l.folders, { shown }).at(0).error.value_or(""); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library library;
        make_package(library.dir / c.before / raw, "Cafe", "mine.txt=cafe");
        make_package(library.community / "Caf", "Other", "mine.txt=other");
        ASSERT_TRUE(layout::save_registry(
            layout::Registry { { { 1, 0, "1", { shown }, {}, {}, 1 }, { 2, 0, "2", { "Caf" }, {}, {}, 1 } }, {} }, library.folders));
        const auto other = snapshot_tree(library.community / "Caf");

        EXPECT_EQ(c.run(library), "");
        for (const char* place : { "sim/Community", "sim/.skyl-manager/disabled", "Store" }) {
            SCOPED_TRACE(place);
            // Moved to the storage folder, the add-on is switched on through a link in Community.
            EXPECT_EQ(fs::is_directory(fs::symlink_status(library.dir / place / raw)), std::string(place) == c.after);
            EXPECT_FALSE(fs::exists(fs::symlink_status(library.dir / place / shown)));
        }
        if (std::string(c.after) != "-") {
            EXPECT_EQ(read_text(library.dir / c.after / raw / "mine.txt"), "cafe");
        }
        EXPECT_EQ(snapshot_tree(library.community / "Caf"), other);
        const auto registry = layout::load_registry(library.folders);
        ASSERT_FALSE(registry.entries.empty());
        EXPECT_EQ(registry.entries.back().folders, (std::vector<std::string> { "Caf" }));
        EXPECT_EQ(registry.entries.size(), std::string(c.after) == "-" ? 1u : 2u);
    }

    const std::string refusal = "\"" + shown + "\" matches several folders whose names cannot be shown exactly; rename them so that they can be told apart.";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", two folders read alike");
        Library library;
        make_package(library.community / raw, "Cafe", "mine.txt=cafe");
        make_package(library.disabled() / "Caf\xE8", "Cafe too", "mine.txt=other");
        const auto before = std::vector { snapshot_tree(library.community), snapshot_tree(library.disabled()) };
        EXPECT_EQ(c.run(library), refusal);
        EXPECT_EQ((std::vector { snapshot_tree(library.community), snapshot_tree(library.disabled()) }), before);
    }
}

}  // namespace
}  // namespace skyloft::manage
