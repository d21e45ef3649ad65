// The program's own folders replaced by a link to a folder of the user's: each work folder (the
// Community-side one and the storage-side one, and every folder below them) times each command
// that touches it. A command that needs the folder fails with an error naming it; one that does
// not succeeds; and the user's files behind the link are never read into, written or deleted.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>

#include "install/run_job.h"
#include "layout/scan.h"
#include "manage/library_fixture.h"
#include "manage/move.h"
#include "manage/switch.h"
#include "manage/uninstall.h"
#include "standin/standin_site.h"
#include "support/concurrency.h"

namespace skyloft::manage {
namespace {

namespace fs = std::filesystem;
using testing::Library;

enum class Side { Community, Storage };

enum Command : unsigned {
    Scan = 1u << 0,
    SwitchOff = 1u << 1,
    MoveToStorage = 1u << 2,
    MoveBack = 1u << 3,
    Uninstall = 1u << 4,
    Install = 1u << 5,           // no storage folder: the job works in the Community-side work folder
    InstallToStorage = 1u << 6,  // with the storage folder: it works in the storage-side one
};
constexpr Command COMMANDS[] = { Scan, SwitchOff, MoveToStorage, MoveBack, Uninstall, Install, InstallToStorage };
constexpr unsigned CHANGES = SwitchOff | MoveToStorage | MoveBack | Uninstall | Install | InstallToStorage;

const char* command_name(Command command)
{
    switch (command) {
    case Scan: return "scan";
    case SwitchOff: return "switch off";
    case MoveToStorage: return "move to the storage folder";
    case MoveBack: return "move back";
    case Uninstall: return "uninstall";
    case Install: return "install";
    case InstallToStorage: return "install with a storage folder";
    }
    return "?";
}

struct Case {
    Side side;
    const char* folder;  // below the work folder; "" for the work folder itself
    unsigned fails;      // the commands that need it, and so fail
};

constexpr Case CASES[] = {
    { Side::Community, "", Scan | CHANGES },
    { Side::Community, "disabled", Scan | CHANGES },
    { Side::Community, "trash", 0 },
    { Side::Community, "staging", Install },
    { Side::Community, "downloads", Install },
    { Side::Community, "backup", MoveToStorage | Uninstall | Install | InstallToStorage },
    { Side::Community, "incoming", MoveBack },
    { Side::Community, "locks", CHANGES },
    { Side::Community, "journal", MoveToStorage | MoveBack | Uninstall | Install | InstallToStorage },
    // The install without a storage folder never looks at the storage side.
    { Side::Storage, "", CHANGES & ~Install },
    { Side::Storage, "trash", 0 },
    { Side::Storage, "staging", InstallToStorage },
    { Side::Storage, "downloads", InstallToStorage },
    { Side::Storage, "backup", MoveBack | InstallToStorage },
    { Side::Storage, "incoming", MoveToStorage },
    { Side::Storage, "locks", CHANGES & ~Install },
};

// The user's folder the link leads to, with files where the work folders would keep theirs.
void fill_precious(const fs::path& folder)
{
    testing::write_text(folder / "thesis.odt", "thesis");
    testing::write_text(folder / "sub/photo.jpg", "photo");
    for (const char* name : { "trash", "staging", "incoming", "backup", "disabled", "downloads", "locks", "journal" })
        testing::write_text(folder / name / "mine.txt", name);
    testing::write_text(folder / "staging/9_0/kept.txt", "kept");
    testing::write_text(folder / "trash/A/kept.txt", "kept");
}

// A stand-in site that serves a new version of "A" for every install of the table.
class Site {
public:
    explicit Site(const fs::path& scratch)
    {
        auto started = testing::StandInSite::start();
        EXPECT_TRUE(started) << (started ? "" : started.error());
        if (!started)
            return;
        m_site = std::move(*started);
        Library::fill_new(scratch / "source" / "A");
        const fs::path archive = scratch / "a.zip";
        EXPECT_EQ(std::system(("cd '" + (scratch / "source").string() + "' && zip -q -r '" + archive.string() + "' A").c_str()), 0);
        testing::Reply file;
        file.body_file = archive;
        m_site->set("GET", "/files/a.zip", file);
    }

    [[nodiscard]] bool ready() const { return m_site != nullptr; }
    [[nodiscard]] testing::StandInSite& standin() const { return *m_site; }

    // From now on the file's first byte is sent, then the rest only once release_stalls is called.
    void hold_download(const fs::path& scratch)
    {
        testing::Reply held;
        held.body_file = scratch / "a.zip";
        held.stall_at = 1;
        held.stall_after_bytes = std::chrono::minutes(10);
        m_site->set("GET", "/files/a.zip", held);
    }

    install::InstallJob job(const Library& library, bool with_storage) const
    {
        install::InstallJob job;
        job.id = "9:0";
        job.url = m_site->origin() + "/files/a.zip";
        job.community_path = library.community.string();
        if (with_storage)
            job.library_path = library.store.string();
        job.replace_folders = { "A" };
        job.site_origin = m_site->origin();
        job.extra_ca_file = m_site->ca_file();
        return job;
    }

private:
    std::unique_ptr<testing::StandInSite> m_site;
};

// The command's error text, or none when it succeeded.
std::optional<std::string> run(Command command, Library& library, const Site& site)
{
    auto text_of = [](const auto& result) -> std::optional<std::string> {
        if (result)
            return std::nullopt;
        return result.error().text;
    };
    switch (command) {
    case Scan:
        return text_of(layout::scan_folders(library.folders));
    case SwitchOff:
        return text_of(apply_state(library.folders, "A", Switch::Off));
    case MoveToStorage:
        return text_of(move_folder_to_library(library.folders, "A", nullptr));
    case MoveBack:
        return text_of(move_folder_to_community(library.folders, "A", nullptr));
    case Uninstall:
        return text_of(uninstall_folder(library.folders, "A"));
    case Install:
    case InstallToStorage: {
        std::atomic<bool> cancel { false };
        install::ProgressFn quiet = [](const install::InstallProgress&) {};
        return text_of(install::run_install_job(site.job(library, command == InstallToStorage), cancel, quiet));
    }
    }
    return "unknown command";
}

TEST(WorkFolderLinks, ACommandNeverUsesAWorkFolderThroughALink)
{
    testing::TempDir scratch;
    const Site site(scratch.path());
    ASSERT_TRUE(site.ready());
    for (const Case& c : CASES) {
        for (Command command : COMMANDS) {
            Library library;
            const fs::path work = c.side == Side::Community ? library.work() : library.store_work();
            const fs::path link = *c.folder ? work / c.folder : work;
            SCOPED_TRACE(std::string(command_name(command)) + ", link at " + link.lexically_relative(library.dir.path()).string());

            if (command == MoveBack)
                library.stored("A", true);
            else
                library.plain("A");
            const fs::path precious = library.dir / "Documents";
            fill_precious(precious);
            fs::remove_all(link);
            fs::create_directories(link.parent_path());
            fs::create_directory_symlink(precious, link);
            const auto before = testing::snapshot_tree(precious);

            const std::optional<std::string> error = run(command, library, site);

            if ((c.fails & command) && !error) {
                ADD_FAILURE() << "succeeded through the link";
            } else if (c.fails & command) {
                EXPECT_NE(error->find(link.string() + " must be a folder of Skyloft Manager's own, but it is a link"), std::string::npos)
                    << *error;
                EXPECT_EQ(error->find("simulator"), std::string::npos) << *error;
            } else {
                EXPECT_EQ(error, std::nullopt);
            }
            EXPECT_EQ(testing::snapshot_tree(precious), before);
            EXPECT_TRUE(fs::is_symlink(link));
            // Nor is a work folder made elsewhere in its stead.
            EXPECT_FALSE(fs::exists(library.community / ".skyl-manager"));
        }
    }
}

// A link in the place of a lock file, on either side: every command that takes that lock fails
// naming the file as a link (which no simulator or file manager causes, so none is asked
// about), and the file the link leads to stays as it was.
TEST(WorkFolderLinks, ALinkInALockFilePlaceIsNamedAsALink)
{
    struct LockCase {
        Side side;
        const char* file;  // below the work folder
        unsigned fails;
    };
    constexpr LockCase LOCK_CASES[] = {
        { Side::Community, "locks/addon-a.lock", CHANGES },
        { Side::Storage, "locks/addon-a.lock", CHANGES & ~Install },
        { Side::Community, "locks/job-9_0.lock", Install | InstallToStorage },
        { Side::Community, "installed.json.lock", Uninstall },  // the installs of the table record nothing
    };
    testing::TempDir scratch;
    const Site site(scratch.path());
    ASSERT_TRUE(site.ready());
    for (const LockCase& c : LOCK_CASES) {
        for (Command command : COMMANDS) {
            Library library;
            const fs::path link = (c.side == Side::Community ? library.work() : library.store_work()) / c.file;
            SCOPED_TRACE(std::string(command_name(command)) + ", link at " + link.lexically_relative(library.dir.path()).string());
            if (command == MoveBack)
                library.stored("A", true);
            else
                library.plain("A");
            const fs::path precious = library.dir / "Documents" / "notes.txt";
            testing::write_text(precious, "notes");
            fs::create_directories(link.parent_path());
            fs::create_symlink(precious, link);

            const std::optional<std::string> error = run(command, library, site);

            const std::string refusal = link.string() + " must be a file of Skyloft Manager's own, but it is a link, which is never followed";
            if (!(c.fails & command)) {
                EXPECT_EQ(error, std::nullopt);
            } else if (!error) {
                ADD_FAILURE() << "succeeded through the link";
            } else {
                EXPECT_NE(error->find(refusal), std::string::npos) << *error;
                EXPECT_EQ(error->find("simulator"), std::string::npos) << *error;
                if (command == SwitchOff) {
                    EXPECT_EQ(*error, "\"A\" could not be changed: " + refusal + ".");
                } else if (command == Uninstall) {
                    EXPECT_EQ(*error, "\"A\" could not be removed: " + refusal + ".");
                }
            }
            EXPECT_EQ(testing::read_text(precious), "notes");
            EXPECT_TRUE(fs::is_symlink(link));
        }
    }
}

// A work folder replaced by a link while an install runs, after the job looked at its folders
// when it began: the site holds the download after its first byte until the folder is swapped.
// The link leads to the user's folder holding what the job's own entries are called there.
struct Swap {
    Side side;
    const char* folder;
    bool with_storage;
};

constexpr Swap SWAPS[] = {
    { Side::Community, "staging", false },
    { Side::Community, "downloads", false },
    { Side::Community, "backup", false },
    { Side::Community, "backup", true },
    { Side::Storage, "staging", true },
    { Side::Storage, "downloads", true },
    { Side::Storage, "backup", true },
};

TEST(WorkFolderLinks, AFolderSwappedForALinkDuringAnInstallIsNeverFollowed)
{
    testing::TempDir scratch;
    Site site(scratch.path());
    ASSERT_TRUE(site.ready());
    site.hold_download(scratch.path());
    for (const Swap& swap : SWAPS) {
        Library library;
        const fs::path work = swap.side == Side::Community ? library.work() : library.store_work();
        const fs::path link = work / swap.folder;
        SCOPED_TRACE(std::string("link at ") + link.lexically_relative(library.dir.path()).string()
            + (swap.with_storage ? ", with a storage folder" : ""));
        library.plain("A");
        const fs::path precious = library.dir / "Documents";
        fill_precious(precious);
        testing::write_text(precious / "9_0/notes.txt", "notes");
        testing::write_text(precious / "9_0.download", "my download");
        const auto before = testing::snapshot_tree(precious);
        const fs::path download = (swap.with_storage ? library.store_work() : library.work()) / "downloads/9_0.download";

        std::atomic<bool> cancel { false };
        install::ProgressFn quiet = [](const install::InstallProgress&) {};
        auto running = std::async(std::launch::async, [&] { return install::run_install_job(site.job(library, swap.with_storage), cancel, quiet); });
        testing::StallsReleased released { site.standin(), cancel };
        ASSERT_TRUE(testing::wait_until("the site to hold the download",
            [&] { return site.standin().stalls_under_way() > 0 && fs::exists(download); }));
        fs::remove_all(link);
        fs::create_directory_symlink(precious, link);
        site.standin().release_stalls();
        const auto result = running.get();

        if (result) {
            ADD_FAILURE() << "succeeded through the link";
        } else {
            EXPECT_NE(result.error().text.find(link.string() + " must be a folder of Skyloft Manager's own, but it is a link"),
                std::string::npos)
                << result.error().text;
        }
        EXPECT_EQ(testing::snapshot_tree(precious), before);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(library.whole(library.community / "A"));
    }
}

// The same refusal for a file in a work folder's place, on either side.
TEST(WorkFolderLinks, AFileInAWorkFolderPlaceIsRefused)
{
    const std::string refusal = " must be a folder of Skyloft Manager's own, but it is not a folder";
    {
        Library library;
        library.parked("A");
        fs::remove_all(library.disabled());
        testing::write_text(library.disabled(), "not a folder");
        auto scanned = layout::scan_folders(library.folders);
        ASSERT_FALSE(scanned);
        EXPECT_EQ(scanned.error().text, library.disabled().string() + refusal);
        EXPECT_EQ(testing::read_text(library.disabled()), "not a folder");
    }
    {
        Library library;
        library.plain("A");
        testing::write_text(library.store_work(), "not a folder");
        auto moved = move_folder_to_library(library.folders, "A", nullptr);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().text, "\"A\" could not be moved: " + library.store_work().string() + refusal);
        EXPECT_TRUE(library.whole(library.community / "A"));
        EXPECT_EQ(testing::read_text(library.store_work()), "not a folder");
    }
}

}  // namespace
}  // namespace skyloft::manage
