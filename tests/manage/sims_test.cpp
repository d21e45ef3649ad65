/*
 * Tests how simulator installs are found: reading the packages path from a config text, finding
 * each edition's config under local and roaming app-data folders and under Steam roots' Proton
 * prefixes, reading Steam's library list, and matching running executables to editions.
 * detect_sim_installs takes a SimSearchPlaces of local folder, roaming folder and Steam roots, and
 * returns SimInstall records in a fixed edition order. Each record's community path is the
 * packages path with "Community" appended, and each carries the config path and whether that
 * Community folder exists. Every test builds its fake tree inside a TempDir.
 */
#include "manage/sims.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/temp_dir.h"

namespace skyloft::manage {
namespace {

using skyloft::testing::TempDir;
using skyloft::testing::write_text;
namespace fs = std::filesystem;

// Taken together, the cases pin these rules. The key must match in exact case, and the value may
// follow it with no blank. A leading byte-order mark, indentation and CR are ignored. Quotes are
// stripped, and an empty quoted value counts as none. Invalid bytes become U+FFFD. The first line
// that has a value wins, and a bare key line does not stop the search.
TEST(UserCfg, InstalledPackagesPathLine)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> value;
    } cases[] = {
        { "byte-order mark and quoted path with a blank", "\xEF\xBB\xBFInstalledPackagesPath \"D:\\My Sims\\Packages\"\n", "D:\\My Sims\\Packages" },
        { "CRLF and blanks around the quotes", "Other 1\r\nInstalledPackagesPath   \"E:\\P Q\"  \r\nLast 2\r\n", "E:\\P Q" },
        { "empty key line first", "InstalledPackagesPath\nInstalledPackagesPath \"/x\"\n", "/x" },
        { "only quotes", "InstalledPackagesPath \"\"\n", std::nullopt },
        { "other letter case", "installedpackagespath \"/x\"\n", std::nullopt },
        { "no blank after the key", "InstalledPackagesPathC:\\P", "C:\\P" },
        { "last line without line feed", "a\nInstalledPackagesPath /y", "/y" },
        { "indented", "  \tInstalledPackagesPath /z\n", "/z" },
        { "invalid UTF-8 replaced", "InstalledPackagesPath /a\xff\n", "/a\xEF\xBF\xBD" },
        { "first value wins", "InstalledPackagesPath /1\nInstalledPackagesPath /2\n", "/1" },
        { "nothing", "", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(installed_packages_path(c.text), c.value);
    }
}

// One config is laid out for each edition, two under the local package caches and two under
// roaming. The roaming 2020 one holds no key, so three installs come back, ordered 2024 local,
// 2024 Steam, 2020.
TEST(DetectSims, AllFourEditionsInTableOrder)
{
    TempDir dir;
    const fs::path local = dir / "Local";
    const fs::path roaming = dir / "Roaming";
    write_text(local / "Packages" / "Microsoft.Limitless_8wekyb3d8bbwe" / "LocalCache" / "UserCfg.opt",
        "\xEF\xBB\xBFInstalledPackagesPath \"" + (dir / "ms 2024").string() + "\"\r\n");
    write_text(roaming / "Microsoft Flight Simulator 2024" / "UserCfg.opt", "InstalledPackagesPath " + (dir / "steam2024").string() + "\n");
    write_text(local / "Packages" / "Microsoft.FlightSimulator_8wekyb3d8bbwe" / "LocalCache" / "UserCfg.opt",
        "InstalledPackagesPath \"" + (dir / "ms2020").string() + "\"");
    write_text(roaming / "Microsoft Flight Simulator" / "UserCfg.opt", "nothing here\n");
    // Only the first edition's Community folder is created, so it alone reports exists; the others
    // are still listed with exists false.
    fs::create_directories(dir / "ms 2024" / "Community");

    SimSearchPlaces places { local, roaming, {} };
    auto installs = detect_sim_installs(places);
    ASSERT_EQ(installs.size(), 3u);
    EXPECT_EQ(installs[0], (SimInstall { "msfs2024", "Microsoft Store", (dir / "ms 2024" / "Community").string(),
                               (local / "Packages" / "Microsoft.Limitless_8wekyb3d8bbwe" / "LocalCache" / "UserCfg.opt").string(), true }));
    EXPECT_EQ(installs[1].store, "Steam");
    EXPECT_EQ(installs[1].community_path, (dir / "steam2024" / "Community").string());
    EXPECT_FALSE(installs[1].exists);
    EXPECT_EQ(installs[2].sim, "msfs2020");
    // The JSON text is compared whole, so key names, key order and the compact form are all fixed
    // by this line.
    EXPECT_EQ(json::to_compact(to_json(installs[1])),
        R"({"sim":"msfs2024","store":"Steam","communityPath":")" + (dir / "steam2024" / "Community").string() + R"(","configPath":")"
            + (roaming / "Microsoft Flight Simulator 2024" / "UserCfg.opt").string() + R"(","exists":false})");

    // An empty SimSearchPlaces yields no installs.
    EXPECT_TRUE(detect_sim_installs(SimSearchPlaces {}).empty());
}

// A "UserCfg.opt" that is a pipe, a link to /dev/zero or a file far too large skips its edition
// without waiting or filling memory; the others are still found.
TEST(DetectSims, ConfigFilesOfAnyKindAreNeitherWaitedForNorReadWhole)
{
    TempDir dir;
    const fs::path local = dir / "Local";
    const fs::path roaming = dir / "Roaming";
    const fs::path pipe = local / "Packages" / "Microsoft.Limitless_8wekyb3d8bbwe" / "LocalCache" / "UserCfg.opt";
    fs::create_directories(pipe.parent_path());
    // Opening this pipe for reading would block while no writer exists; the test returning at all
    // shows detection does not wait on it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path zero = roaming / "Microsoft Flight Simulator 2024" / "UserCfg.opt";
    fs::create_directories(zero.parent_path());
    fs::create_symlink("/dev/zero", zero);
    const fs::path huge = local / "Packages" / "Microsoft.FlightSimulator_8wekyb3d8bbwe" / "LocalCache" / "UserCfg.opt";
    write_text(huge, "InstalledPackagesPath /huge\n");
    // The file grows to 3,000,000,000 bytes with a valid key line at its start, yet its edition is
    // still skipped, so its size alone rules it out.
    fs::resize_file(huge, 3'000'000'000);
    write_text(roaming / "Microsoft Flight Simulator" / "UserCfg.opt", "InstalledPackagesPath " + (dir / "steam2020").string() + "\n");

    auto installs = detect_sim_installs(SimSearchPlaces { local, roaming, {} });
    // Only the roaming 2020 config is an ordinary file, so it is the one install left.
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].community_path, (dir / "steam2020" / "Community").string());
}

TEST(DetectSims, ProtonPrefixWhenAppDataIsNotSet)
{
    TempDir dir;
    const fs::path steam = dir / "Steam";
    // The 2020 edition is installed in a second library that the root's list names.
    const fs::path library = dir / "Games Library";
    // The list names the root itself and a second library, and the 2020 prefix lies only under the
    // second, so detection must follow the list to find it.
    write_text(steam / "steamapps" / "libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() + "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\""
            + library.string() + "\"\n\t}\n}\n");
    const fs::path prefix2020 = library / "steamapps" / "compatdata" / "1250410" / "pfx";
    const fs::path prefix2024 = steam / "steamapps" / "compatdata" / "2537590" / "pfx";
    const fs::path roaming = fs::path("drive_c") / "users" / "steamuser" / "AppData" / "Roaming";
    // 2020: a Windows path behind the prefix's D: drive link.
    fs::create_directories(dir / "games" / "MSFS Packages" / "Community");
    fs::create_directories(prefix2020 / "dosdevices");
    // The prefix's d: drive link points at dir/games, so the config's D:\MSFS Packages must
    // resolve to dir/games/MSFS Packages.
    fs::create_directory_symlink(dir / "games", prefix2020 / "dosdevices" / "d:");
    write_text(prefix2020 / roaming / "Microsoft Flight Simulator" / "UserCfg.opt", "InstalledPackagesPath \"D:\\MSFS Packages\"\r\n");
    // 2024: a C: path through the usual relative link to drive_c.
    fs::create_directories(prefix2024 / "drive_c" / "Packages" / "Community");
    fs::create_directories(prefix2024 / "dosdevices");
    // The link target is relative, so it is resolved against the dosdevices folder and lands on
    // the prefix's own drive_c.
    fs::create_directory_symlink("../drive_c", prefix2024 / "dosdevices" / "c:");
    write_text(prefix2024 / roaming / "Microsoft Flight Simulator 2024" / "UserCfg.opt", "InstalledPackagesPath C:\\Packages\n");

    // Local and roaming are unset, so only the Steam roots are searched. The first root does not
    // exist and is passed over without failing the search.
    SimSearchPlaces places { std::nullopt, std::nullopt, { dir / "missing-root", steam } };
    auto installs = detect_sim_installs(places);
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_EQ(installs[0].sim, "msfs2024");
    EXPECT_EQ(installs[0].store, "Steam");
    // The expected path goes through the canonical drive_c, because the relative c: link is
    // resolved to a real path.
    EXPECT_EQ(installs[0].community_path, (fs::canonical(prefix2024 / "drive_c") / "Packages" / "Community").string());
    EXPECT_TRUE(installs[0].exists);
    EXPECT_EQ(installs[1].sim, "msfs2020");
    EXPECT_EQ(installs[1].community_path, (dir / "games" / "MSFS Packages" / "Community").string());
    // The config path is reported as it lies inside the prefix, not as it would be reached through
    // a drive link.
    EXPECT_EQ(installs[1].config_path, (prefix2020 / roaming / "Microsoft Flight Simulator" / "UserCfg.opt").string());
    EXPECT_TRUE(installs[1].exists);
}

// Two Steam folders each with a prefix of the 2024 edition (a stale one under the first, say
// ~/.local/share/Steam, naming a packages root that is gone): the first whose Community folder
// exists is taken, and the first found when none does.
TEST(DetectSims, APrefixWhoseCommunityFolderExistsIsPreferred)
{
    struct Case {
        const char* name;
        bool first_exists;
        bool second_exists;
        int expected;  // which root's prefix is taken
    };
    constexpr Case cases[] = {
        { "the first is stale", false, true, 1 },
        { "both exist", true, true, 0 },
        { "neither exists", false, false, 0 },
        { "only the first exists", true, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path roots[] = { dir / "local-share-Steam", dir / "dot-steam" };
        const fs::path roaming = fs::path("drive_c") / "users" / "steamuser" / "AppData" / "Roaming";
        // Each root gets an edition-2024 prefix whose config names its own packages folder, and
        // the case flags decide which of these get a Community folder.
        for (int i = 0; i < 2; ++i) {
            const fs::path packages = dir / ("packages" + std::to_string(i));
            write_text(roots[i] / "steamapps" / "compatdata" / "2537590" / "pfx" / roaming / "Microsoft Flight Simulator 2024" / "UserCfg.opt",
                "InstalledPackagesPath " + packages.string() + "\n");
            if (i == 0 ? c.first_exists : c.second_exists)
                fs::create_directories(packages / "Community");
        }

        auto installs = detect_sim_installs(SimSearchPlaces { std::nullopt, std::nullopt, { roots[0], roots[1] } });
        ASSERT_EQ(installs.size(), 1u);
        EXPECT_EQ(installs[0].community_path, (dir / ("packages" + std::to_string(c.expected)) / "Community").string());
        EXPECT_EQ(installs[0].config_path,
            (roots[c.expected] / "steamapps" / "compatdata" / "2537590" / "pfx" / roaming / "Microsoft Flight Simulator 2024" / "UserCfg.opt").string());
        // exists is true whenever either Community folder exists, because an existing one is then
        // the one chosen. For example, in "the first is stale" the second root is taken and exists
        // is true.
        EXPECT_EQ(installs[0].exists, c.first_exists || c.second_exists);
    }
}

// library_paths_in_vdf collects the quoted values of keys named exactly "path". Doubled
// back-slashes collapse to one and CRLF lines are accepted. Unquoted or empty values, and keys
// that only begin with "path", are skipped.
TEST(DetectSims, SteamLibraryList)
{
    struct Case {
        const char* name;
        std::string vdf;
        std::vector<std::string> paths;
    } cases[] = {
        { "two libraries", "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/u/.local/share/Steam\"\n\t\t\"label\"\t\t\"\"\n\t}\n"
                             "\t\"1\"\n\t{\r\n\t\t\"path\"\t\t\"/mnt/My Games\"\r\n\t}\n}\n",
            { "/home/u/.local/share/Steam", "/mnt/My Games" } },
        { "escaped back-slashes", "\"path\" \"D:\\\\Steam\"", { "D:\\Steam" } },
        { "unquoted or empty values", "\"path\" /x\n\"path\" \"\"\n\"pathology\" \"/y\"", {} },
        { "empty", "", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(library_paths_in_vdf(c.vdf), c.paths);
    }
}

// The cases show that names match ignoring case, that a repeated edition is listed once, and that
// a suffix, a missing ".exe" or a trailing blank stops a match.
TEST(RunningSims, ExecutableNames)
{
    struct Case {
        std::vector<std::string> executables;
        std::vector<std::string> sims;
    } cases[] = {
        { { "bash", "FLIGHTSIMULATOR2024.EXE", "flightsimulator2024.exe" }, { "msfs2024" } },
        { { "FlightSimulator.exe", "FlightSimulator2024.exe" }, { "msfs2020", "msfs2024" } },
        { { "FlightSimulator.exe.bak", "flightsimulator", "FlightSimulator2024.exe " }, {} },
        { {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executables.empty() ? "none" : c.executables.front());
        EXPECT_EQ(sims_among(c.executables), c.sims);
    }
    // No simulator runs where the tests run, so the live process scan finds none.
    EXPECT_TRUE(find_running_sims().empty());
}

}  // namespace
}  // namespace skyloft::manage
