#pragma once

// Where the simulators keep their add-ons, and whether one is running.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/file_system.h"

namespace skyloft::manage {

struct SimInstall {
    std::string sim;             // "msfs2020" or "msfs2024"
    std::string store;           // "Microsoft Store" or "Steam"
    std::string community_path;  // the packages root joined with "Community"
    std::string config_path;     // the "UserCfg.opt" that named it
    bool exists = false;         // community_path is a directory

    bool operator==(const SimInstall&) const = default;
};

// {sim, store, communityPath, configPath, exists} in this order.
[[nodiscard]] json::Value to_json(const SimInstall& install);

// Where detection looks. LOCALAPPDATA and APPDATA are used when set. Without APPDATA the Steam
// editions are looked for in their Proton prefixes (steamapps/compatdata/<app id>/pfx) in each
// Steam root and the libraries its steamapps/libraryfolders.vdf lists; a packages root written
// as a Windows path there ("D:\...") is read through the prefix's dosdevices/d: link. Where
// several prefixes of an edition name a packages root (a stale one under ~/.local/share/Steam,
// the one in use under ~/.steam/steam), the first whose Community folder exists is taken, else
// the first found.
struct SimSearchPlaces {
    std::optional<std::filesystem::path> local_app_data;
    std::optional<std::filesystem::path> roaming_app_data;
    std::vector<std::filesystem::path> steam_roots;

    // From LOCALAPPDATA, APPDATA and HOME (~/.local/share/Steam, ~/.steam/steam).
    [[nodiscard]] static SimSearchPlaces from_environment();
};

// The packages root named by the first "InstalledPackagesPath" line with a value (UTF-8 read
// tolerantly, CR before LF dropped, white space and byte-order marks trimmed, quotes stripped).
[[nodiscard]] std::optional<std::string> installed_packages_path(std::string_view user_cfg);

// The library folders a Steam "libraryfolders.vdf" lists, in file order.
[[nodiscard]] std::vector<std::string> library_paths_in_vdf(std::string_view vdf);

// One record per edition whose "UserCfg.opt" names a packages root, in the order msfs2024
// Microsoft Store, msfs2024 Steam, msfs2020 Microsoft Store, msfs2020 Steam. Never fails.
[[nodiscard]] std::vector<SimInstall> detect_sim_installs(const SimSearchPlaces& places = SimSearchPlaces::from_environment(),
    platform::FileSystem& fs = platform::local_file_system());

// The simulator id for an executable name ("FlightSimulator2024.exe" -> "msfs2024"), comparing
// after ASCII lower-casing; none for any other name.
[[nodiscard]] std::optional<std::string> sim_for_executable(std::string_view executable);
// The ids of the simulators among the given executable names, each once, in their order.
[[nodiscard]] std::vector<std::string> sims_among(const std::vector<std::string>& executables);
// The simulators running now. Never fails.
[[nodiscard]] std::vector<std::string> find_running_sims();

}  // namespace skyloft::manage
