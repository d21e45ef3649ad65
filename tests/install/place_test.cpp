/*
 * Tests how add-on placement is planned and carried out against real folders under a temporary
 * root. Scene builds a sim Community folder, an optional Library storage folder and external
 * copies under Drive/Addons, stages new packages and can record links in the registry. describe
 * turns a plan into lines relative to the root, so each expected plan reads as plain text. The
 * fault tests first run a placement through a counting FaultyFileSystem to learn its number of
 * calls, then rerun fresh scenes failing each call in turn and compare the kept state before and
 * after.
 */
#include "install/place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/fake_file_system.h"
#include "support/packages.h"
#include "temp_dir.h"

namespace skyloft::install {
namespace {

namespace fs = std::filesystem;
using layout::PlanStep;
using layout::StepKind;
using skyloft::testing::FaultyFileSystem;
using skyloft::testing::make_package;
using skyloft::testing::read_text;
using skyloft::testing::snapshot_tree;
using skyloft::testing::TempDir;

// Each step becomes one line "kind from -> to", with both paths made relative to root; a Move from
// root/sim/Community/A to root/sim/.skyl-manager/backup/1_0/active/A prints "move sim/Community/A
// -> sim/.skyl-manager/backup/1_0/active/A".
std::string describe(const std::vector<PlanStep>& plan, const fs::path& root)
{
    std::string out;
    for (const auto& step : plan) {
        // Any kind other than Move or CreateLink is printed as remove_link.
        const char* kind = step.kind == StepKind::Move ? "move" : step.kind == StepKind::CreateLink ? "create_link" : "remove_link";
        out += std::string(kind) + " " + step.from.lexically_relative(root).string() + " -> " + step.to.lexically_relative(root).string() + "\n";
    }
    return out;
}

// C = sim/Community, W = sim/.skyl-manager, S = Library, X = Drive/Addons (external copies).
struct Scene {
    // Community must exist before planning; the job id "1:0" pairs with the 1_0 staging and backup
    // folders used below.
    Scene()
    {
        fs::create_directories(community);
        job.id = "1:0";
    }

    // Call before plan or place_packages, because both take folders as it stands at that moment.
    void use_library()
    {
        fs::create_directories(library);
        folders.library = library;
    }

    // A package in staging, ready to be placed.
    void bring(const std::string& name)
    {
        // Every staged package holds file.txt with "new", which later tests read to tell the new
        // copy from an old one.
        make_package(staging / name, "new " + name, "file.txt=new");
        packages.push_back(DetectedPackage { staging / name, name });
    }

    // The first place is the sim work folder's backup and the second lies under the given target's
    // work folder; expected plans show an old Library or external copy going to the second.
    std::array<fs::path, 2> backups_for_target(const fs::path& target)
    {
        return { root / "sim/.skyl-manager/backup/1_0", target / "backup/1_0" };
    }

    // The registry is loaded on every call, so links saved by record_link beforehand are seen.
    std::expected<Placement, JobError> plan()
    {
        auto registry = layout::load_registry(folders);
        return plan_placement(job, folders, packages, backups, registry);
    }

    void record_link(const std::string& name, const fs::path& target)
    {
        // ASSERT_TRUE inside this void helper only returns from the helper, so a failed save is
        // reported while the calling test goes on.
        auto saved = layout::update_registry(folders, [&](layout::Registry& registry) {
            layout::set_link(registry, name, target);
            return true;
        });
        ASSERT_TRUE(saved);
    }

    TempDir root;
    fs::path community = root / "sim/Community";
    fs::path library = root / "Library";
    fs::path staging = root / "sim/.skyl-manager/staging/1_0";
    // No storage folder until use_library sets one.
    layout::Folders folders { community, std::nullopt };
    // Both backup places start at the sim work folder, which is all a plain Community case needs.
    std::array<fs::path, 2> backups { root / "sim/.skyl-manager/backup/1_0", root / "sim/.skyl-manager/backup/1_0" };
    std::vector<DetectedPackage> packages;
    InstallJob job;
};

// Tests use the Scene members directly; the table-driven tests still build a separate Scene for
// each case.
class PlaceTest : public ::testing::Test, public Scene {};

TEST_F(PlaceTest, PlansByWhereTheOldCopiesAre)
{
    struct Case {
        const char* name;
        // Sets up folders and the job on the fresh Scene of its case.
        std::function<void(Scene&)> arrange;
        std::string plan;
    };
    const Case cases[] = {
        { "plain folder replaced, no storage folder",
            [](Scene& t) {
                make_package(t.community / "A", "old");
                t.job.replace_folders = { "A" };
                t.bring("A");
            },
            "move sim/Community/A -> sim/.skyl-manager/backup/1_0/active/A\n"
            "move sim/.skyl-manager/staging/1_0/A -> sim/Community/A\n" },
        { "switched on through the storage folder",
            [](Scene& t) {
                // The Community entry is a link to the Library copy, so the plan unlinks it, backs
                // up the Library copy, places the new one in Library and links it again.
                t.use_library();
                make_package(t.library / "A", "old");
                fs::create_directory_symlink(t.library / "A", t.community / "A");
                t.backups = t.backups_for_target(t.library / ".skyl-manager");
                t.job.replace_folders = { "A" };
                t.bring("A");
            },
            "remove_link sim/Community/A -> Library/A\n"
            "move Library/A -> Library/.skyl-manager/backup/1_0/library/A\n"
            "move sim/.skyl-manager/staging/1_0/A -> Library/A\n"
            "create_link Library/A -> sim/Community/A\n" },
        { "active and parked copies both go to backup",
            [](Scene& t) {
                make_package(t.community / "A", "old");
                // A copy under disabled counts as parked and goes to the parked backup beside the
                // active one.
                make_package(t.root / "sim/.skyl-manager/disabled/A", "parked");
                t.job.replace_folders = { "A" };
                t.bring("A");
            },
            "move sim/Community/A -> sim/.skyl-manager/backup/1_0/active/A\n"
            "move sim/.skyl-manager/disabled/A -> sim/.skyl-manager/backup/1_0/parked/A\n"
            "move sim/.skyl-manager/staging/1_0/A -> sim/Community/A\n" },
        { "switched off, no storage folder; a replaced name no longer brought is only backed up",
            [](Scene& t) {
                make_package(t.community / "Old", "old");
                t.job.replace_folders = { "Old" };
                // Switched off, the new package goes to the disabled folder instead of Community.
                t.job.enabled = false;
                t.bring("A");
            },
            "move sim/Community/Old -> sim/.skyl-manager/backup/1_0/active/Old\n"
            "move sim/.skyl-manager/staging/1_0/A -> sim/.skyl-manager/disabled/A\n" },
        { "a new package not named in the request is still cleared first",
            [](Scene& t) {
                make_package(t.community / "A", "old");
                // Nothing is named in replace_folders, yet the existing A is still moved to backup
                // before the new A goes in.
                t.bring("A");
            },
            "move sim/Community/A -> sim/.skyl-manager/backup/1_0/active/A\n"
            "move sim/.skyl-manager/staging/1_0/A -> sim/Community/A\n" },
        { "folders whose names differ only in case are other add-ons and stay, named or not",
            [](Scene& t) {
                // Lower-case a and b are other add-ons than the requested A and B, so only the
                // staging move is planned.
                make_package(t.community / "a", "other");
                make_package(t.root / "sim/.skyl-manager/disabled/a", "other parked");
                make_package(t.root / "Drive/Addons/b", "other external");
                fs::create_directory_symlink(t.root / "Drive/Addons/b", t.community / "b");
                t.job.replace_folders = { "A", "B" };
                t.bring("A");
            },
            "move sim/.skyl-manager/staging/1_0/A -> sim/Community/A\n" },
        { "an external copy brought again takes its old place",
            [](Scene& t) {
                make_package(t.root / "Drive/Addons/A", "old");
                // The new copy takes the external copy's place; the existing link keeps pointing
                // there, so no link steps are planned.
                fs::create_directory_symlink(t.root / "Drive/Addons/A", t.community / "A");
                t.backups = t.backups_for_target(t.root / "Drive/Addons/.skyl-manager");
                t.job.replace_folders = { "A" };
                t.bring("A");
            },
            "move Drive/Addons/A -> Drive/Addons/.skyl-manager/backup/1_0/external/A\n"
            "move sim/.skyl-manager/staging/1_0/A -> Drive/Addons/A\n" },
        { "an external copy no longer brought loses its link; a new package goes beside it",
            [](Scene& t) {
                // A is not brought again, so its link is removed and its copy backed up, while B
                // is placed in Drive/Addons and linked into Community.
                make_package(t.root / "Drive/Addons/A", "old");
                fs::create_directory_symlink(t.root / "Drive/Addons/A", t.community / "A");
                t.backups = t.backups_for_target(t.root / "Drive/Addons/.skyl-manager");
                t.job.replace_folders = { "A" };
                t.bring("B");
            },
            "remove_link sim/Community/A -> Drive/Addons/A\n"
            "move Drive/Addons/A -> Drive/Addons/.skyl-manager/backup/1_0/external/A\n"
            "move sim/.skyl-manager/staging/1_0/B -> Drive/Addons/B\n"
            "create_link Drive/Addons/B -> sim/Community/B\n" },
        { "a name listed twice is backed up twice",
            [](Scene& t) {
                make_package(t.community / "A", "old");
                // The expected plan keeps one backup step for each listed entry, the repeated one
                // included.
                t.job.replace_folders = { "A", "A" };
                t.bring("A");
            },
            "move sim/Community/A -> sim/.skyl-manager/backup/1_0/active/A\n"
            "move sim/Community/A -> sim/.skyl-manager/backup/1_0/active/A\n"
            "move sim/.skyl-manager/staging/1_0/A -> sim/Community/A\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Scene per case keeps folders and the registry from leaking between cases.
        Scene t;
        c.arrange(t);
        auto planned = t.plan();
        ASSERT_TRUE(planned) << planned.error().message();
        // Paths are made relative, since the temporary root differs on every run.
        EXPECT_EQ(describe(planned->plan, t.root.path()), c.plan);
    }
}

TEST_F(PlaceTest, RefusalsBeforeAnyStep)
{
    // A recorded switched-off copy on a drive that is not there.
    job.replace_folders = { "A" };
    // The registry places A at root/Gone/A, which is never created, so planning stops before any
    // step.
    record_link("A", root / "Gone/A");
    bring("A");
    auto planned = plan();
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error(), JobError::write_failed("\"A\" is stored in " + (root / "Gone/A").string()
            + ", which cannot be reached right now. Is the drive connected?"));

    // A link whose target is gone.
    fs::create_directory_symlink(root / "Gone/B", community / "B");
    // With an empty registry, the only clue is the link in Community, whose target does not exist.
    auto broken = find_external_copy(folders, layout::Registry {}, "B");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text, "\"B\" is a link to a folder that cannot be reached right now. Is its drive connected?");

    // A new package whose place beside an external copy is taken.
    Scene t;
    make_package(t.root / "Drive/Addons/A", "old");
    // B already exists beside the external A, so placing B there would collide; the refusal names
    // that path.
    make_package(t.root / "Drive/Addons/B", "someone else's");
    fs::create_directory_symlink(t.root / "Drive/Addons/A", t.community / "A");
    t.job.replace_folders = { "A" };
    t.bring("B");
    auto taken = t.plan();
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), JobError::write_failed((t.root / "Drive/Addons/B").string() + " already exists"));
}

// Everything a user keeps, for comparing before and after a failed placement: work folders may
// gain empty folders (backups, the switched-off folder) and lock files, nothing else may change.
std::vector<std::string> kept_state(const fs::path& root)
{
    // Directory lines under a work folder and anything under its locks folder are dropped; files
    // in work folders and everything else must match exactly.
    auto lines = snapshot_tree(root);
    // The lock files of the add-ons placed stay (they are never deleted).
    std::erase_if(lines, [](const std::string& line) {
        return (line.find(".skyl-manager") != std::string::npos && line.ends_with("/")) || line.find(".skyl-manager/locks/") != std::string::npos;
    });
    return lines;
}

TEST_F(PlaceTest, AFailureAtEveryStepLeavesEveryCopyWhereItWas)
{
    struct Case {
        const char* name;
        std::function<void(Scene&)> arrange;
    };
    const Case cases[] = {
        { "Community and switched-off copies", [](Scene& t) {
             make_package(t.community / "A", "old A");
             make_package(t.root / "sim/.skyl-manager/disabled/A", "parked A");
             t.job.replace_folders = { "A" };
             t.bring("A");
             t.bring("B");
         } },
        { "storage copy switched on", [](Scene& t) {
             t.use_library();
             make_package(t.library / "A", "old A");
             fs::create_directory_symlink(t.library / "A", t.community / "A");
             t.backups = t.backups_for_target(t.library / ".skyl-manager");
             t.job.replace_folders = { "A" };
             t.bring("A");
         } },
        { "external link and a new package beside it", [](Scene& t) {
             make_package(t.root / "Drive/Addons/A", "old A");
             fs::create_directory_symlink(t.root / "Drive/Addons/A", t.community / "A");
             t.backups = t.backups_for_target(t.root / "Drive/Addons/.skyl-manager");
             t.job.replace_folders = { "A" };
             t.bring("B");
         } },
        { "recorded external link, switched off", [](Scene& t) {
             make_package(t.root / "Drive/Addons/A", "old A");
             t.record_link("A", t.root / "Drive/Addons/A");
             t.backups = t.backups_for_target(t.root / "Drive/Addons/.skyl-manager");
             t.job.replace_folders = { "A" };
             t.job.enabled = false;
             t.bring("A");
         } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The number of filesystem calls a successful placement makes for this case.
        std::size_t calls = 0;
        {
            Scene probe;
            c.arrange(probe);
            FaultyFileSystem counting;
            // The probe run must succeed; its recorded calls give the count the loop below walks.
            auto placed = place_packages(probe.job, probe.folders, probe.packages, probe.backups, counting);
            ASSERT_TRUE(placed) << placed.error().message();
            calls = counting.calls.size();
            for (const auto& package : probe.packages)
                EXPECT_TRUE(layout::addon_dir(probe.folders, package.folder) || fs::exists(probe.root / "Drive/Addons" / package.folder / "file.txt"))
                    << package.folder;
        }
        // More than four calls, so the loop fails calls at several points of the placement.
        ASSERT_GT(calls, 4u);
        // Calls are counted from 1; each pass fails exactly one of them.
        for (std::size_t fail = 1; fail <= calls; ++fail) {
            SCOPED_TRACE("failing call " + std::to_string(fail));
            Scene t;
            c.arrange(t);
            // Taken after arranging and before placing, so only the placement's own changes can
            // differ.
            const auto before = kept_state(t.root.path());
            FaultyFileSystem files;
            files.fail_calls = { fail };
            auto placed = place_packages(t.job, t.folders, t.packages, t.backups, files);
            if (placed) {
                // A failed save of the links record, or a work folder made at its second place,
                // does not fail the placement; the packages are then in place all the same.
                for (const auto& package : t.packages)
                    EXPECT_TRUE(layout::addon_dir(t.folders, package.folder) || fs::exists(t.root / "Drive/Addons" / package.folder));
                continue;
            }
            EXPECT_EQ(placed.error().kind, JobErrorKind::WriteFailed);
            // False means every old copy was put back, not left in a backup folder.
            EXPECT_FALSE(placed.error().backups_hold_old_copies);
            EXPECT_EQ(kept_state(t.root.path()), before);
        }
    }
}

TEST_F(PlaceTest, ARecordThatCannotBeMadeUndoesThePlacement)
{
    auto arrange = [](Scene& t) {
        make_package(t.community / "A", "old A");
        make_package(t.root / "sim/.skyl-manager/disabled/A", "parked A");
        t.job.replace_folders = { "A" };
        t.bring("A");
        t.bring("B");
        // The saved entry has the same first two numbers as record_install writes later, with "1"
        // where record_install writes "2".
        ASSERT_TRUE(layout::save_registry(layout::Registry { { layout::Entry { 9, 0, "1", { "A" }, {}, {}, 1 } }, {} }, t.folders));
    };
    // The hook place_packages calls with the names it placed; here it records them as version "2".
    auto recording = [](layout::Registry& registry, const std::vector<std::string>& placed) {
        layout::record_install(registry, 9, 0, "2", placed, {});
    };
    struct Case {
        const char* name;
        std::function<void(layout::Registry&, const std::vector<std::string>&)> record;
        const char* error;
    };
    const Case throwing[] = {
        { "the change throws", [](layout::Registry&, const std::vector<std::string>&) { throw std::length_error("too long"); }, "too long" },
        { "it runs out of memory", [](layout::Registry&, const std::vector<std::string>&) { throw std::bad_alloc(); }, "std::bad_alloc" },
    };
    for (const auto& c : throwing) {
        SCOPED_TRACE(c.name);
        Scene t;
        arrange(t);
        const auto before = kept_state(t.root.path());
        // Set after arranging, so the saved registry above is written without it.
        t.job.record = c.record;
        auto placed = place_packages(t.job, t.folders, t.packages, t.backups);
        ASSERT_FALSE(placed);
        // The error text ends with what() of the thrown exception.
        EXPECT_EQ(placed.error().text, std::string("installed.json could not be written, so nothing was installed: ") + c.error);
        EXPECT_FALSE(placed.error().backups_hold_old_copies);
        EXPECT_EQ(kept_state(t.root.path()), before);
    }

    // A failing call at every point: either placed and recorded, or nothing changed at all.
    std::size_t calls = 0;
    {
        Scene probe;
        arrange(probe);
        probe.job.record = recording;
        FaultyFileSystem counting;
        // The probe must succeed with the recording hook in place, so its call count includes the
        // registry save.
        ASSERT_TRUE(place_packages(probe.job, probe.folders, probe.packages, probe.backups, counting));
        calls = counting.calls.size();
    }
    for (std::size_t fail = 1; fail <= calls; ++fail) {
        SCOPED_TRACE("failing call " + std::to_string(fail));
        Scene t;
        arrange(t);
        const auto before = kept_state(t.root.path());
        t.job.record = recording;
        FaultyFileSystem files;
        files.fail_calls = { fail };
        auto placed = place_packages(t.job, t.folders, t.packages, t.backups, files);
        if (placed) {
            // Recorded, unless the records went to the work folder's second place (its first
            // could not be made at that moment), as every save would then.
            EXPECT_EQ(read_text(t.community / "A/file.txt"), "new");
            if (!fs::exists(t.community / ".skyl-manager/installed.json")) {
                // The registry is read through load_registry, which finds it in whichever place it
                // was saved.
                EXPECT_EQ(layout::load_registry(t.folders).entries.back().version, "2");
            }
            continue;
        }
        EXPECT_FALSE(placed.error().backups_hold_old_copies);
        EXPECT_EQ(kept_state(t.root.path()), before);
    }
}

TEST_F(PlaceTest, AnUndoThatFailsSaysWhereTheOldCopyWasLeft)
{
    // The fixture's own scene is arranged exactly like the probe, so its calls line up with those
    // the probe recorded.
    make_package(community / "A", "old A");
    job.replace_folders = { "A" };
    bring("A");
    // Fail the package's move and then the undo of the old copy's move.
    FaultyFileSystem probe;
    {
        Scene t;
        make_package(t.community / "A", "old A");
        t.job.replace_folders = { "A" };
        t.bring("A");
        ASSERT_TRUE(place_packages(t.job, t.folders, t.packages, t.backups, probe));
    }
    // The first move whose text holds "active" is the old copy's move into the backup.
    auto backup_move = std::find_if(probe.calls.begin(), probe.calls.end(), [](const std::string& call) {
        return call.starts_with("move ") && call.find("active") != std::string::npos;
    });
    ASSERT_NE(backup_move, probe.calls.end());
    // Its zero-based position plus 1 gives the 1-based number, plus 2 more per the note; a backup
    // move at index 3 gives 6.
    std::size_t package_move = static_cast<std::size_t>(backup_move - probe.calls.begin()) + 1 + 2;  // 1-based, after its parent creation
    FaultyFileSystem files;
    // Fails the package's move and the very next call, the undo that would bring the old copy
    // back.
    files.fail_calls = { package_move, package_move + 1 };
    auto placed = place_packages(job, folders, packages, backups, files);
    ASSERT_FALSE(placed);
    // The old copy stays in backup, so the error says so and names where it was left.
    EXPECT_TRUE(placed.error().backups_hold_old_copies) << placed.error().message();
    EXPECT_NE(placed.error().text.find((backups[0] / "active/A").string() + " was left in place"), std::string::npos) << placed.error().text;
    // The manifest written by make_package with "old A" proves the copy in backup is the old one.
    EXPECT_NE(read_text(backups[0] / "active/A/manifest.json").find("old A"), std::string::npos);
}

TEST_F(PlaceTest, AfterSuccessTheLinksRecordFollowsTheExternalCopies)
{
    // A switched-off package placed beside an external copy is recorded; the replaced external
    // add-on that was not brought again is forgotten.
    make_package(root / "Drive/Addons/A", "old A");
    // A is known only through the registry; no link sits in Community because the job is switched
    // off.
    record_link("A", root / "Drive/Addons/A");
    backups = backups_for_target(root / "Drive/Addons/.skyl-manager");
    job.replace_folders = { "A" };
    job.enabled = false;
    bring("B");
    auto placed = place_packages(job, folders, packages, backups);
    ASSERT_TRUE(placed) << placed.error().message();
    // The result lists the folder names placed, here only B.
    EXPECT_EQ(*placed, std::vector<std::string> { "B" });
    auto registry = layout::load_registry(folders);
    // A was replaced and not brought again, so its record is gone; B is recorded at its place
    // beside it.
    EXPECT_EQ(layout::find_link(registry, "A"), std::nullopt);
    EXPECT_EQ(layout::find_link(registry, "B"), root / "Drive/Addons/B");
    EXPECT_TRUE(fs::exists(root / "Drive/Addons/B/manifest.json"));
    // The old A went to the backup under the external target's work folder, the second backup
    // place.
    EXPECT_TRUE(fs::exists(backups[1] / "external/A/manifest.json"));
}

}  // namespace
}  // namespace skyloft::install
