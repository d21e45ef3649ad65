#include "site/internal/page_events.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace skyloft::site::internal {

namespace {

using json::Value;

// The same bound as the tree reading's parse: deeper texts are its to refuse.
constexpr std::size_t MAX_DEPTH = 128;
// The add-ons of a full page as the sync asks for them.
constexpr std::size_t LIBRARY_PAGE_ITEMS = 200;

// What an open container of the text is read as.
enum class Shape : std::uint8_t { Page, Downloads, Item, Simulator, SiteItems, SiteItem, Packages, Package, Meta, Skipped };

// The declared keys of each record, in the order of the field indices below.
constexpr std::array<std::string_view, 2> PAGE_KEYS = { "downloads", "meta" };
constexpr std::array<std::string_view, 16> ITEM_KEYS = { "file_id", "title", "slug", "author", "category", "simulator", "thumbnail",
    "link", "icao", "is_payware", "version", "latest_version", "auto_install", "size", "update_available", "items" };
constexpr std::array<std::string_view, 11> SITE_ITEM_KEYS = { "item_id", "title", "latest_version", "size", "size_bytes", "format",
    "scan_status", "installable", "packages", "downloaded_version", "update_available" };
constexpr std::array<std::string_view, 2> PACKAGE_KEYS = { "folder", "layout_hash" };
constexpr std::array<std::string_view, 1> META_KEYS = { "total_pages" };

constexpr int UNKNOWN = -1;
constexpr int PAGE_DOWNLOADS = 0, PAGE_META = 1;
constexpr int ITEM_FILE_ID = 0, ITEM_AUTHOR = 3, ITEM_SIMULATOR = 5, ITEM_ITEMS = 15;
constexpr int SITE_ITEM_PACKAGES = 8;

template <std::size_t N>
int index_of(const std::array<std::string_view, N>& keys, std::string_view key)
{
    auto at = std::find(keys.begin(), keys.end(), key);
    return at == keys.end() ? UNKNOWN : static_cast<int>(at - keys.begin());
}

int field_of(Shape shape, std::string_view key)
{
    switch (shape) {
    case Shape::Page: return index_of(PAGE_KEYS, key);
    case Shape::Item: return index_of(ITEM_KEYS, key);
    case Shape::SiteItem: return index_of(SITE_ITEM_KEYS, key);
    case Shape::Package: return index_of(PACKAGE_KEYS, key);
    case Shape::Meta: return index_of(META_KEYS, key);
    default: return UNKNOWN;
    }
}

bool is_record(Shape shape)
{
    return shape == Shape::Page || shape == Shape::Item || shape == Shape::SiteItem || shape == Shape::Package || shape == Shape::Meta;
}

// One scalar of the text as the field readers tell it apart; anything they would refuse where
// a record takes a value is Other.
struct Scalar {
    enum class Type : std::uint8_t { Null, Boolean, Unsigned, String, Other };
    Type type = Type::Other;
    bool flag = false;
    std::uint64_t number = 0;
    std::string* text = nullptr;

    static Scalar of(Type type) { return Scalar { type, false, 0, nullptr }; }
    static Scalar of(bool flag) { return Scalar { Type::Boolean, flag, 0, nullptr }; }
    static Scalar of(std::uint64_t number) { return Scalar { Type::Unsigned, false, number, nullptr }; }
    static Scalar of(std::string& text) { return Scalar { Type::String, false, 0, &text }; }
};

// The field readers' rules, each false where the tree reading would refuse.
bool take(const Scalar& v, std::uint64_t& out)
{
    out = v.number;
    return v.type == Scalar::Type::Unsigned;
}

bool take(const Scalar& v, std::uint32_t& out)
{
    out = static_cast<std::uint32_t>(v.number);
    return v.type == Scalar::Type::Unsigned && v.number <= std::numeric_limits<std::uint32_t>::max();
}

bool take(const Scalar& v, bool& out)
{
    out = v.flag;
    return v.type == Scalar::Type::Boolean;
}

bool take(const Scalar& v, std::string& out)
{
    if (v.type != Scalar::Type::String)
        return false;
    out = std::move(*v.text);
    return true;
}

template <class T>
bool take(const Scalar& v, std::optional<T>& out)
{
    if (v.type == Scalar::Type::Null) {
        out.reset();
        return true;
    }
    T value {};
    if (!take(v, value))
        return false;
    out = std::move(value);
    return true;
}

bool take_item_field(LibraryItem& item, int field, const Scalar& v)
{
    switch (field) {
    case ITEM_FILE_ID: return take(v, item.file_id);
    case 1: return take(v, item.title);
    case 2: return take(v, item.slug);
    case 4: return take(v, item.category);
    case 6: return take(v, item.thumbnail);
    case 7: return take(v, item.link);
    case 8: return take(v, item.icao);
    case 9: return take(v, item.is_payware);
    case 10: return take(v, item.version);
    case 11: return take(v, item.latest_version);
    case 12: return take(v, item.auto_install);
    case 13: return take(v, item.size);
    case 14: return take(v, item.update_available);
    default: return false;  // the lists: a scalar is no sequence
    }
}

bool take_site_item_field(SiteItem& item, int field, const Scalar& v)
{
    switch (field) {
    case 0: return take(v, item.item_id);
    case 1: return take(v, item.title);
    case 2: return take(v, item.latest_version);
    case 3: return take(v, item.size);
    case 4: return take(v, item.size_bytes);
    case 5: return take(v, item.format);
    case 6: return take(v, item.scan_status);
    case 7: return take(v, item.installable);
    case 9: return take(v, item.downloaded_version);
    case 10: return take(v, item.update_available);
    default: return false;
    }
}

bool take_package_field(Package& package, int field, const Scalar& v)
{
    return field == 0 ? take(v, package.folder) : take(v, package.layout_hash);
}

// Reads the page from nlohmann's events. Each record being read is open at most once at a
// time (a page holds items, an item site items, a site item packages), so each has one slot.
// Every handler returns false to give the text up to the tree reading.
class PageEvents : public json::SaxTypes {
public:
    explicit PageEvents(const AddressPrefixes& prefixes)
        : m_prefixes(prefixes)
    {
    }

    bool null()
    {
        if (to_tree())
            return tree_put(Value(nullptr));
        return scalar(Scalar::of(Scalar::Type::Null));
    }
    bool boolean(bool v)
    {
        if (to_tree())
            return tree_put(Value(v));
        return scalar(Scalar::of(v));
    }
    bool number_integer(number_integer_t v)
    {
        // Only negative integers come here: nlohmann gives the others as unsigned.
        if (to_tree())
            return tree_put(Value(v));
        return scalar(Scalar::of(Scalar::Type::Other));
    }
    bool number_unsigned(number_unsigned_t v)
    {
        if (to_tree())
            return tree_put(Value(v));
        return scalar(Scalar::of(static_cast<std::uint64_t>(v)));
    }
    bool number_float(number_float_t v, const string_t&)
    {
        if (to_tree())
            return tree_put(Value(v));
        return scalar(Scalar::of(Scalar::Type::Other));
    }
    bool string(string_t& v)
    {
        if (to_tree())
            return tree_put(Value(std::move(v)));
        return scalar(Scalar::of(v));
    }
    bool binary(binary_t&) { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    bool start_object(std::size_t)
    {
        if (++m_depth > MAX_DEPTH)
            return false;
        if (to_tree())
            return tree_open(Value::object());
        if (m_open.empty())
            return open(Shape::Page);
        const Open& top = m_open.back();
        switch (top.shape) {
        case Shape::Downloads: m_item = {}; return open(Shape::Item);
        case Shape::SiteItems: m_site_item = {}; return open(Shape::SiteItem);
        case Shape::Packages: m_package = {}; return open(Shape::Package);
        case Shape::Simulator: return false;
        case Shape::Skipped: return open(Shape::Skipped);
        default: break;
        }
        if (top.field == UNKNOWN)
            return open(Shape::Skipped);
        if (top.shape == Shape::Page && top.field == PAGE_META) {
            m_page.meta = Meta {};
            return open(Shape::Meta);
        }
        return false;
    }

    bool start_array(std::size_t)
    {
        if (++m_depth > MAX_DEPTH)
            return false;
        if (to_tree())
            return tree_open(Value::array());
        // A page, or a record of a list, given as an array is read by position: the tree's.
        if (m_open.empty())
            return false;
        const Open& top = m_open.back();
        if (top.shape == Shape::Skipped || (is_record(top.shape) && top.field == UNKNOWN))
            return open(Shape::Skipped);
        if (top.shape == Shape::Page && top.field == PAGE_DOWNLOADS) {
            // A full page's worth at once: growing moves every record read so far.
            m_page.downloads.reserve(LIBRARY_PAGE_ITEMS);
            return open(Shape::Downloads);
        }
        if (top.shape == Shape::Item && top.field == ITEM_SIMULATOR)
            return open(Shape::Simulator);
        if (top.shape == Shape::Item && top.field == ITEM_ITEMS)
            return open(Shape::SiteItems);
        if (top.shape == Shape::SiteItem && top.field == SITE_ITEM_PACKAGES)
            return open(Shape::Packages);
        return false;
    }

    bool key(string_t& key)
    {
        if (m_capturing)
            return tree_key(key);
        Open& top = m_open.back();
        top.field = field_of(top.shape, key);
        if (top.field != UNKNOWN) {
            const std::uint32_t bit = 1u << top.field;
            if (top.given & bit)
                return false;  // a duplicate key
            top.given |= bit;
            return true;
        }
        if (std::find(top.other_keys.begin(), top.other_keys.end(), key) != top.other_keys.end())
            return false;
        top.other_keys.push_back(std::move(key));
        return true;
    }

    bool end_object()
    {
        --m_depth;
        if (m_capturing)
            return tree_close();
        const Open closed = close();
        switch (closed.shape) {
        case Shape::Item:
            if (!(closed.given & (1u << ITEM_FILE_ID)))
                return false;  // the one required field
            m_page.downloads.push_back(std::move(m_item));
            return true;
        case Shape::SiteItem: m_item.items.push_back(std::move(m_site_item)); return true;
        case Shape::Package: m_site_item.packages.push_back(std::move(m_package)); return true;
        default: return true;
        }
    }

    bool end_array()
    {
        --m_depth;
        if (m_capturing)
            return tree_close();
        (void)close();
        return true;
    }

    DownloadsPage take_page() { return std::move(m_page); }

private:
    struct Open {
        Shape shape = Shape::Skipped;
        int field = UNKNOWN;                  // the record field the next value belongs to
        std::uint32_t given = 0;              // the record fields read so far
        std::vector<std::string> other_keys;  // the keys of no field read so far
    };

    bool open(Shape shape)
    {
        m_open.push_back(Open { shape, UNKNOWN, 0, {} });
        return true;
    }

    Open close()
    {
        Open closed = std::move(m_open.back());
        m_open.pop_back();
        return closed;
    }

    bool scalar(const Scalar& v)
    {
        if (m_open.empty())
            return false;
        Open& top = m_open.back();
        switch (top.shape) {
        case Shape::Skipped: return true;
        case Shape::Simulator:
            if (v.type != Scalar::Type::String)
                return false;
            m_item.simulator.push_back(std::move(*v.text));
            return true;
        case Shape::Downloads:
        case Shape::SiteItems:
        case Shape::Packages: return false;
        default: break;
        }
        if (top.field == UNKNOWN)
            return true;
        switch (top.shape) {
        case Shape::Page:
            if (top.field != PAGE_META || v.type != Scalar::Type::Null)
                return false;
            m_page.meta.reset();
            return true;
        case Shape::Item: return take_item_field(m_item, top.field, v);
        case Shape::SiteItem: return take_site_item_field(m_site_item, top.field, v);
        case Shape::Package: return take_package_field(m_package, top.field, v);
        case Shape::Meta: return take(v, m_page.meta->total_pages);
        default: return false;
        }
    }

    // The author is read by the tolerant creator reader from its value as a tree: the value
    // starting now is gathered whole when it is the author's.
    bool to_tree()
    {
        if (m_capturing)
            return true;
        if (m_open.empty() || m_open.back().shape != Shape::Item || m_open.back().field != ITEM_AUTHOR)
            return false;
        m_capturing = true;
        m_tree = Value();
        m_tree_open.clear();
        return true;
    }

    // Containers are held by pointer while they fill: only the innermost open one grows.
    Value* tree_place(Value&& v)
    {
        if (m_tree_open.empty()) {
            m_tree = std::move(v);
            return &m_tree;
        }
        Value& parent = *m_tree_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        Value& slot = parent[m_tree_key];
        slot = std::move(v);
        return &slot;
    }

    bool tree_open(Value&& container)
    {
        m_tree_open.push_back(tree_place(std::move(container)));
        return true;
    }

    bool tree_put(Value&& v)
    {
        tree_place(std::move(v));
        return m_tree_open.empty() ? finish_tree() : true;
    }

    bool tree_key(string_t& key)
    {
        if (m_tree_open.back()->contains(key))
            return false;
        m_tree_key = std::move(key);
        return true;
    }

    bool tree_close()
    {
        m_tree_open.pop_back();
        return m_tree_open.empty() ? finish_tree() : true;
    }

    bool finish_tree()
    {
        m_capturing = false;
        m_item.author = read_optional_creator(m_tree, m_prefixes);
        return true;
    }

    const AddressPrefixes& m_prefixes;
    DownloadsPage m_page;
    LibraryItem m_item;
    SiteItem m_site_item;
    Package m_package;
    std::vector<Open> m_open;
    std::size_t m_depth = 0;
    bool m_capturing = false;
    Value m_tree;
    std::vector<Value*> m_tree_open;
    std::string m_tree_key;
};

}  // namespace

std::optional<DownloadsPage> read_downloads_page_events(std::string_view text, const AddressPrefixes& prefixes)
{
    // nlohmann skips a byte-order mark and takes a NUL byte for the end of the text; the tree
    // reading refuses both.
    if (text.starts_with(json::BYTE_ORDER_MARK) || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    PageEvents events(prefixes);
    try {
        if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &events, nlohmann::json::input_format_t::json, true))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return events.take_page();
}

}  // namespace skyloft::site::internal
