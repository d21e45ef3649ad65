#include "install/site_job.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "install/progress.h"

namespace skyloft::install {

namespace {

constexpr std::size_t FIELD_COUNT = 11;
constexpr std::array<std::string_view, FIELD_COUNT> FIELD_NAMES = {
    "addonId", "itemId", "expectedBytes", "communityPath", "libraryPath", "replaceFolders",
    "folderHint", "enabled", "expectedVersion", "siteHashes", "store",
};
constexpr std::size_t ADDON_ID = 0;
constexpr std::size_t COMMUNITY_PATH = 3;

using Reason = std::unexpected<std::string>;

std::expected<std::optional<std::uint64_t>, std::string> read_optional_u64(const json::Value& value)
{
    if (value.is_null())
        return std::nullopt;
    auto n = json::read_u64(value);
    if (!n)
        return Reason(n.error());
    return *n;
}

std::expected<std::optional<std::string>, std::string> read_optional_string(const json::Value& value)
{
    if (value.is_null())
        return std::nullopt;
    auto text = json::read_string(value);
    if (!text)
        return Reason(text.error());
    return *text;
}

std::expected<std::vector<std::string>, std::string> read_string_list(const json::Value& value)
{
    if (!value.is_array())
        return Reason(json::type_error(value, "a sequence"));
    std::vector<std::string> list;
    for (const auto& element : value) {
        auto text = json::read_string(element);
        if (!text)
            return Reason(text.error());
        list.push_back(std::move(*text));
    }
    return list;
}

template<typename T, typename Read>
std::expected<void, std::string> assign(T& field, const json::Value& value, Read read)
{
    auto result = read(value);
    if (!result)
        return Reason(result.error());
    field = std::move(*result);
    return {};
}

// Reads one field by its position in the declaration order.
std::expected<void, std::string> read_field(SiteJob& job, std::size_t index, const json::Value& value)
{
    switch (index) {
    case 0: return assign(job.addon_id, value, json::read_u64);
    case 1: return assign(job.item_id, value, json::read_u64);
    case 2: return assign(job.expected_bytes, value, read_optional_u64);
    case 3: return assign(job.community_path, value, json::read_string);
    case 4: return assign(job.library_path, value, read_optional_string);
    case 5: return assign(job.replace_folders, value, read_string_list);
    case 6: return assign(job.folder_hint, value, read_optional_string);
    case 7: return assign(job.enabled, value, json::read_bool);
    case 8: return assign(job.expected_version, value, read_optional_string);
    case 9: return assign(job.site_hashes, value, site_hashes_from_value);
    default: return assign(job.store, value, json::read_bool);
    }
}

}  // namespace

std::expected<SiteHashes, std::string> site_hashes_from_value(const json::Value& value)
{
    if (!value.is_object())
        return Reason(json::type_error(value, "a map"));
    SiteHashes hashes;
    for (const auto& [key, element] : value.items()) {
        auto text = json::read_string(element);
        if (!text)
            return Reason(text.error());
        hashes[key] = std::move(*text);
    }
    return hashes;
}

std::expected<SiteJob, std::string> site_job_from_map(const json::Value& object)
{
    std::vector<std::string_view> keys;
    for (const auto& [key, element] : object.items())
        keys.push_back(key);
    std::sort(keys.begin(), keys.end());

    SiteJob job;
    std::array<bool, FIELD_COUNT> seen {};
    for (std::string_view key : keys) {
        auto name = std::find(FIELD_NAMES.begin(), FIELD_NAMES.end(), key);
        if (name == FIELD_NAMES.end())
            continue;
        auto index = static_cast<std::size_t>(name - FIELD_NAMES.begin());
        if (auto read = read_field(job, index, *json::find(object, key)); !read)
            return Reason(read.error());
        seen[index] = true;
    }
    if (!seen[ADDON_ID])
        return Reason("missing field `addonId`");
    if (!seen[COMMUNITY_PATH])
        return Reason("missing field `communityPath`");
    return job;
}

std::expected<SiteJob, std::string> site_job_from_array(const json::Value& array)
{
    const std::size_t count = array.size();
    if (count > FIELD_COUNT)
        return Reason("invalid length " + std::to_string(count) + ", expected fewer elements in array");
    SiteJob job;
    for (std::size_t index = 0; index < count; ++index) {
        if (auto read = read_field(job, index, array[index]); !read)
            return Reason(read.error());
    }
    // The second and third values have defaults, so a short array is reported at the first
    // required position it lacks.
    if (count <= ADDON_ID)
        return Reason("invalid length 0, expected struct SiteJob with 11 elements");
    if (count <= COMMUNITY_PATH)
        return Reason("invalid length 3, expected struct SiteJob with 11 elements");
    return job;
}

std::expected<SiteJob, std::string> parse_site_job(const json::Value& arguments)
{
    const std::string prefix = "invalid args `job` for command `install_from_site`: ";
    const json::Value* value = json::find(arguments, "job");
    if (value == nullptr)
        return Reason(prefix + "command install_from_site missing required key job");
    std::expected<SiteJob, std::string> job = Reason("");
    if (value->is_object())
        job = site_job_from_map(*value);
    else if (value->is_array())
        job = site_job_from_array(*value);
    else
        job = Reason(json::type_error(*value, "struct SiteJob"));
    if (!job)
        return Reason(prefix + job.error());
    return job;
}

std::string install_id(const SiteJob& job)
{
    return install_id(job.addon_id, job.item_id, job.store ? Store::Yes : Store::No);
}

}  // namespace skyloft::install
