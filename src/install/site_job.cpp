/*
 * Turns the install command's `job` argument into a SiteJob. parse_site_job finds the value and
 * passes it to read_site_job, which drives the generic record reader with one shared field table.
 * The map and array entry points call the same reader, so which form is read depends on the
 * value's shape. Site hashes get their own reader, so the table treats them like any other field.
 */
#include "install/site_job.h"

#include <vector>

#include "common/json_record.h"
#include "install/progress.h"

namespace skyloft::install {

namespace {

using namespace json::record;

// Keeps the reason site_hashes_from_value gives but reports it at the reader's current path.
Read<SiteHashes> as_site_hashes(const json::Value& value, ReadContext& context)
{
    auto hashes = site_hashes_from_value(value);
    if (!hashes)
        return std::unexpected(ReadFailure { std::move(hashes.error().text), context.path });
    return std::move(*hashes);
}

// The fields in declaration order, which is also the order of the array form.
const std::vector<Field<SiteJob>>& site_job_fields()
{
    // Built once on first use. The `true` flag is set only on addonId and communityPath, the two
    // required fields.
    static const std::vector<Field<SiteJob>> fields = {
        field("addonId", &SiteJob::addon_id, as_u64, true),
        field("itemId", &SiteJob::item_id, as_u64),
        field("expectedBytes", &SiteJob::expected_bytes, as_opt_u64),
        field("communityPath", &SiteJob::community_path, as_text, true),
        field("libraryPath", &SiteJob::library_path, as_opt_text),
        field("replaceFolders", &SiteJob::replace_folders, as_text_list),
        field("folderHint", &SiteJob::folder_hint, as_opt_text),
        field("enabled", &SiteJob::enabled, as_bool),
        field("expectedVersion", &SiteJob::expected_version, as_opt_text),
        field("siteHashes", &SiteJob::site_hashes, as_site_hashes),
        field("store", &SiteJob::store, as_bool),
    };
    return fields;
}

// An object by key, an array by position.
Result<SiteJob> read_site_job(const json::Value& value)
{
    return read_from_value<SiteJob>(
        value, [](const json::Value& v, ReadContext& context) { return read_record<SiteJob>(v, context, "SiteJob", site_job_fields()); },
        LongArray::AsksForFewer);
}

}  // namespace

Result<SiteHashes> site_hashes_from_value(const json::Value& value)
{
    if (!value.is_object())
        return std::unexpected(Error::invalid(json::type_error(value, "a map")));
    SiteHashes hashes;
    for (const auto& [key, element] : value.items()) {
        // A non-string value stops the loop at once. If a key came twice, the later value would
        // win.
        hashes[key] = TRY(json::read_string(element));
    }
    return hashes;
}

// The map and array entry points share one body, so an array passed here is still read by
// position.
Result<SiteJob> site_job_from_map(const json::Value& object)
{
    return read_site_job(object);
}

Result<SiteJob> site_job_from_array(const json::Value& array)
{
    return read_site_job(array);
}

Result<SiteJob> parse_site_job(const json::Value& arguments)
{
    const std::string prefix = "invalid args `job` for command `install_from_site`: ";
    const json::Value* value = json::find(arguments, "job");
    if (value == nullptr)
        return std::unexpected(Error::invalid(prefix + "command install_from_site missing required key job"));
    auto job = read_site_job(*value);
    // The reader's reason gets the same prefix as the missing-key case above.
    if (!job)
        return std::unexpected(std::move(job.error()).prefixed(prefix));
    return job;
}

std::string install_id(const SiteJob& job)
{
    return install_id(job.addon_id, job.item_id, job.store ? Store::Yes : Store::No);
}

}  // namespace skyloft::install
