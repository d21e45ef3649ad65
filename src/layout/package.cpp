#include "layout/package.h"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "common/hex.h"
#include "common/json_text.h"
#include "common/parallel.h"
#include "common/text.h"
#include "layout/layout_file.h"
#include "platform/processors.h"

namespace skyloft::layout {

namespace {

constexpr std::size_t MAX_DEPTH = 128;

// Keeps the four texts of the root object and nothing else of the document.
class ManifestReader : public nlohmann::json_sax<nlohmann::json> {
public:
    ManifestTexts texts;

    bool null() override { return value(nullptr); }
    bool boolean(bool) override { return value(nullptr); }
    bool number_integer(number_integer_t) override { return value(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
    bool string(string_t& text) override { return value(&text); }
    bool binary(binary_t&) override { return value(nullptr); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override
    {
        if (m_depth == 1)
            m_key = key;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::optional<std::string>* slot()
    {
        if (m_key == "title")
            return &texts.title;
        if (m_key == "creator")
            return &texts.creator;
        if (m_key == "package_version")
            return &texts.version;
        if (m_key == "content_type")
            return &texts.content_type;
        return nullptr;
    }
    // A later member of the same name replaces an earlier one, whatever its type.
    bool value(const std::string* text)
    {
        if (m_depth != 1 || !m_root_object)
            return true;
        if (auto* field = slot()) {
            field->reset();
            if (text) {
                std::string_view trimmed = text::trim_white_space(*text);
                if (!trimmed.empty())
                    *field = std::string(trimmed);
            }
        }
        return true;
    }
    bool open(bool object)
    {
        if (m_depth == 0)
            m_root_object = object;
        else
            value(nullptr);
        if (m_depth >= MAX_DEPTH)
            return false;
        ++m_depth;
        return true;
    }
    bool close()
    {
        --m_depth;
        return true;
    }

    std::size_t m_depth = 0;
    bool m_root_object = false;
    std::string m_key;
};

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

std::string addon_row_json_text(const AddonRow& row)
{
    std::string out;
    out.reserve(512);
    json::CompactText w(out);
    w.open('{');
    w.key("folder").text(row.folder);
    w.key("title").optional(row.title);
    w.key("creator").optional(row.creator);
    w.key("version").optional(row.version);
    w.key("contentType").optional(row.content_type);
    w.key("sizeBytes").optional(row.size_bytes);
    w.key("enabled").flag(row.enabled);
    w.key("location").text(row.location);
    w.key("target").optional(row.target);
    w.key("layoutHash").optional(row.layout_hash);
    w.key("fileId").optional(row.file_id);
    w.key("itemId").optional(row.item_id);
    w.key("siteVersion").optional(row.site_version);
    w.key("recordedHash").optional(row.recorded_hash);
    w.key("recordedSiteHash").optional(row.recorded_site_hash);
    w.key("linked").flag(row.linked);
    w.close('}');
    return out;
}

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return hex_lower(std::span<const unsigned char>(digest, length));
}

ManifestTexts read_manifest_texts(std::string_view bytes)
{
    // Valid text (the usual case) is parsed in place; only broken text is copied to repair it.
    std::string repaired;
    if (!text::is_valid_utf8(bytes)) {
        repaired = text::decode_utf8_lossy(bytes);
        bytes = repaired;
    }
    ManifestReader reader;
    if (!json::sax_parse_lenient(bytes, reader))
        return {};
    return std::move(reader.texts);
}

namespace {

// What a full read takes from a package's two files.
struct PackageFacts {
    std::optional<std::string> title;
    std::optional<std::string> creator;
    std::optional<std::string> version;
    std::optional<std::string> content_type;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> layout_hash;
};

// What tells a file's content apart without reading it (see platform::Metadata): its identity
// and change time, besides what the folders stamp reads (type, size, modification time).
struct FileStamp {
    platform::EntryType type = platform::EntryType::Other;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const platform::Metadata& metadata)
{
    return FileStamp { metadata.type, metadata.size, metadata.modified_ms, metadata.device, metadata.inode, metadata.changed_ns };
}

// The facts of the packages read, kept for the program's life and keyed by the package folder
// and both files' stamps: a scan of unchanged packages then reads no file, where reading,
// hashing and parsing every layout.json (some hold tens of thousands of entries) costs seconds.
// The stamps hold what no change through the file system keeps: a file written in place gets a
// new change time (which, unlike the modification time, no one can set back), and a file
// replaced, a folder swapped for another or for a link to a copy, gives other inodes. Only
// file systems that keep change times that way are cached (FileSystem::keeps_change_times).
class PackageCache {
public:
    std::optional<PackageFacts> find(const std::string& folder, const FileStamp& manifest, const std::optional<FileStamp>& layout)
    {
        Shard& shard = shard_of(folder);
        std::lock_guard lock(shard.mutex);
        auto found = shard.packages.find(folder);
        if (found == shard.packages.end() || found->second.manifest != manifest || found->second.layout != layout)
            return std::nullopt;
        return found->second.facts;
    }

    // The layout hash kept for the folder when its layout file still has the stamp it had.
    std::optional<std::optional<std::string>> find_layout_hash(const std::string& folder, const FileStamp& layout)
    {
        Shard& shard = shard_of(folder);
        std::lock_guard lock(shard.mutex);
        auto found = shard.packages.find(folder);
        if (found == shard.packages.end() || found->second.layout != layout)
            return std::nullopt;
        return found->second.facts.layout_hash;
    }

    void keep(const std::string& folder, const FileStamp& manifest, const std::optional<FileStamp>& layout, const PackageFacts& facts)
    {
        // The system's clock for change times ticks in steps of a few milliseconds: a file
        // changed twice within one step keeps its change time. Only files whose last change is
        // older than any such step are kept.
        const std::int64_t now_ns
            = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        if (!settled(manifest, now_ns) || (layout && !settled(*layout, now_ns)))
            return;
        Shard& shard = shard_of(folder);
        std::lock_guard lock(shard.mutex);
        if (shard.packages.size() >= MAX_PACKAGES / SHARDS)
            shard.packages.clear();
        shard.packages.insert_or_assign(folder, Entry { manifest, layout, facts });
    }

private:
    static constexpr std::int64_t SETTLED_NS = 2'000'000'000;
    static bool settled(const FileStamp& stamp, std::int64_t now_ns)
    {
        return stamp.changed_ns != 0 && stamp.changed_ns < now_ns - SETTLED_NS;
    }
    static constexpr std::size_t MAX_PACKAGES = 200000;
    // A folder is read on several threads at once (read_packages), each looking up and keeping
    // a package every few microseconds: with one lock for all they queue on it.
    static constexpr std::size_t SHARDS = 16;
    struct Entry {
        FileStamp manifest;
        std::optional<FileStamp> layout;
        PackageFacts facts;
    };
    struct alignas(64) Shard {
        std::mutex mutex;
        std::unordered_map<std::string, Entry> packages;
    };
    Shard& shard_of(const std::string& folder) { return m_shards[std::hash<std::string> {}(folder) % SHARDS]; }

    std::array<Shard, SHARDS> m_shards;
};

PackageCache& package_cache()
{
    static PackageCache* cache = new PackageCache;  // never destroyed: scans may run at exit
    return *cache;
}

// The facts and the stamp of the layout file that was read (none when it could not be read).
struct ReadFacts {
    PackageFacts facts;
    std::optional<FileStamp> layout;
};

ReadFacts read_facts(const std::filesystem::path& folder, platform::FileSystem& fs)
{
    ReadFacts read;
    PackageFacts& facts = read.facts;
    if (auto bytes = fs.read_file(folder / "manifest.json", MANIFEST_MAX_BYTES)) {
        ManifestTexts texts = read_manifest_texts(*bytes);
        facts.title = std::move(texts.title);
        facts.creator = std::move(texts.creator);
        facts.version = std::move(texts.version);
        facts.content_type = std::move(texts.content_type);
    }
    // One pass over the file, in pieces, for both the hash (raw bytes) and the sizes (parsed).
    if (auto layout = read_layout_file(folder / "layout.json", fs, LayoutFileWants {})) {
        if (layout->content && *layout->content)
            facts.size_bytes = (*layout->content)->total_size();
        facts.layout_hash = std::move(layout->hash);
        read.layout = stamp_of(layout->metadata);
    }
    return read;
}

// Reading a package is a few path lookups in the kernel (and, the first time, two small files);
// a small folder is read faster than threads start.
constexpr std::size_t PARALLEL_FROM = 64;
constexpr std::size_t MAX_LOOKUP_THREADS = 8;

PackageFacts facts_of(const std::filesystem::path& folder, const platform::Metadata& manifest, platform::FileSystem& fs)
{
    if (!fs.keeps_change_times(folder))
        return read_facts(folder, fs).facts;
    const FileStamp manifest_stamp = stamp_of(manifest);
    std::optional<FileStamp> layout_stamp;
    if (auto layout = fs.status(folder / "layout.json"))
        layout_stamp = stamp_of(*layout);
    const std::string key = folder.string();
    if (auto cached = package_cache().find(key, manifest_stamp, layout_stamp))
        return std::move(*cached);
    ReadFacts read = read_facts(folder, fs);
    // Kept under the stamps of the files as they were opened for this read (the manifest's was
    // taken just before): a change since then gives other stamps, so it is read again.
    if (read.layout || !layout_stamp)
        package_cache().keep(key, manifest_stamp, read.layout, read.facts);
    return std::move(read.facts);
}

}  // namespace

std::optional<std::string> layout_hash(const std::filesystem::path& folder, platform::FileSystem& fs)
{
    const std::filesystem::path file = folder / "layout.json";
    if (fs.keeps_change_times(folder)) {
        if (auto metadata = fs.status(file)) {
            if (auto cached = package_cache().find_layout_hash(folder.string(), stamp_of(*metadata)))
                return std::move(*cached);
        }
    }
    auto read = read_layout_file(file, fs, LayoutFileWants { .hash = true, .content = std::nullopt, .each_file = nullptr, .restart = nullptr });
    if (!read)
        return std::nullopt;
    return std::move(read->hash);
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

std::size_t lookup_threads(const platform::FileSystem& fs)
{
    return &fs == &platform::local_file_system() ? platform::cores_up_to(MAX_LOOKUP_THREADS) : 1;
}

Result<std::vector<AddonRow>> read_packages(const std::filesystem::path& root, platform::FileSystem& fs, PackageDetail detail,
    const PackageFinish& finish)
{
    auto entries = TRY(fs.list_folder_entries(root));
    std::erase_if(entries, [](const platform::FolderEntry& entry) { return entry.name == WORK_FOLDER_NAME; });
    // Each entry is read into its own slot, so the threads' shares come back in listing order;
    // the entries that are no package are dropped afterwards.
    std::vector<AddonRow> packages(entries.size());
    std::vector<char> found(entries.size(), 0);
    const std::size_t threads = entries.size() < PARALLEL_FROM ? 1 : lookup_threads(fs);
    for_each_index(entries.size(), threads, [&](std::size_t i) {
        const platform::FolderEntry& entry = entries[i];
        auto row = read_package(root / entry.name, text::decode_utf8_lossy(entry.name), fs, detail);
        if (!row)
            return;
        if (finish)
            finish(entry, *row);
        packages[i] = std::move(*row);
        found[i] = 1;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        if (!found[i])
            continue;
        if (kept != i)
            packages[kept] = std::move(packages[i]);
        ++kept;
    }
    packages.erase(packages.begin() + static_cast<std::ptrdiff_t>(kept), packages.end());
    return packages;
}

}  // namespace skyloft::layout
