/*
 * Finds installed and running simulators. detect_sim_installs walks a fixed table of editions and
 * reads each edition's UserCfg.opt under the matching app-data folder. When that folder is unset
 * and the edition has a Steam app id, it reads the file from the Proton prefixes in every Steam
 * library the search roots lead to instead. The packages path in that file gives the Community
 * folder; a Windows drive path inside a prefix is mapped through the prefix's drive links. Running
 * sims come from executable names matched without regard to ASCII case.
 */
#include "manage/sims.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/text.h"
#include "platform/processes.h"

namespace skyloft::manage {

namespace {

// The most of "UserCfg.opt" or "libraryfolders.vdf" that is read: a few kilobytes of settings.
constexpr std::uint64_t SIM_CONFIG_MAX_BYTES = 16 * 1024 * 1024;

enum class Base { LocalAppData, RoamingAppData };

// One place where an edition keeps UserCfg.opt: the chosen app-data base, then sub_folders joined
// in order beneath it.
struct Edition {
    const char* sim;
    const char* store;
    Base base;
    std::vector<const char*> sub_folders;
    const char* steam_app_id;  // for the Proton prefix; nullptr for store editions
};

const std::vector<Edition>& editions()
{
    // The order of this table is the order of detect_sim_installs' results.
    static const std::vector<Edition> table {
        { "msfs2024", "Microsoft Store", Base::LocalAppData, { "Packages", "Microsoft.Limitless_8wekyb3d8bbwe", "LocalCache" }, nullptr },
        { "msfs2024", "Steam", Base::RoamingAppData, { "Microsoft Flight Simulator 2024" }, "2537590" },
        { "msfs2020", "Microsoft Store", Base::LocalAppData, { "Packages", "Microsoft.FlightSimulator_8wekyb3d8bbwe", "LocalCache" }, nullptr },
        { "msfs2020", "Steam", Base::RoamingAppData, { "Microsoft Flight Simulator" }, "1250410" },
    };
    return table;
}

std::optional<std::filesystem::path> environment_path(const char* name)
{
    // An unset variable gives no path; a set but empty one gives an empty path.
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::filesystem::path(value);
}

std::string_view trim_quotes(std::string_view value)
{
    value = text::trim_white_space(value);
    // Strips every leading and trailing quote, then the white space they enclosed: ' " D:\P " '
    // gives 'D:\P'.
    while (!value.empty() && value.front() == '"')
        value.remove_prefix(1);
    while (!value.empty() && value.back() == '"')
        value.remove_suffix(1);
    return text::trim_white_space(value);
}

// A packages root written as a Windows path ("D:\Sims\Packages") inside a Proton prefix lies
// behind the prefix's drive link dosdevices/d:.
std::filesystem::path translate_windows_path(const std::filesystem::path& prefix, const std::string& value, platform::FileSystem& fs)
{
    // Anything not shaped like a drive letter, a colon and a separator, such as a Unix path, is
    // returned unchanged.
    if (value.size() < 3 || !std::isalpha(static_cast<unsigned char>(value[0])) || value[1] != ':' || (value[2] != '\\' && value[2] != '/'))
        return value;
    std::string drive { text::ascii_lower(value[0]), ':' };
    std::filesystem::path drive_link = prefix / "dosdevices" / drive;
    // The drive link is resolved to its final target when that works; otherwise the link path
    // itself is used.
    std::filesystem::path root = fs.final_path(drive_link).value_or(drive_link);
    std::string rest = value.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // For example, "D:\Sims\Packages" becomes the resolved prefix/dosdevices/d: joined with
    // "Sims/Packages".
    return root / rest;
}

std::optional<SimInstall> read_edition(const Edition& edition, const std::filesystem::path& base, const std::filesystem::path* proton_prefix, platform::FileSystem& fs)
{
    std::filesystem::path config = base;
    for (const char* sub_folder : edition.sub_folders)
        config /= sub_folder;
    config /= "UserCfg.opt";
    // A missing or unreadable file means there is no install of this edition at this base.
    auto bytes = fs.read_file(config, SIM_CONFIG_MAX_BYTES);
    if (!bytes)
        return std::nullopt;
    auto value = installed_packages_path(*bytes);
    if (!value)
        return std::nullopt;
    // Without a prefix, the value is taken as a native path.
    std::filesystem::path root = proton_prefix ? translate_windows_path(*proton_prefix, *value, fs) : std::filesystem::path(*value);
    std::filesystem::path community = root / "Community";
    auto metadata = fs.status(community);
    // An install is reported even when Community is not a directory, with exists false; both paths
    // are decoded lossily into text.
    return SimInstall { edition.sim, edition.store, text::decode_utf8_lossy(community.string()), text::decode_utf8_lossy(config.string()),
        metadata && metadata->type == platform::EntryType::Directory };
}

// Steam keeps a game's Proton prefix in the library the game is installed in; the libraries
// are the Steam root itself and those its "libraryfolders.vdf" lists ("path" lines).
std::vector<std::filesystem::path> steam_libraries(const std::vector<std::filesystem::path>& roots, platform::FileSystem& fs)
{
    std::vector<std::filesystem::path> libraries;
    auto add = [&](const std::filesystem::path& library) {
        // An exact path comparison drops repeats, so a library listed by two roots is added once;
        // each root comes before the libraries it lists.
        if (std::find(libraries.begin(), libraries.end(), library) == libraries.end())
            libraries.push_back(library);
    };
    for (const std::filesystem::path& root : roots) {
        add(root);
        auto vdf = fs.read_file(root / "steamapps" / "libraryfolders.vdf", SIM_CONFIG_MAX_BYTES);
        if (!vdf)
            continue;
        for (const std::string& path : library_paths_in_vdf(*vdf))
            add(path);
    }
    return libraries;
}

// An edition can have a prefix in several libraries: one left behind by an earlier installation
// (or another Steam folder) names a packages root that may be gone. The first prefix whose
// Community folder exists is taken, else the first found.
std::optional<SimInstall> detect_in_proton(const Edition& edition, const SimSearchPlaces& places, platform::FileSystem& fs)
{
    std::optional<SimInstall> first;
    for (const std::filesystem::path& steam : steam_libraries(places.steam_roots, fs)) {
        std::filesystem::path prefix = steam / "steamapps" / "compatdata" / edition.steam_app_id / "pfx";
        std::filesystem::path roaming = prefix / "drive_c" / "users" / "steamuser" / "AppData" / "Roaming";
        auto install = read_edition(edition, roaming, &prefix, fs);
        // first keeps the earliest readable install; a failed read leaves it empty, so a later
        // library can still fill it.
        if (install && install->exists)
            return install;
        if (!first)
            first = std::move(install);
    }
    return first;
}

}  // namespace

std::vector<std::string> library_paths_in_vdf(std::string_view vdf)
{
    // Lines look like: <tabs>"path"<tabs>"/mnt/games/SteamLibrary"; backslashes are escaped.
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < vdf.size()) {
        std::size_t end = vdf.find('\n', start);
        // The last line may lack a newline; start then moves past the end and the loop stops.
        if (end == std::string_view::npos)
            end = vdf.size();
        std::string_view line = text::trim_white_space(vdf.substr(start, end - start));
        start = end + 1;
        if (!line.starts_with("\"path\""))
            continue;
        // 6 is the length of "path" together with its two quotes.
        line = text::trim_white_space(line.substr(6));
        if (line.size() < 2 || line.front() != '"' || line.back() != '"')
            continue;
        std::string path;
        for (std::size_t i = 1; i + 1 < line.size(); ++i) {
            // A backslash escapes the next character unless that character is the closing quote,
            // so C:\\Lib in the file yields C:\Lib.
            if (line[i] == '\\' && i + 2 < line.size())
                ++i;
            path.push_back(line[i]);
        }
        // An empty quoted value adds nothing.
        if (!path.empty())
            paths.push_back(path);
    }
    return paths;
}

json::Value to_json(const SimInstall& install)
{
    json::Value object = json::Value::object();
    object["sim"] = install.sim;
    object["store"] = install.store;
    object["communityPath"] = install.community_path;
    object["configPath"] = install.config_path;
    object["exists"] = install.exists;
    return object;
}

SimSearchPlaces SimSearchPlaces::from_environment()
{
    SimSearchPlaces places;
    // steam_roots are searched only for Steam editions whose app-data base is unset; without HOME
    // there are none.
    places.local_app_data = environment_path("LOCALAPPDATA");
    places.roaming_app_data = environment_path("APPDATA");
    if (auto home = environment_path("HOME")) {
        places.steam_roots.push_back(*home / ".local" / "share" / "Steam");
        places.steam_roots.push_back(*home / ".steam" / "steam");
    }
    return places;
}

std::optional<std::string> installed_packages_path(std::string_view user_cfg)
{
    static constexpr std::string_view KEY = "InstalledPackagesPath";
    static constexpr std::string_view BOM = "\xEF\xBB\xBF";
    std::string decoded = text::decode_utf8_lossy(user_cfg);
    std::string_view rest = decoded;
    for (;;) {
        std::size_t end = rest.find('\n');
        // substr with npos takes the rest of the text, so the last line is handled like any other.
        std::string_view line = rest.substr(0, end);
        // A carriage return is dropped only before a newline, so files with CRLF line ends read
        // like those with LF.
        if (line.ends_with('\r') && end != std::string_view::npos)
            line.remove_suffix(1);
        line = text::trim_white_space(line);
        // Leading BOM sequences are all removed, so the key still matches on a first line that
        // starts with one.
        while (line.starts_with(BOM))
            line.remove_prefix(BOM.size());
        if (line.starts_with(KEY)) {
            std::string_view value = trim_quotes(line.substr(KEY.size()));
            // A key with an empty value does not end the search; a later line may still give a
            // value.
            if (!value.empty())
                return std::string(value);
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::vector<SimInstall> detect_sim_installs(const SimSearchPlaces& places, platform::FileSystem& fs)
{
    std::vector<SimInstall> installs;
    for (const Edition& edition : editions()) {
        // An edition whose base is set is read only there. The Proton search runs only when the
        // base is unset, and only for editions that have an app id.
        const auto& base = edition.base == Base::LocalAppData ? places.local_app_data : places.roaming_app_data;
        std::optional<SimInstall> install;
        if (base)
            install = read_edition(edition, *base, nullptr, fs);
        else if (edition.steam_app_id)
            install = detect_in_proton(edition, places, fs);
        if (install)
            installs.push_back(std::move(*install));
    }
    return installs;
}

std::optional<std::string> sim_for_executable(std::string_view executable)
{
    // Only the bare executable name matches, ignoring ASCII case; a full path or any other name
    // gives none.
    if (text::equal_ignoring_ascii_case(executable, "flightsimulator2024.exe"))
        return "msfs2024";
    if (text::equal_ignoring_ascii_case(executable, "flightsimulator.exe"))
        return "msfs2020";
    return std::nullopt;
}

std::vector<std::string> sims_among(const std::vector<std::string>& executables)
{
    std::vector<std::string> sims;
    for (const std::string& executable : executables) {
        auto sim = sim_for_executable(text::decode_utf8_lossy(executable));
        // Names are decoded lossily before matching, and duplicates collapse in first-seen order:
        // {"FlightSimulator.exe", "flightsimulator.exe"} gives {"msfs2020"}.
        if (sim && std::find(sims.begin(), sims.end(), *sim) == sims.end())
            sims.push_back(*sim);
    }
    return sims;
}

std::vector<std::string> find_running_sims()
{
    return sims_among(platform::running_executable_names());
}

}  // namespace skyloft::manage
