#include "layout/package.h"

#include <openssl/evp.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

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

// What a full read takes from a package's two files.
struct PackageFacts {
    std::optional<std::string> title;
    std::optional<std::string> creator;
    std::optional<std::string> version;
    std::optional<std::string> content_type;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> layout_hash;
};

struct FileStamp {
    platform::EntryType type = platform::EntryType::Other;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;

    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const platform::Metadata& metadata)
{
    return FileStamp { metadata.type, metadata.size, metadata.modified_ms };
}

// The facts of every package read from the local disk, kept for the program's life and keyed by
// the package folder and the size and modification time of both files (what the folders stamp
// reads): a scan of unchanged packages then reads no file, where reading, hashing and parsing
// every layout.json (some hold tens of thousands of entries) costs seconds. A file changed
// since is read again. Only the local file system is cached: other file systems (test fakes)
// may reuse paths and times for other contents.
class PackageCache {
public:
    std::optional<PackageFacts> find(const std::string& folder, const FileStamp& manifest, const std::optional<FileStamp>& layout)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_packages.find(folder);
        if (found == m_packages.end() || found->second.manifest != manifest || found->second.layout != layout)
            return std::nullopt;
        return found->second.facts;
    }

    void keep(const std::string& folder, const FileStamp& manifest, const std::optional<FileStamp>& layout, const PackageFacts& facts)
    {
        // A file changed twice within its time stamp's granularity keeps its stamp: a file
        // written just now may still change without its stamp showing it, so only files
        // older than that are kept.
        const std::int64_t now_ms
            = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        if (manifest.modified_ms > now_ms - SETTLED_MS || (layout && layout->modified_ms > now_ms - SETTLED_MS))
            return;
        std::lock_guard lock(m_mutex);
        if (m_packages.size() >= MAX_PACKAGES)
            m_packages.clear();
        m_packages.insert_or_assign(folder, Entry { manifest, layout, facts });
    }

private:
    static constexpr std::int64_t SETTLED_MS = 2000;
    static constexpr std::size_t MAX_PACKAGES = 200000;
    struct Entry {
        FileStamp manifest;
        std::optional<FileStamp> layout;
        PackageFacts facts;
    };
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_packages;
};

PackageCache& package_cache()
{
    static PackageCache* cache = new PackageCache;  // never destroyed: scans may run at exit
    return *cache;
}

PackageFacts read_facts(const std::filesystem::path& folder, platform::FileSystem& fs)
{
    PackageFacts facts;
    json::Value manifest = read_json_file(folder / "manifest.json", fs).value_or(json::Value {});
    facts.title = manifest_text(manifest, "title");
    facts.creator = manifest_text(manifest, "creator");
    facts.version = manifest_text(manifest, "package_version");
    facts.content_type = manifest_text(manifest, "content_type");
    // The file is read once here for both the hash (raw bytes) and the sizes (parsed).
    if (auto bytes = fs.read_file(folder / "layout.json")) {
        if (auto layout = read_layout(*bytes))
            facts.size_bytes = layout->total_size();
        facts.layout_hash = sha256_hex(*bytes);
    }
    return facts;
}

PackageFacts facts_of(const std::filesystem::path& folder, const platform::Metadata& manifest, platform::FileSystem& fs)
{
    if (&fs != &platform::local_file_system())
        return read_facts(folder, fs);
    const FileStamp manifest_stamp = stamp_of(manifest);
    std::optional<FileStamp> layout_stamp;
    if (auto layout = fs.status(folder / "layout.json"))
        layout_stamp = stamp_of(*layout);
    const std::string key = folder.string();
    if (auto cached = package_cache().find(key, manifest_stamp, layout_stamp))
        return std::move(*cached);
    PackageFacts facts = read_facts(folder, fs);
    package_cache().keep(key, manifest_stamp, layout_stamp, facts);
    return facts;
}

}  // namespace

json::Value to_json(const AddonRow& row)
{
    json::Value object = json::Value::object();
    object.get_ref<json::Value::object_t&>().reserve(16);  // growing would copy the members in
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
    PackageFacts facts = facts_of(folder, *manifest_metadata, fs);
    row.title = std::move(facts.title);
    row.creator = std::move(facts.creator);
    row.version = std::move(facts.version);
    row.content_type = std::move(facts.content_type);
    row.size_bytes = facts.size_bytes;
    row.layout_hash = std::move(facts.layout_hash);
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
