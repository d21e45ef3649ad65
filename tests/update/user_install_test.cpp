/*
 * Tests the per-user install, deep-link registration and uninstall against a temporary home. SetUp
 * points HOME into a TempDir and clears the XDG overrides, so every place is derived from HOME. It
 * also lays out a release-like program folder and plants unrelated user files that must survive.
 * Each test calls install_for_user, deep_link_handler_for or uninstall_for_user with the
 * UserPlaces computed once in SetUp, then compares whole trees from snapshot_entries. ScopedEnv
 * holds the environment changes for the length of each test.
 */
#include "main/update/user_install.h"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "main/update/program_folder.h"
#include "support/fake_file_system.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace skyloft::update {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::snapshot_entries;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// Only the files and links: the install leaves empty folders of the icon theme behind.
std::map<std::string, std::string> files_of(const fs::path& root)
{
    // Entries whose value is "<folder>" are directories; dropping them lets two trees compare
    // equal even when only empty folders differ.
    auto tree = snapshot_entries(root);
    std::erase_if(tree, [](const auto& entry) { return entry.second == "<folder>"; });
    return tree;
}

// A private home, and a program folder as a release archive unpacks to.
class UserInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        // user_places() at the end of SetUp reads this environment, so the variables are set
        // first. With the XDG variables cleared, the places fall under HOME/.local and
        // HOME/.config, as the first test asserts.
        m_env.set("HOME", home().string());
        m_env.clear("XDG_DATA_HOME");
        m_env.clear("XDG_CONFIG_HOME");
        m_env.clear("XDG_STATE_HOME");
        fs::create_directories(m_dir / "bin");
        m_env.set("PATH", (m_dir / "bin").string());  // no xdg-mime: the entry is made default in mimeapps.list
        make_program_folder(source(), "0.1.7");
        // These are the user's own files, placed in the same folders the install writes to; they
        // are part of `before` in the first test, so uninstall must leave them unchanged.
        write_text(home() / ".local" / "bin" / "other-tool", "the user's own tool");
        write_text(home() / ".local" / "share" / "applications" / "other.desktop", "[Desktop Entry]\n");
        // value() throws if no places could be worked out, which fails the test before its body
        // runs.
        m_places = user_places().value();
    }

    // Builds a folder the install accepts: an executable script that prints the version, the
    // marker from program_marker_text, the licences and every icon in icon_files(). Tests call it
    // again to make a second, newer version.
    static void make_program_folder(const fs::path& folder, const std::string& version)
    {
        write_text(folder / "skyloft-manager", "#!/bin/sh\necho " + version + "\n");
        // ASSERT inside a void helper only returns from the helper, and the caller carries on.
        ASSERT_EQ(::chmod((folder / "skyloft-manager").c_str(), 0755), 0);
        write_text(folder / "skyloft-manager.program", program_marker_text(version));
        write_text(folder / "licenses" / "THIRD-PARTY-LICENSES.txt", "licences");
        for (const auto& icon : icon_files())
            write_text(folder / "icons" / "hicolor" / icon, "icon " + icon.string());
    }

    fs::path home() const { return m_dir / "home"; }
    // Named like an unpacked release under Downloads; it lies outside home, so it survives when a
    // case removes home.
    fs::path source() const { return m_dir / "Downloads" / "skyloft-manager-0.1.7"; }

    TempDir m_dir;
    ScopedEnv m_env;
    // Filled at the end of SetUp and passed to every install, handler and uninstall call in the
    // test.
    UserPlaces m_places;
};

// Install, reinstall and uninstall run as one sequence, because each step starts from the state
// the previous one left.
TEST_F(UserInstall, InstallPutsEveryPartInPlaceAndUninstallRemovesExactlyThose)
{
    EXPECT_EQ(m_places.program_folder, home() / ".local/share/skyloft-manager/program");
    EXPECT_EQ(m_places.launcher, home() / ".local/bin/skyloft-manager");
    // Taken before installing. After uninstall, home must match this set plus the user's kept
    // files.
    const auto before = files_of(home());

    auto installed = install_for_user(source(), m_places);
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(installed->version, "0.1.7");
    // The installed folder must be an exact copy of the source, entry by entry.
    EXPECT_EQ(snapshot_entries(m_places.program_folder), snapshot_entries(source()));
    // The launcher is a symlink into the program folder rather than a copy, so it follows whatever
    // folder is installed there.
    EXPECT_EQ(fs::read_symlink(m_places.launcher), m_places.program_folder / "skyloft-manager");
    for (const auto& icon : icon_files())
        EXPECT_EQ(read_text(m_places.icon_theme / icon), "icon " + icon.string());
    // Exec quotes the launcher path and passes %u, so a clicked link reaches the program as its
    // argument.
    EXPECT_EQ(read_text(m_places.desktop_entry),
        "[Desktop Entry]\nType=Application\nName=Skyloft Manager\nExec=\"" + m_places.launcher.string()
            + "\" %u\nTerminal=false\nIcon=skyloft-manager\nCategories=Utility;\nMimeType=x-scheme-handler/skyloft-manager;\n");
    // With no xdg-mime on PATH, the default handler is recorded as a line in
    // ~/.config/mimeapps.list. Only that line's presence is checked.
    EXPECT_NE(read_text(home() / ".config" / "mimeapps.list").find("x-scheme-handler/skyloft-manager=skyloft-manager.desktop;"),
        std::string::npos);
    // The entries a running program writes name the launcher only for the installed copy.
    EXPECT_EQ(desktop_entry_program(m_places.program_folder / "skyloft-manager", m_places), m_places.launcher);
    // A program run from anywhere else is named by its own path, not by the launcher.
    EXPECT_EQ(desktop_entry_program(source() / "skyloft-manager", m_places), source() / "skyloft-manager");

    // A newer folder replaces the installed one; installing from the installed folder itself
    // only writes the entries again.
    make_program_folder(m_dir / "newer", "0.1.8");
    // Installs 0.1.8 over 0.1.7; the version is read back from the marker in the installed folder.
    ASSERT_TRUE(install_for_user(m_dir / "newer", m_places));
    EXPECT_EQ(program_folder_version(m_places.program_folder), "0.1.8");
    // Installs from the installed folder itself. Its contents must still equal the newer folder
    // afterwards, so the source is not lost while it is copied onto itself.
    ASSERT_TRUE(install_for_user(m_places.program_folder, m_places));
    EXPECT_EQ(snapshot_entries(m_places.program_folder), snapshot_entries(m_dir / "newer"));
    // No .program.update folder may remain beside the program folder after either install.
    EXPECT_FALSE(fs::exists(m_places.program_folder.parent_path() / ".program.update"));

    // What the program made while it ran goes as well; the settings, the log and the add-on
    // records (beside the Community folders) are the user's and stay.
    write_text(m_places.autostart_entry, "[Desktop Entry]\n");
    // The webview data lives under XDG state rather than beside the program, and uninstall must
    // still remove it.
    EXPECT_EQ(m_places.webview_folder, home() / ".local/state/skyloft.manager/webview");
    write_text(m_places.webview_folder / "data" / "localstorage" / "app_0.localstorage", "storage");
    // Settings, folder records and the log must survive uninstall, so they are added to the
    // expected tree below.
    const std::map<std::string, std::string> kept {
        { ".config/skyloft.manager/state.json", "{}" },
        { ".config/skyloft.manager/folders.json", "[]" },
        { ".local/state/skyloft.manager/logs/manager.log", "started 0.1.7\n" },
    };
    for (const auto& [name, content] : kept)
        write_text(home() / name, content);
    auto removed = uninstall_for_user(m_places);
    ASSERT_TRUE(removed) << removed.error().text;
    EXPECT_TRUE(removed->left.empty());
    // Only the number of changed entries is checked, not what they name.
    EXPECT_EQ(removed->changed.size(), 1u);
    // The whole parent of the program folder must be gone, not just the program folder inside it.
    EXPECT_FALSE(fs::exists(m_places.program_folder.parent_path()));
    EXPECT_FALSE(fs::exists(m_places.webview_folder));
    // The expected tree is the files from before the install plus the kept ones. The launcher,
    // icons, entries, mimeapps.list and webview data that were created since must all be gone.
    auto expected = before;
    expected.insert(kept.begin(), kept.end());
    EXPECT_EQ(files_of(home()), expected);
}

// A build or a copied folder started while a program is installed leaves the installed
// program's entry and default alone; the installed program, and a copy when nothing is
// installed, register themselves.
TEST_F(UserInstall, OnlyTheInstalledProgramOrACopyWithNothingInstalledHandlesLinks)
{
    // Stands for a program run from a build tree. It is written outside home, so the per-case
    // removal of home keeps it.
    const fs::path build = m_dir / "clone" / "build-run" / "skyloft-manager";
    write_text(build, "a build");
    // prepare sets up home for the case. handler is the executable the entry must name, or nullopt
    // when nothing may be registered. listing defaults to Hidden.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        fs::path running;
        std::optional<fs::path> handler;  // the entry's program; none: nothing registered
        platform::MenuListing listing = platform::MenuListing::Hidden;
    };
    const std::vector<Case> cases {
        { "nothing installed, a build", [] {}, build, build },
        { "installed, the installed program", [&] { ASSERT_TRUE(install_for_user(source(), m_places)); },
            m_places.program_folder / "skyloft-manager", m_places.launcher, platform::MenuListing::Shown },
        { "installed, a build", [&] { ASSERT_TRUE(install_for_user(source(), m_places)); }, build, std::nullopt },
        { "installed, the unpacked archive it came from", [&] { ASSERT_TRUE(install_for_user(source(), m_places)); },
            source() / "skyloft-manager", std::nullopt },
        { "a launcher whose program folder is gone, a build", [&] {
              // Leaves a launcher pointing at a program folder that is then deleted; in that state
              // a build registers itself as if nothing were installed.
              ASSERT_TRUE(install_for_user(source(), m_places));
              fs::remove_all(m_places.program_folder);
          },
            build, build },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty home. The build and the source folder live outside it.
        fs::remove_all(home());
        // An ASSERT that fails inside prepare only leaves the lambda, and the checks below still
        // run.
        c.prepare();
        const auto handler = deep_link_handler_for(c.running, m_places);
        // Presence must match first, because the checks after it dereference handler.
        ASSERT_EQ(handler.has_value(), c.handler.has_value());
        if (!handler)
            continue;
        EXPECT_EQ(handler->executable, *c.handler);
        EXPECT_EQ(handler->listing, c.listing);
        // Only a shown entry carries the icon name; a hidden entry has an empty icon.
        EXPECT_EQ(handler->icon, c.listing == platform::MenuListing::Shown ? "skyloft-manager" : "");
        EXPECT_EQ(handler->file_name, "skyloft-manager.desktop");
    }
}

// Each case plants something the program did not make where an install would write. Both install
// and uninstall must leave it in place.
TEST_F(UserInstall, WhatIsNotOursIsNeitherReplacedNorRemoved)
{
    struct Case {
        const char* name;
        // A plain function pointer works because the lambdas capture nothing; they receive the
        // places and the source folder as arguments.
        void (*prepare)(const UserPlaces& places, const fs::path& source);
        std::string error;  // after "Skyloft Manager could not be installed: "
    };
    const Case cases[] = {
        { "a launcher of someone else", [](const UserPlaces& p, const fs::path&) { write_text(p.launcher, "#!/bin/sh\n"); },
            "{launcher} is in the way and was not made by Skyloft Manager. Move it away and try again." },
        { "a link to another program", [](const UserPlaces& p, const fs::path&) {
              fs::create_directories(p.launcher.parent_path());
              // A symlink whose target is not the program folder counts as in the way, just like a
              // plain file.
              fs::create_symlink("/usr/bin/true", p.launcher);
          },
            "{launcher} is in the way and was not made by Skyloft Manager. Move it away and try again." },
        { "a folder of someone else where the program goes", [](const UserPlaces& p, const fs::path&) {
              // A non-empty folder without the marker at the program place is refused rather than
              // replaced.
              write_text(p.program_folder / "notes.txt", "mine");
          },
            "{folder} is not a Skyloft Manager program folder." },
        { "a folder without the marker", [](const UserPlaces&, const fs::path& s) { fs::remove(s / "skyloft-manager.program"); },
            "{source} is not a Skyloft Manager program folder." },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Home and the source are rebuilt for every case, because one case deletes the source's
        // marker.
        fs::remove_all(home());
        fs::remove_all(source());
        make_program_folder(source(), "0.1.7");
        entry.prepare(m_places, source());
        // The snapshot covers the whole temp dir, so a refused install must change nothing
        // anywhere, not only under home.
        const auto before = snapshot_entries(m_dir.path());
        auto installed = install_for_user(source(), m_places);
        ASSERT_FALSE(installed);
        std::string expected = entry.error;
        for (const auto& [name, value] : { std::pair { "{launcher}", m_places.launcher }, std::pair { "{folder}", m_places.program_folder },
                 std::pair { "{source}", source() } }) {
            // Replaces the first occurrence of each placeholder with this test's path, for example
            // "{launcher}" becomes HOME/.local/bin/skyloft-manager. Each template names at most
            // one placeholder.
            if (auto at = expected.find(name); at != std::string::npos)
                expected.replace(at, std::string_view(name).size(), value.string());
        }
        EXPECT_EQ(installed.error().text, "Skyloft Manager could not be installed: " + expected);
        EXPECT_EQ(snapshot_entries(m_dir.path()), before);

        // Uninstalling leaves them alone as well.
        auto removed = uninstall_for_user(m_places);
        // Uninstall must succeed even with foreign entries present. Every entry from before must
        // still exist afterwards; contents and added entries are not compared.
        ASSERT_TRUE(removed);
        const auto after = snapshot_entries(m_dir.path());
        for (const auto& [name, content] : before)
            EXPECT_TRUE(after.contains(name)) << name;
    }
}

}  // namespace
}  // namespace skyloft::update
