#include "layout/package.h"

#include <openssl/evp.h>

#include "common/text.h"
#include "layout/layout_file.h"

namespace skyloft::layout {

namespace {

std::optional<std::string> manifest_text(const json::Value& manifest, std::string_view key)
{
    const json::Value* value = json::find(manifest, key);
    if (!value || !value->is_string())
        return std::nullopt;
    std::string_view trimmed = text::trim_white_space(value->get_ref<const std::string&>());
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

json::Value to_json(const AddonRow& row)
{
    json::Value object = json::Value::object();
    object["folder"] = row.folder;
    object["title"] = json::or_null(row.title);
    object["creator"] = json::or_null(row.creator);
    object["version"] = json::or_null(row.version);
    object["contentType"] = json::or_null(row.content_type);
    object["sizeBytes"] = json::or_null(row.size_bytes);
    object["enabled"] = row.enabled;
    object["location"] = row.location;
    object["target"] = json::or_null(row.target);
    object["layoutHash"] = json::or_null(row.layout_hash);
    object["fileId"] = json::or_null(row.file_id);
    object["itemId"] = json::or_null(row.item_id);
    object["siteVersion"] = json::or_null(row.site_version);
    object["recordedHash"] = json::or_null(row.recorded_hash);
    object["recordedSiteHash"] = json::or_null(row.recorded_site_hash);
    object["linked"] = row.linked;
    return object;
}

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(DIGITS[digest[i] >> 4]);
        hex.push_back(DIGITS[digest[i] & 0xF]);
    }
    return hex;
}

std::optional<std::string> layout_hash(const std::filesystem::path& folder, platform::FileSystem& fs)
{
    auto bytes = fs.read_file(folder / "layout.json");
    if (!bytes)
        return std::nullopt;
    return sha256_hex(*bytes);
}

std::optional<json::Value> parse_tolerant(std::string_view bytes)
{
    std::string decoded = text::decode_utf8_lossy(bytes);
    std::string_view rest = decoded;
    static constexpr std::string_view BOM = "\xEF\xBB\xBF";
    while (rest.starts_with(BOM))
        rest.remove_prefix(BOM.size());
    auto parsed = json::parse(rest, json::ParseOptions { json::DuplicateKeys::LastWins, json::ByteOrderMark::Refuse, 128 });
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

std::optional<json::Value> read_json_file(const std::filesystem::path& file, platform::FileSystem& fs)
{
    auto bytes = fs.read_file(file);
    if (!bytes)
        return std::nullopt;
    return parse_tolerant(*bytes);
}

std::optional<AddonRow> read_package(const std::filesystem::path& folder, std::string_view name, platform::FileSystem& fs, PackageDetail detail)
{
    auto manifest_metadata = fs.status(folder / "manifest.json");
    if (!manifest_metadata || manifest_metadata->type != platform::EntryType::File)
        return std::nullopt;
    AddonRow row;
    row.folder = std::string(name);
    if (detail == PackageDetail::Location)
        return row;
    json::Value manifest = read_json_file(folder / "manifest.json", fs).value_or(json::Value {});
    row.title = manifest_text(manifest, "title");
    row.creator = manifest_text(manifest, "creator");
    row.version = manifest_text(manifest, "package_version");
    row.content_type = manifest_text(manifest, "content_type");
    // The file is read once here for both the hash (raw bytes) and the sizes (parsed).
    if (auto bytes = fs.read_file(folder / "layout.json")) {
        if (auto layout = read_layout(*bytes))
            row.size_bytes = layout->total_size();
        row.layout_hash = sha256_hex(*bytes);
    }
    return row;
}

std::expected<std::vector<std::pair<std::string, AddonRow>>, FsError> read_packages(const std::filesystem::path& root, platform::FileSystem& fs,
    PackageDetail detail)
{
    auto names = fs.list_folder(root);
    if (!names)
        return std::unexpected(FsError::from(names.error()));
    std::vector<std::pair<std::string, AddonRow>> packages;
    for (const std::string& raw_name : *names) {
        if (raw_name == WORK_FOLDER_NAME)
            continue;
        std::string name = text::decode_utf8_lossy(raw_name);
        if (auto row = read_package(root / raw_name, name, fs, detail))
            packages.emplace_back(name, std::move(*row));
    }
    return packages;
}

}  // namespace skyloft::layout
