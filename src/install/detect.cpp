#include <algorithm>
#include <system_error>

#include "common/text.h"
#include "layout/folders.h"
#include "install/internal/unpacking.h"

namespace skyloft::install {

namespace {

namespace fs = std::filesystem;

constexpr int DEEPEST_LEVEL = 3;

// Links are never followed: a link in the unpacked tree could only lead out of it.
bool is_plain_file(const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

std::expected<void, std::error_code> find_package_folders(const fs::path& folder, int level, std::vector<DetectedPackage>& list)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return std::unexpected(ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return std::unexpected(ec);
        std::error_code type_error;
        if (it->symlink_status(type_error).type() != fs::file_type::directory)
            continue;
        const fs::path& path = it->path();
        if (is_plain_file(path / "manifest.json")) {
            list.push_back(DetectedPackage { path, text::decode_utf8_lossy(path.filename().native()) });
            continue;
        }
        if (level != DEEPEST_LEVEL) {
            if (auto found = find_package_folders(path, level + 1, list); !found)
                return found;
        }
    }
    if (ec)
        return std::unexpected(ec);
    return {};
}

std::string root_package_name(const InstallJob& job)
{
    if (job.folder_hint)
        return *job.folder_hint;
    if (!job.replace_folders.empty())
        return job.replace_folders.front();
    if (std::string name = sanitize_folder_name(job.id); !name.empty())
        return name;
    return "addon";
}

// The work folder's name is taken: a package of that name would be placed where the library
// keeps its records (and never listed by the scan), or fail to move into the storage folder.
bool acceptable_package_name(std::string_view name)
{
    return layout::valid_folder_name(name) && !text::equal_ignoring_ascii_case(name, layout::WORK_FOLDER_NAME);
}

JobError invalid_name(const std::string& name)
{
    return internal::unpack_failed("invalid folder name \"" + name + "\"");
}

}  // namespace

std::expected<std::vector<DetectedPackage>, JobError> detect_packages(const InstallJob& job, const fs::path& staging)
{
    if (is_plain_file(staging / "manifest.json")) {
        std::string name = root_package_name(job);
        if (!acceptable_package_name(name))
            return std::unexpected(invalid_name(name));
        return std::vector<DetectedPackage> { DetectedPackage { staging, name } };
    }
    std::vector<DetectedPackage> packages;
    if (auto found = find_package_folders(staging, 1, packages); !found)
        return std::unexpected(job_error_from_io(found.error()));
    if (packages.empty())
        return std::unexpected(internal::unpack_failed("it contains no MSFS package (no manifest.json found)"));
    std::stable_sort(packages.begin(), packages.end(), [](const DetectedPackage& a, const DetectedPackage& b) { return a.folder < b.folder; });
    for (std::size_t i = 0; i < packages.size(); ++i) {
        // Every package becomes a folder of its own in the Community folder, so every name is
        // judged, not only a root package's.
        if (!acceptable_package_name(packages[i].folder))
            return std::unexpected(invalid_name(packages[i].folder));
        for (std::size_t j = i + 1; j < packages.size(); ++j) {
            if (text::equal_ignoring_ascii_case(packages[i].folder, packages[j].folder))
                return std::unexpected(internal::unpack_failed("it contains two packages with the same folder name"));
        }
    }
    return packages;
}

}  // namespace skyloft::install
