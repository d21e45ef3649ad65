/*
 * Tests the layout rules. resolve_folders validates the Community and storage folders. The work
 * folder can be created, taken over from the older .skyl-installer name, or placed inside
 * Community as a fallback. Links in place of a work folder are refused. Entries are classified as
 * plain folders, links into storage, external links or parked add-ons. Names match exactly first,
 * else by ASCII case, and lock keys and folder names follow fixed rules. Most tests are case
 * tables run under SCOPED_TRACE, each built in its own TempDir so the cases do not share disk
 * state.
 */
#include "layout/folders.h"
#include "layout/locks.h"
#include "layout/registry.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace skyloft::layout {
namespace {

using skyloft::testing::TempDir;
using skyloft::testing::write_text;
namespace fs = std::filesystem;

TEST(ResolveFolders, StorageFolderRule)
{
    TempDir dir;
    fs::create_directories(dir / "sim" / "Community");
    fs::create_directories(dir / "sim" / "Community2");
    write_text(dir / "file", "x");
    // This link lets the "equal through a link" case show that the outside-Community check
    // compares resolved paths rather than the spelled strings.
    fs::create_directory_symlink(dir / "sim" / "Community", dir / "community-link");
    const std::string community = (dir / "sim" / "Community").string();
    const std::string outside_community = "The storage folder must be outside the Community folder, otherwise the simulator loads every add-on in it.";
    const std::string holds_community = "The storage folder must not contain the Community folder.";
    // The Community2 sibling is accepted, so the check compares path components rather than a
    // string prefix. A path below Community is refused even when it does not exist yet. A storage
    // path under a regular file fails with the OS error text appended.
    struct Case {
        const char* name;
        std::string community;
        std::optional<std::string> library;
        std::string error;  // "" = accepted
    } cases[] = {
        { "no storage folder", community, std::nullopt, "" },
        { "blank storage folder", community, " \t ", "" },
        { "sibling with the same prefix", community, (dir / "sim" / "Community2").string(), "" },
        { "new folder elsewhere", community, "  " + (dir / "store" / "deep").string() + " ", "" },
        { "equal", community, community, outside_community },
        { "equal through a link", community, (dir / "community-link").string(), outside_community },
        { "below, not existing yet", community, (dir / "sim" / "Community" / "new" / "deeper").string(), outside_community },
        { "holds the Community folder", community, (dir / "sim").string(), holds_community },
        { "missing Community folder", (dir / "nope").string(), std::nullopt, (dir / "nope").string() + " does not exist" },
        { "Community folder is a file", (dir / "file").string(), std::nullopt, (dir / "file").string() + " does not exist" },
        { "cannot be created", community, (dir / "file" / "store").string(), (dir / "file" / "store").string() + " cannot be used: Not a directory (os error 20)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's std::string outlives the call, so viewing it without copying is enough for
        // the optional string_view parameter.
        std::optional<std::string_view> library;
        if (c.library)
            library = *c.library;
        auto folders = resolve_folders(c.community, library);
        if (!c.error.empty()) {
            ASSERT_FALSE(folders);
            EXPECT_EQ(folders.error().text, c.error);
            continue;
        }
        ASSERT_TRUE(folders) << folders.error().text;
        EXPECT_EQ(folders->community, fs::path(c.community));
        // The expected storage path is trimmed here of leading blanks and tabs and trailing
        // blanks. For " \t " that leaves nothing, so no storage folder is expected; "
        // …/store/deep " becomes the bare path.
        std::string_view trimmed = c.library ? std::string_view(*c.library) : std::string_view {};
        while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
            trimmed.remove_prefix(1);
        while (!trimmed.empty() && trimmed.back() == ' ')
            trimmed.remove_suffix(1);
        if (trimmed.empty()) {
            EXPECT_FALSE(folders->library);
        } else {
            ASSERT_TRUE(folders->library);
            EXPECT_EQ(*folders->library, fs::path(trimmed));
            // An accepted storage folder must exist afterwards, so store/deep, which did not exist
            // before, has to be created.
            EXPECT_TRUE(fs::is_directory(*folders->library));
        }
    }
    // The refused "below, not existing yet" case must not have created any of its folders before
    // being refused.
    EXPECT_FALSE(fs::exists(dir / "sim" / "Community" / "new"));
}

TEST(WorkFolder, CreatesTakesOverOrFails)
{
    // old_folder puts an installed.json in .skyl-installer, and existing_new places a directory,
    // file or dangling link at .skyl-manager beforehand. ok says whether work_folder should
    // succeed.
    struct Case {
        const char* name;
        bool old_folder;
        const char* existing_new;  // "", "dir", "file", "broken-link"
        bool ok;
        const char* result_name;
    } cases[] = {
        { "fresh", false, "", true, ".skyl-manager" },
        { "takes over the older folder", true, "", true, ".skyl-manager" },
        { "new folder already there", true, "dir", true, ".skyl-manager" },
        { "a file in the way", false, "file", false, "" },
        { "a broken link blocks the takeover", true, "broken-link", false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.old_folder)
            write_text(dir / ".skyl-installer" / "installed.json", "old");
        std::string_view existing = c.existing_new;
        if (existing == "dir")
            fs::create_directory(dir / ".skyl-manager");
        if (existing == "file")
            write_text(dir / ".skyl-manager", "x");
        if (existing == "broken-link")
            fs::create_directory_symlink(dir / "gone", dir / ".skyl-manager");
        auto work = work_folder(dir.path());
        ASSERT_EQ(work.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(*work, dir / c.result_name);
        EXPECT_TRUE(fs::is_directory(*work));
        // A takeover is expected only when the older folder exists and nothing stood at the new
        // name. For "new folder already there", old_folder is true and existing is "dir", so
        // taken_over is false: .skyl-installer must remain and the work folder must hold no
        // installed.json.
        bool taken_over = c.old_folder && existing.empty();
        EXPECT_EQ(fs::exists(dir / ".skyl-installer"), c.old_folder && !taken_over);
        EXPECT_EQ(fs::exists(*work / "installed.json"), taken_over);
    }
}

TEST(WorkFolder, CommunitySideFallsBackInsideTheCommunityFolder)
{
    TempDir dir;
    fs::create_directories(dir / "sim" / "Community");
    // The trailing separator on "Community/" must still give the Community folder's parent, sim,
    // as the place of the work folder.
    Folders folders { dir / "sim" / "Community/", std::nullopt };
    EXPECT_EQ(*community_work_folder(folders), dir / "sim" / ".skyl-manager");
    EXPECT_EQ(*disabled_folder(folders), dir / "sim" / ".skyl-manager" / "disabled");
    EXPECT_TRUE(fs::is_directory(dir / "sim" / ".skyl-manager" / "disabled"));

    TempDir other;
    fs::create_directories(other / "Community");
    // A regular file at the parent's .skyl-manager blocks the usual place, so
    // community_work_folder falls back to a folder inside Community.
    write_text(other / ".skyl-manager", "a file blocks the parent's work folder");
    Folders blocked { other / "Community", std::nullopt };
    EXPECT_EQ(*community_work_folder(blocked), other / "Community" / ".skyl-manager");
    // library_work_folder returns an optional inside its result, and without a storage folder that
    // inner optional is empty.
    EXPECT_FALSE(*library_work_folder(blocked));
    Folders with_storage { other / "Community", other / "Store" };
    EXPECT_EQ(**library_work_folder(with_storage), other / "Store" / ".skyl-manager");
}

// A link in the place of a work folder, or of the older one, is never followed: the work folder
// and the folders below it are refused, the older name is not taken over, and the Community
// side does not fall back to a work folder inside the Community folder.
TEST(WorkFolder, NeverUsesOrTakesOverALink)
{
    TempDir dir;
    write_text(dir / "Documents" / "installed.json", "precious");
    fs::create_directories(dir / "sim" / "Community");
    const std::string refusal = " must be a folder of Skyloft Manager's own, but it is a link, which is never followed";

    // With the older name being a link into Documents, work_folder makes a fresh real directory
    // and leaves the link alone, so the precious installed.json is not moved.
    fs::create_directory_symlink(dir / "Documents", dir / "sim" / ".skyl-installer");
    auto fresh = work_folder(dir / "sim");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fs::symlink_status(*fresh).type(), fs::file_type::directory);
    EXPECT_TRUE(fs::is_symlink(dir / "sim" / ".skyl-installer"));
    EXPECT_FALSE(fs::exists(*fresh / "installed.json"));

    // A link at disabled inside a real work folder is refused with its path followed by the
    // refusal text.
    fs::create_directory_symlink(dir / "Documents", *fresh / "disabled");
    auto disabled = disabled_folder(Folders { dir / "sim" / "Community", std::nullopt });
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error().text, (*fresh / "disabled").string() + refusal);

    fs::remove_all(*fresh);
    // With the work folder itself replaced by a link, the Community side refuses with
    // ErrorKind::Refused and creates nothing inside Community. Documents must still hold exactly
    // its one original file.
    fs::create_directory_symlink(dir / "Documents", *fresh);
    auto work = community_work_folder(Folders { dir / "sim" / "Community", std::nullopt });
    ASSERT_FALSE(work);
    EXPECT_EQ(work.error().kind, ErrorKind::Refused);
    EXPECT_EQ(work.error().text, fresh->string() + refusal);
    EXPECT_FALSE(fs::exists(dir / "sim" / "Community" / ".skyl-manager"));
    EXPECT_EQ(skyloft::testing::read_text(dir / "Documents" / "installed.json"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Documents"), fs::directory_iterator {}), 1);
}

// C plays the Community folder and S the storage folder, and X lies outside both. C holds a real
// folder, a link into S, a link into X and a link to the missing X/Gone. A parked add-on sits
// under the work folder's disabled folder, and S has a real Broken folder named like the dangling
// link.
class LinkTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "C");
        fs::create_directories(dir / "S" / "Stored");
        fs::create_directories(dir / "X" / "Elsewhere");
        fs::create_directories(dir / "C" / "Plain");
        fs::create_directory_symlink(dir / "S" / "Stored", dir / "C" / "Stored");
        fs::create_directory_symlink(dir / "X" / "Elsewhere", dir / "C" / "Elsewhere");
        fs::create_directory_symlink(dir / "X" / "Gone", dir / "C" / "Broken");
        fs::create_directories(dir / ".skyl-manager" / "disabled" / "Parked");
        fs::create_directories(dir / "S" / "Broken");
    }
    TempDir dir;
};

TEST_F(LinkTests, ClassifiesEveryKindOfEntry)
{
    Folders with_storage { dir / "C", dir / "S" };
    Folders without_storage { dir / "C", std::nullopt };
    // The cases show several behaviours. "stored" finds Stored ignoring case. Without a storage
    // folder, the same link counts as external and reports its target. The dangling Broken link is
    // external with no target, and addon_dir resolves it to S/Broken. PARKED is found in disabled,
    // and Nothing has no folder.
    struct Case {
        const char* name;
        bool storage;
        bool to_library;
        bool external;
        std::optional<fs::path> target;
        std::optional<fs::path> addon;
    } cases[] = {
        { "Stored", true, true, false, std::nullopt, dir / "C" / "Stored" },
        { "stored", true, true, false, std::nullopt, dir / "C" / "Stored" },
        { "Stored", false, false, true, dir / "S" / "Stored", dir / "C" / "Stored" },
        { "Elsewhere", true, false, true, dir / "X" / "Elsewhere", dir / "C" / "Elsewhere" },
        { "Broken", true, false, true, std::nullopt, dir / "S" / "Broken" },
        { "Plain", true, false, false, std::nullopt, dir / "C" / "Plain" },
        { "PARKED", true, false, false, std::nullopt, dir / ".skyl-manager" / "disabled" / "Parked" },
        { "Nothing", true, false, false, std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.storage ? " with storage" : " without storage"));
        const Folders& folders = c.storage ? with_storage : without_storage;
        EXPECT_EQ(links_to_library(folders, c.name), c.to_library);
        EXPECT_EQ(is_external_link(folders, c.name), c.external);
        EXPECT_EQ(external_link_target(folders, c.name), c.target);
        EXPECT_EQ(addon_dir(folders, c.name), c.addon);
    }
    // A dangling link still counts as an entry but not as a directory, so these checks look at the
    // link itself, not its target.
    EXPECT_TRUE(entry_exists(dir / "C" / "Broken"));
    EXPECT_FALSE(layout::is_directory(dir / "C" / "Broken"));
    // find_entry_name returns the spelling on disk, and a longer name does not match by prefix.
    EXPECT_EQ(find_entry_name(dir / "C", "PLAIN"), "Plain");
    EXPECT_EQ(find_entry_name(dir / "C", "Plainer"), std::nullopt);
}

// The one rule of every name lookup: the folder of exactly the name; else the one folder of that
// name ignoring ASCII case; else none (several such folders, none exact, or none at all).
TEST(FolderNames, ANameMeansTheFolderOfExactlyItsNameElseTheOneOfAnotherSpelling)
{
    // find returns the stored spelling or null. For { "Alpha", "ALPHA" } and "alpha", there is no
    // exact match and two case-insensitive ones, so none is meant. Still, has_twin is true because
    // another folder shares the name ignoring case.
    struct Case {
        std::vector<std::string> folders;
        const char* name;
        const char* meant;  // nullptr for none
        bool twin;          // a folder other than `name` has its name ignoring case
    } cases[] = {
        { { "alpha" }, "alpha", "alpha", false },
        { { "Alpha" }, "ALPHA", "Alpha", true },
        { { "Alpha", "alpha" }, "alpha", "alpha", true },
        { { "Alpha", "alpha" }, "Alpha", "Alpha", true },
        { { "Alpha", "ALPHA" }, "alpha", nullptr, true },
        { { "Alpha", "beta" }, "gamma", nullptr, false },
        { { "\xC3\x89t\xC3\xA9" }, "\xC3\xA9t\xC3\xA9", nullptr, false },  // only A-Z fold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " among " + std::to_string(c.folders.size()));
        FolderNames names;
        for (const std::string& folder : c.folders)
            names.add(folder);
        const std::string* meant = names.find(c.name);
        EXPECT_EQ(meant ? *meant : std::string("(none)"), c.meant ? c.meant : "(none)");
        EXPECT_EQ(names.has_twin(c.name), c.twin);
    }
}

// Every place an add-on can live counts for the rule: a switched-off external add-on, known only
// by its link in the records, is a folder of its own name too.
TEST(FolderNames, ALinkOfTheRecordsIsAPlaceLikeTheFolders)
{
    TempDir dir;
    const Folders folders { dir / "sim" / "Community", dir / "Store" };
    fs::create_directories(folders.community / "ALPHA");
    fs::create_directories(*folders.library / "Beta");
    write_text(dir / "elsewhere" / "alpha" / "manifest.json", "{}");
    write_text(dir / "elsewhere" / "gamma" / "manifest.json", "{}");
    Registry registry;
    // gamma exists only as a records link, and alpha as a link that twins the ALPHA folder in
    // Community.
    registry.links["alpha"] = (dir / "elsewhere" / "alpha").string();
    registry.links["gamma"] = (dir / "elsewhere" / "gamma").string();
    // addon_name_on_disk receives only the folders, so the records must be saved for it to see the
    // gamma link.
    ASSERT_TRUE(save_registry(registry, folders));

    const FolderNames names = addon_folder_names(folders, registry);
    EXPECT_TRUE(names.has_twin("ALPHA"));
    EXPECT_TRUE(names.means("alpha", "alpha"));
    EXPECT_TRUE(names.means("BETA", "Beta"));
    // A name of another spelling finds the switched-off external add-on as it finds a folder.
    EXPECT_EQ(addon_name_on_disk(folders, "GAMMA"), "gamma");
    EXPECT_EQ(addon_name_on_disk(folders, "alpha"), "alpha");
    // "Alpha" matches neither spelling exactly and both ignoring case, so the error lists the two
    // names found.
    EXPECT_EQ(addon_name_on_disk(folders, "Alpha").error().text,
        "\"Alpha\" matches several folders that differ only in case (\"ALPHA\", \"alpha\"); name the one you mean exactly.");
}

// Lock files are shared by every process and every build of the program: the key of a long
// name must keep its exact form (first 100 bytes, "~", FNV-1a of the whole in 16 digits).
TEST(AddonLockKey, LowerCaseAndLongNamesHashed)
{
    EXPECT_EQ(addon_lock_key("My-Addon"), "my-addon");
    // The name is 4 + 250 = 254 bytes. The key keeps the first 100 lowercased, "pkg-" plus 96 x,
    // then "~" and the 16 hash digits.
    const std::string long_name = "PKG-" + std::string(250, 'X');
    EXPECT_EQ(addon_lock_key(long_name), "pkg-" + std::string(96, 'x') + "~d7eae395b8dd0114");
}

TEST(FolderNames, Rule)
{
    // The embedded NUL case needs an explicit length of 3, since a bare literal would end the view
    // at the NUL. The accepted cases show that "...", trailing dots, trailing blanks and CON all
    // pass.
    struct Case {
        std::string_view name;
        bool valid;
    } cases[] = {
        { "", false }, { ".", false }, { "..", false }, { "a|b", false }, { "a:b", false }, { "a\tb", false },
        { "a/b", false }, { "a\\b", false }, { "a\"b", false }, { "a*b", false }, { "a<b", false }, { "a>b", false }, { "a?b", false },
        { "a\x7f", false }, { "a\xc2\x85", false }, { std::string_view("a\0b", 3), false },
        { "...", true }, { "name.", true }, { "with blanks ", true }, { "CON", true }, { "caf\xc3\xa9", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(valid_folder_name(c.name), c.valid);
    }
}

}  // namespace
}  // namespace skyloft::layout
