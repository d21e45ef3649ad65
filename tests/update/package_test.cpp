// The release folder and archive made by scripts/package from the built program, and the
// per-user install from that archive in a private home. No display is needed.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "main/update/manifest.h"
#include "main/update/program_folder.h"
#include "main/update/self_updater.h"
#include "main/update/user_install.h"
#include "support/temp_dir.h"
#include "update_keys.h"

namespace skyloft::update {
namespace {

using testing::read_text;
using testing::TempDir;
namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Standard output of a shell command and its exit code.
std::pair<std::string, int> capture(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return { "", -1 };
    char buffer[4096];
    while (std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, read);
    const int status = ::pclose(pipe);
    return { output, WIFEXITED(status) ? WEXITSTATUS(status) : -1 };
}

std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto name = fs::relative(it->path(), root).string();
        if (it->is_symlink())
            tree[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            tree[name] = read_text(it->path());
        else
            tree[name] = "<folder>";
    }
    return tree;
}

// Width and height from a PNG's header chunk; none when it is no PNG.
std::optional<std::pair<int, int>> png_size(const fs::path& file)
{
    const std::string data = read_text(file);
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto number = [&data](std::size_t at) {
        int value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value = value * 256 + static_cast<unsigned char>(data[at + i]);
        return value;
    };
    return std::pair { number(16), number(20) };
}

// Made once: packing strips and compresses the whole program.
struct Package {
    Package()
    {
        version = capture(quoted(PROGRAM) + " --version").first;
        version = version.substr(version.rfind(' ') + 1);
        while (!version.empty() && version.back() == '\n')
            version.pop_back();
        const std::string name = "skyloft-manager-" + version + "-" + current_platform_key();
        folder = dir / "out" / name;
        archive = dir / "out" / (name + ".tar.gz");
        std::tie(log, status) = capture(quoted(fs::path(REPO_DIR) / "scripts" / "package") + " --program " + quoted(PROGRAM) + " --licenses "
            + quoted(LICENSES) + " --secret-key " + quoted(keys().good.secret_file) + " --output " + quoted(dir / "out")
            + " --url https://updates.skyloft.example/" + name + ".tar.gz 2>&1");
    }

    TempDir dir;
    std::string version;
    fs::path folder;
    fs::path archive;
    std::string log;
    int status = -1;
};

const Package& package()
{
    static const Package made;
    return made;
}

TEST(Package, TheFolderHoldsTheProgramItsIconsLicencesAndMarker)
{
    const Package& p = package();
    ASSERT_EQ(p.status, 0) << p.log;
    ASSERT_FALSE(p.version.empty());
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(p.folder); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_directory() && it->path().filename() != "skyloft-manager.program")
            files.push_back(fs::relative(it->path(), p.folder).generic_string());
    }
    std::ranges::sort(files);
    EXPECT_EQ(read_text(p.folder / "skyloft-manager.program"), program_marker_text(p.version, files));
    EXPECT_TRUE(is_program_folder(p.folder));
    EXPECT_EQ(foreign_entry(p.folder), std::nullopt);
    EXPECT_EQ(capture(quoted(p.folder / "skyloft-manager") + " --version").first, "Skyloft Manager " + p.version + "\n");
    // The unpacker program beside it, which refuses to run without what the program hands it.
    EXPECT_EQ(capture(quoted(p.folder / "skyloft-unpack")).second, 2);

    for (int size : ICON_SIZES) {
        SCOPED_TRACE(size);
        const fs::path png = p.folder / "icons" / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / "skyloft-manager.png";
        EXPECT_EQ(png_size(png), std::pair(size, size));
    }
    EXPECT_EQ(read_text(p.folder / "icons" / "hicolor" / "scalable" / "apps" / "skyloft-manager.svg"),
        read_text(fs::path(REPO_DIR) / "assets" / "skyloft-manager.svg"));
    const std::string licences = read_text(p.folder / "licenses" / "THIRD-PARTY-LICENSES.txt");
    EXPECT_NE(licences.find("Licence: "), std::string::npos) << licences.substr(0, 400);
    EXPECT_EQ(read_text(p.folder / "licenses" / "licenses.json"), read_text(LICENSES));
}

TEST(Package, TheArchiveIsSignedAndUnpacksAsTheUpdateInstallsIt)
{
    const Package& p = package();
    ASSERT_EQ(p.status, 0) << p.log;
    const std::string signature = read_text(fs::path(p.archive.string() + ".minisig"));
    auto key = parse_public_key(read_text(keys().good.public_file));
    ASSERT_TRUE(key);
    EXPECT_TRUE(verify_file_signature(p.archive, signature, *key));

    TempDir into;
    auto unpacked = unpack_update_archive(p.archive, into.path());
    ASSERT_TRUE(unpacked) << unpacked.error().text;
    EXPECT_EQ(snapshot(into.path()), snapshot(p.folder));

    auto older = parse_version("0.0.1");
    ASSERT_TRUE(older);
    auto manifest = read_manifest(read_text(p.dir / "out" / "latest.json"), *older, current_platform_key());
    ASSERT_TRUE(manifest) << manifest.error().text;
    ASSERT_TRUE(*manifest);
    EXPECT_EQ((*manifest)->version, p.version);
    EXPECT_EQ((*manifest)->signature, signature);
    EXPECT_EQ((*manifest)->url, "https://updates.skyloft.example/" + p.archive.filename().string());
}

// The first handler mimeapps.list names for `mime_type` in its [Default Applications] group:
// what the desktop opens such links with. Empty when it names none.
std::string default_handler(const std::string& mimeapps, const std::string& mime_type)
{
    std::istringstream lines(mimeapps);
    std::string line;
    bool in_defaults = false;
    while (std::getline(lines, line)) {
        if (line.starts_with('[')) {
            in_defaults = line == "[Default Applications]";
        } else if (in_defaults && line.starts_with(mime_type + "=")) {
            const std::string handlers = line.substr(mime_type.size() + 1);
            return handlers.substr(0, handlers.find(';'));
        }
    }
    return "";
}

// The first executable `name` in the folders of a PATH value; empty when there is none.
fs::path find_program(const std::string& path_value, const std::string& name)
{
    std::istringstream folders(path_value);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The scheme's default handler is made two ways: through xdg-mime, as on a desktop with
// xdg-utils, and by the program writing mimeapps.list itself when xdg-mime is not there. The two
// write the line differently; both must mean the same to the desktop and both must be undone.
enum class Road { XdgMime, Fallback };

void install_and_uninstall(const Package& p, Road road)
{
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home / ".local" / "bin");
    testing::write_text(home / ".local" / "bin" / "other-tool", "the user's own");
    // As the README says: the archive unpacks to a folder of its own, beside the user's files.
    fs::create_directories(dir / "Downloads");
    testing::write_text(dir / "Downloads" / "tax-return.pdf", "the user's own");
    ASSERT_EQ(std::system(("tar -xzf " + quoted(p.archive) + " -C " + quoted(dir / "Downloads")).c_str()), 0);
    std::set<std::string> unpacked;
    for (const auto& entry : fs::directory_iterator(dir / "Downloads"))
        unpacked.insert(entry.path().filename().string());
    ASSERT_EQ(unpacked, (std::set<std::string> { p.folder.filename().string(), "tax-return.pdf" }));
    fs::rename(dir / "Downloads" / p.folder.filename(), dir / "unpacked");

    // The program finds xdg-mime on PATH. On the xdg-mime road a recording stand-in runs the
    // system's own before the system's folders; on the other PATH is a private folder without it.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path xdg_mime_calls = dir / "xdg-mime.calls";
    std::string path = bin.string();
    const fs::path system_xdg_mime = find_program("/usr/bin:/bin", "xdg-mime");
    if (road == Road::XdgMime) {
        ASSERT_FALSE(system_xdg_mime.empty()) << "xdg-mime is not installed (scripts/setup installs xdg-utils)";
        testing::write_text(bin / "xdg-mime", "#!/bin/sh\necho \"$@\" >> " + quoted(xdg_mime_calls) + "\nexec " + quoted(system_xdg_mime) + " \"$@\"\n");
        ASSERT_EQ(::chmod((bin / "xdg-mime").c_str(), 0755), 0);
        path += ":/usr/bin:/bin";
    }
    ASSERT_EQ(find_program(path, "xdg-mime").empty(), road == Road::Fallback) << path;
    // A desktop session's environment reduced to the home: every place follows from it.
    const std::string env = "env -i HOME=" + quoted(home) + " PATH=" + quoted(fs::path(path)) + " ";
    auto files = [&home] {
        auto tree = snapshot(home);
        std::erase_if(tree, [](const auto& entry) { return entry.second == "<folder>"; });
        return tree;
    };
    const auto before = files();

    auto [installed, install_status] = capture(env + quoted(dir / "unpacked" / "skyloft-manager") + " --install 2>&1");
    ASSERT_EQ(install_status, 0) << installed;
    const fs::path launcher = home / ".local" / "bin" / "skyloft-manager";
    const fs::path folder = home / ".local" / "share" / "skyloft-manager" / "program";
    EXPECT_NE(installed.find("is installed in " + folder.string()), std::string::npos) << installed;
    // PATH does not hold the launcher's folder here.
    EXPECT_NE(installed.find("Note: " + launcher.parent_path().string() + " is not on your PATH"), std::string::npos) << installed;
    auto [on_path, on_path_status] = capture("env -i HOME=" + quoted(home) + " PATH=" + quoted(fs::path(path + ":" + launcher.parent_path().string())) + " "
        + quoted(dir / "unpacked" / "skyloft-manager") + " --install 2>&1");
    ASSERT_EQ(on_path_status, 0) << on_path;
    EXPECT_EQ(on_path.find("PATH"), std::string::npos) << on_path;
    EXPECT_EQ(fs::read_symlink(launcher), folder / "skyloft-manager");
    EXPECT_EQ(snapshot(folder), snapshot(p.folder));
    EXPECT_EQ(png_size(home / ".local/share/icons/hicolor/256x256/apps/skyloft-manager.png"), std::pair(256, 256));
    EXPECT_TRUE(fs::is_regular_file(home / ".local/share/icons/hicolor/scalable/apps/skyloft-manager.svg"));
    const std::string entry = read_text(home / ".local/share/applications/skyloft-manager.desktop");
    EXPECT_NE(entry.find("\nExec=\"" + launcher.string() + "\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=skyloft-manager\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/skyloft-manager;\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("NoDisplay"), std::string::npos) << entry;
    EXPECT_EQ(capture(env + quoted(launcher) + " --version").first, "Skyloft Manager " + p.version + "\n");

    // The entry is the scheme's default handler, as the desktop reads it.
    const std::string mimeapps = read_text(home / ".config" / "mimeapps.list");
    EXPECT_EQ(default_handler(mimeapps, "x-scheme-handler/skyloft-manager"), "skyloft-manager.desktop") << mimeapps;
    if (road == Road::XdgMime) {
        // Made default by xdg-mime, once: the second install found it in place.
        EXPECT_EQ(read_text(xdg_mime_calls), "default skyloft-manager.desktop x-scheme-handler/skyloft-manager\n");
        EXPECT_EQ(capture(env + quoted(system_xdg_mime) + " query default x-scheme-handler/skyloft-manager").first, "skyloft-manager.desktop\n");
    } else {
        EXPECT_FALSE(fs::exists(xdg_mime_calls));
    }

    // What the README says stays: the settings, the log and the add-on records.
    const fs::path webview = home / ".local" / "state" / "skyloft.manager" / "webview";
    testing::write_text(webview / "data" / "storage", "the window's web storage");
    const std::map<std::string, std::string> kept {
        { ".config/skyloft.manager/state.json", "{}" },
        { ".local/state/skyloft.manager/logs/manager.log", "started\n" },
    };
    for (const auto& [name, content] : kept)
        testing::write_text(home / name, content);
    auto [removed, uninstall_status] = capture(env + quoted(launcher) + " --uninstall 2>&1");
    ASSERT_EQ(uninstall_status, 0) << removed;
    EXPECT_NE(removed.find("Your settings, log and add-on records are kept."), std::string::npos) << removed;
    EXPECT_FALSE(fs::exists(home / ".local" / "share" / "skyloft-manager"));
    EXPECT_FALSE(fs::exists(webview));
    // mimeapps.list held only the program's line: it goes with it.
    auto expected = before;
    expected.insert(kept.begin(), kept.end());
    EXPECT_EQ(files(), expected);
}

TEST(Package, InstallAndUninstallFromTheArchiveInAPrivateHome)
{
    const Package& p = package();
    ASSERT_EQ(p.status, 0) << p.log;
    const std::pair<Road, const char*> roads[] = {
        { Road::XdgMime, "with xdg-mime, as on a desktop" },
        { Road::Fallback, "without xdg-mime: the program writes mimeapps.list" },
    };
    for (const auto& [road, name] : roads) {
        SCOPED_TRACE(name);
        install_and_uninstall(p, road);
    }
}

}  // namespace
}  // namespace skyloft::update
