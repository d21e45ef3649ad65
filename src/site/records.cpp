/*
 * Reads the site's library add-on records strictly, from a "/user/downloads" body or from parsed
 * values, and writes them back as camelCase JSON for the front end, either as a value tree or
 * straight as compact text. Each record has a field table that read_record works through. The
 * package, site item and meta tables are static, while a library item's table captures the
 * caller's address prefixes and is built again for each read. A page body goes to the event reader
 * first and to the tree reader when that gives no page. The tree writers and the text writers emit
 * the same keys in the same order, so a change to one must be made to the other.
 */
#include "site/records.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/json_text.h"
#include "site/internal/page_events.h"
#include "site/internal/strict_reader.h"

namespace skyloft::site {

namespace {

using namespace internal;

// A package needs its folder as text, while layout_hash may be absent; a refused field fails the
// package, and with it the site item and page around it.
Read<Package> read_package(const Value& value, ReadContext& context)
{
    static const std::array<Field<Package>, 2> fields = {
        field("folder", &Package::folder, as_text),
        field("layout_hash", &Package::layout_hash, as_opt_text),
    };
    return read_record<Package>(value, context, "Package", fields);
}

// item_id and update_available use the readers without "opt", so both must be present and well
// typed; packages is read one element at a time with read_package, so one bad package refuses the
// item.
Read<SiteItem> read_site_item(const Value& value, ReadContext& context)
{
    static const std::array<Field<SiteItem>, 11> fields = {
        field("item_id", &SiteItem::item_id, as_u64),
        field("title", &SiteItem::title, as_opt_text),
        field("latest_version", &SiteItem::latest_version, as_opt_text),
        field("size", &SiteItem::size, as_opt_text),
        field("size_bytes", &SiteItem::size_bytes, as_opt_u64),
        field("format", &SiteItem::format, as_opt_text),
        field("scan_status", &SiteItem::scan_status, as_opt_text),
        field("installable", &SiteItem::installable, as_opt_bool),
        field("packages", &SiteItem::packages, [](const Value& v, ReadContext& c) { return read_list<Package>(v, c, read_package); }),
        field("downloaded_version", &SiteItem::downloaded_version, as_opt_text),
        field("update_available", &SiteItem::update_available, as_bool),
    };
    return read_record<SiteItem>(value, context, "SiteItem", fields);
}

// The library item's table depends on the address prefixes of its author, so it is built once
// per read rather than once per process.
class LibraryItemReader {
public:
    // The author reader keeps a reference to prefixes, so this reader must not outlive the
    // AddressPrefixes it was made with; both users below keep it as a local of the function that
    // received them.
    explicit LibraryItemReader(const AddressPrefixes& prefixes)
        : m_fields {
            field("file_id", &LibraryItem::file_id, as_u64, true),
            field("title", &LibraryItem::title, as_text),
            field("slug", &LibraryItem::slug, as_opt_text),
            field("author", &LibraryItem::author,
                [&prefixes](const Value& v, ReadContext&) -> Read<std::optional<Creator>> { return read_optional_creator(v, prefixes); }),
            field("category", &LibraryItem::category, as_opt_text),
            field("simulator", &LibraryItem::simulator, as_text_list),
            field("thumbnail", &LibraryItem::thumbnail, as_opt_text),
            field("link", &LibraryItem::link, as_opt_text),
            field("icao", &LibraryItem::icao, as_opt_text),
            field("is_payware", &LibraryItem::is_payware, as_bool),
            field("version", &LibraryItem::version, as_opt_text),
            field("latest_version", &LibraryItem::latest_version, as_opt_text),
            field("auto_install", &LibraryItem::auto_install, as_opt_bool),
            field("size", &LibraryItem::size, as_opt_text),
            field("update_available", &LibraryItem::update_available, as_bool),
            field("items", &LibraryItem::items, [](const Value& v, ReadContext& c) { return read_list<SiteItem>(v, c, read_site_item); }),
        }
    {
    }

    // The call is const so std::cref can hand this reader to read_list, which then uses one
    // reference instead of copying the 16-field table.
    Read<LibraryItem> operator()(const Value& value, ReadContext& context) const
    {
        return read_record<LibraryItem>(value, context, "LibraryItem", m_fields);
    }

private:
    std::array<Field<LibraryItem>, 16> m_fields;
};

Read<Meta> read_meta(const Value& value, ReadContext& context)
{
    static const std::array<Field<Meta>, 1> fields = {
        field("total_pages", &Meta::total_pages, as_u32),
    };
    return read_record<Meta>(value, context, "Meta", fields);
}

}  // namespace

// The table and the std::function capture locals by reference and are used only inside this call.
// read_from_text parses the body, reads it with KeyOrder::Text and, on a refusal, appends the line
// and column of the refused value.
Result<DownloadsPage> internal::read_downloads_page_tree(std::string_view body, const AddressPrefixes& prefixes)
{
    LibraryItemReader item_reader(prefixes);
    // This table is not static, because its downloads field captures item_reader, which holds this
    // call's prefixes.
    const std::array<Field<DownloadsPage>, 2> fields = {
        field("downloads", &DownloadsPage::downloads,
            [&item_reader](const Value& v, ReadContext& c) { return read_list<LibraryItem>(v, c, std::cref(item_reader)); }),
        field("meta", &DownloadsPage::meta, [](const Value& v, ReadContext& c) { return read_optional<Meta>(v, c, read_meta); }),
    };
    std::function<Read<DownloadsPage>(const Value&, ReadContext&)> reader = [&fields](const Value& v, ReadContext& c) {
        return read_record<DownloadsPage>(v, c, "DownloadsPage", fields);
    };
    return read_from_text<DownloadsPage>(body, reader);
}

Result<DownloadsPage> read_downloads_page(std::string_view body, const AddressPrefixes& prefixes)
{
    // A sync reads up to 100 pages of 200 add-ons: the pages the site writes are read without
    // a tree; any other form, and every refusal, is the tree reading's.
    if (auto page = internal::read_downloads_page_events(body, prefixes))
        return std::move(*page);
    // Reached whenever the event reader gives no page, so such a body is parsed a second time, now
    // as a tree.
    return internal::read_downloads_page_tree(body, prefixes);
}

// Builds the same table as the page reading but applies it to an already parsed value, so its
// failure texts carry no line or column.
Result<LibraryItem> read_library_item(const json::Value& value, const AddressPrefixes& prefixes)
{
    LibraryItemReader item_reader(prefixes);
    return read_from_value<LibraryItem>(value, std::cref(item_reader));
}

Result<SiteItem> read_site_item_strict(const json::Value& value)
{
    return read_from_value<SiteItem>(value, read_site_item);
}

// An absent layout hash is written as null, not left out.
json::Value package_json(const Package& package)
{
    json::Value out = json::Value::object();
    out["folder"] = package.folder;
    out["layoutHash"] = json::or_null(package.layout_hash);
    return out;
}

json::Value site_item_json(const SiteItem& item)
{
    json::Value out = json::Value::object();
    // Room for every member first: growing would copy the members already in, nested ones too.
    out.get_ref<json::Value::object_t&>().reserve(11);
    // Eleven keys follow, as many as reserved; a new key needs the reserve raised and the same key
    // added to write_site_item.
    out["itemId"] = item.item_id;
    out["title"] = json::or_null(item.title);
    out["latestVersion"] = json::or_null(item.latest_version);
    out["size"] = json::or_null(item.size);
    out["sizeBytes"] = json::or_null(item.size_bytes);
    out["format"] = json::or_null(item.format);
    out["scanStatus"] = json::or_null(item.scan_status);
    out["installable"] = json::or_null(item.installable);
    json::Value packages = json::Value::array();
    for (const auto& package : item.packages)
        packages.push_back(package_json(package));
    out["packages"] = std::move(packages);
    out["downloadedVersion"] = json::or_null(item.downloaded_version);
    out["updateAvailable"] = item.update_available;
    return out;
}

json::Value library_item_json(const LibraryItem& item)
{
    json::Value out = json::Value::object();
    // Room for every member first: growing would copy the members already in, nested ones too.
    out.get_ref<json::Value::object_t&>().reserve(16);
    // Sixteen keys follow, as many as reserved; library_item_json_text writes the same keys in the
    // same order.
    out["fileId"] = item.file_id;
    out["title"] = item.title;
    out["slug"] = json::or_null(item.slug);
    // A missing author is written as null, so the key is present in every output, like every other
    // absent field.
    out["author"] = item.author ? creator_json(*item.author) : json::Value(nullptr);
    out["category"] = json::or_null(item.category);
    out["simulator"] = strings_json(item.simulator);
    out["thumbnail"] = json::or_null(item.thumbnail);
    out["link"] = json::or_null(item.link);
    out["icao"] = json::or_null(item.icao);
    out["isPayware"] = item.is_payware;
    out["version"] = json::or_null(item.version);
    out["latestVersion"] = json::or_null(item.latest_version);
    out["autoInstall"] = json::or_null(item.auto_install);
    out["size"] = json::or_null(item.size);
    out["updateAvailable"] = item.update_available;
    json::Value items = json::Value::array();
    for (const auto& site_item : item.items)
        items.push_back(site_item_json(site_item));
    out["items"] = std::move(items);
    return out;
}

namespace {

// Writes the keys of site_item_json in its order, each package inline as package_json would make
// it, so the compact text matches the tree form.
void write_site_item(json::CompactText& w, const SiteItem& item)
{
    w.open('{');
    w.key("itemId").number(item.item_id);
    w.key("title").optional(item.title);
    w.key("latestVersion").optional(item.latest_version);
    w.key("size").optional(item.size);
    w.key("sizeBytes").optional(item.size_bytes);
    w.key("format").optional(item.format);
    w.key("scanStatus").optional(item.scan_status);
    w.key("installable").optional(item.installable);
    w.key("packages").open('[');
    for (const auto& package : item.packages) {
        w.open('{');
        w.key("folder").text(package.folder);
        w.key("layoutHash").optional(package.layout_hash);
        w.close('}');
    }
    w.close(']');
    w.key("downloadedVersion").optional(item.downloaded_version);
    w.key("updateAvailable").flag(item.update_available);
    w.close('}');
}

}  // namespace

// Writes the compact text directly instead of building library_item_json and serializing it; 1024
// bytes is only initial room, and the string still grows past it.
std::string library_item_json_text(const LibraryItem& item)
{
    std::string out;
    out.reserve(1024);
    json::CompactText w(out);
    w.open('{');
    w.key("fileId").number(item.file_id);
    w.key("title").text(item.title);
    w.key("slug").optional(item.slug);
    // Only the author is built as a tree, by creator_json, and spliced in raw, so its form follows
    // creator_json exactly.
    if (item.author)
        w.key("author").raw(json::to_compact(creator_json(*item.author)));
    else
        w.key("author").null();
    w.key("category").optional(item.category);
    w.key("simulator").open('[');
    for (const auto& simulator : item.simulator)
        w.text(simulator);
    w.close(']');
    w.key("thumbnail").optional(item.thumbnail);
    w.key("link").optional(item.link);
    w.key("icao").optional(item.icao);
    w.key("isPayware").flag(item.is_payware);
    w.key("version").optional(item.version);
    w.key("latestVersion").optional(item.latest_version);
    w.key("autoInstall").optional(item.auto_install);
    w.key("size").optional(item.size);
    w.key("updateAvailable").flag(item.update_available);
    w.key("items").open('[');
    for (const auto& site_item : item.items)
        write_site_item(w, site_item);
    w.close(']');
    w.close('}');
    return out;
}

// Takes the item by rvalue because each site item's latest_version and packages are moved out;
// afterwards those members of the item are moved from. The result has one ItemPackages per site
// item, in the same order.
FilePackages packages_of(LibraryItem&& item)
{
    FilePackages file { item.file_id, {} };
    file.items.reserve(item.items.size());
    for (SiteItem& site_item : item.items)
        file.items.push_back(ItemPackages { site_item.item_id, std::move(site_item.latest_version), std::move(site_item.packages) });
    return file;
}

// Donations are cleared only when the item is payware and has an author; an item without an author
// is left unchanged.
void apply_payware_rule(LibraryItem& item)
{
    if (item.is_payware && item.author)
        item.author->donation.clear();
}

}  // namespace skyloft::site
