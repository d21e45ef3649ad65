// Reading and writing the text of "installed.json".

#include <algorithm>
#include <set>

#include "layout/registry.h"

namespace skyloft::layout {

namespace {

using json::Value;

// Reads the records straight from the parser's events: a tree of the whole text would take
// several times the size of the file, and "installed.json" may hold many thousands of records.
// A duplicate key in the root object or in an entry object refuses the text; inside the maps the
// later of two equal keys wins, so a member that is no text refuses the text only when no text
// member of the same key follows it.
class RecordReader {
public:
    bool null() { return other_value(take_slot()); }
    bool boolean(bool) { return other_value(take_slot()); }
    bool number_integer(std::int64_t) { return other_value(take_slot()); }
    bool number_float(double, const std::string&) { return other_value(take_slot()); }
    bool number_unsigned(std::uint64_t number)
    {
        Slot slot = take_slot();
        if (slot != Slot::Field || !number_field())
            return other_value(slot);
        *number_field() = number;
        return true;
    }
    bool string(std::string& text)
    {
        Slot slot = take_slot();
        if (slot == Slot::Field && m_field == Field::Version) {
            m_entry.version = std::move(text);
        } else if (slot == Slot::Folder) {
            m_entry.folders.push_back(std::move(text));
        } else if (slot == Slot::MapMember) {
            m_not_text.erase(m_map_key);
            (*m_map)[std::move(m_map_key)] = std::move(text);
        } else {
            return other_value(slot);
        }
        return true;
    }
    bool start_object(std::size_t)
    {
        Slot slot = take_slot();
        if (slot == Slot::Root)
            return open(Frame::RootObject);
        if (slot == Slot::Entry)
            return begin_entry(Frame::EntryObject);
        if (slot == Slot::Links)
            return open_map(m_registry.links);
        if (slot == Slot::Field && m_field == Field::Hashes)
            return open_map(m_entry.hashes);
        if (slot == Slot::Field && m_field == Field::SiteHashes)
            return open_map(m_entry.site_hashes);
        return other_value(slot) && open(Frame::Skipped);
    }
    bool start_array(std::size_t)
    {
        Slot slot = take_slot();
        if (slot == Slot::Root)
            return open(Frame::RootArray);
        if (slot == Slot::Entries)
            return open(Frame::Entries);
        if (slot == Slot::Entry)
            return begin_entry(Frame::EntryArray);
        if (slot == Slot::Field && m_field == Field::Folders)
            return open(Frame::Folders);
        return other_value(slot) && open(Frame::Skipped);
    }
    bool key(std::string& key)
    {
        switch (m_stack.back().kind) {
        case Frame::RootObject:
            if (!m_root_keys.insert(key).second)
                return false;
            m_root_slot = key == "entries" ? Slot::Entries : key == "links" ? Slot::Links : Slot::Ignored;
            return true;
        case Frame::EntryObject: return entry_key(key);
        case Frame::Map: m_map_key = std::move(key); return true;
        default: return true;
        }
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    std::string refusal() const { return "not install records"; }

    Registry& result() { return m_registry; }

private:
    // The order of the fields in the array form of an entry.
    enum class Field { FileId, ItemId, Version, Folders, Hashes, SiteHashes, InstalledAt, Unknown };
    static constexpr std::string_view FIELD_KEYS[] = { "file_id", "item_id", "version", "folders", "hashes", "site_hashes", "installed_at" };
    static constexpr unsigned REQUIRED_FIELDS = 1u << int(Field::FileId) | 1u << int(Field::Version) | 1u << int(Field::Folders)
        | 1u << int(Field::InstalledAt);

    // What the value about to be read is.
    enum class Slot { Root, Entries, Links, Entry, Field, Folder, MapMember, Ignored, Refused };
    struct Frame {
        enum Kind { RootObject, RootArray, Entries, EntryObject, EntryArray, Folders, Map, Skipped } kind;
        std::size_t index = 0;  // the next position in an array
    };

    Slot take_slot()
    {
        if (m_stack.empty())
            return Slot::Root;
        Frame& frame = m_stack.back();
        switch (frame.kind) {
        case Frame::RootObject: return m_root_slot;
        case Frame::RootArray: {
            const std::size_t index = frame.index++;
            return index == 0 ? Slot::Entries : index == 1 ? Slot::Links : Slot::Refused;
        }
        case Frame::Entries: return Slot::Entry;
        case Frame::EntryObject: return m_field == Field::Unknown ? Slot::Ignored : Slot::Field;
        case Frame::EntryArray:
            if (frame.index >= std::size(FIELD_KEYS))
                return Slot::Refused;
            m_field = static_cast<Field>(frame.index++);
            m_fields |= 1u << int(m_field);
            return Slot::Field;
        case Frame::Folders: return Slot::Folder;
        case Frame::Map: return Slot::MapMember;
        case Frame::Skipped: return Slot::Ignored;
        }
        return Slot::Refused;
    }

    // A value its slot does not take as such: skipped where nothing is read, remembered in a map
    // (a later member may replace it), a refusal everywhere else.
    bool other_value(Slot slot)
    {
        if (slot == Slot::MapMember)
            m_not_text.insert(m_map_key);
        return slot == Slot::Ignored || slot == Slot::MapMember;
    }

    std::uint64_t* number_field()
    {
        switch (m_field) {
        case Field::FileId: return &m_entry.file_id;
        case Field::ItemId: return &m_entry.item_id;
        case Field::InstalledAt: return &m_entry.installed_at;
        default: return nullptr;
        }
    }

    bool open(Frame::Kind kind)
    {
        m_stack.push_back(Frame { kind });
        return true;
    }
    bool open_map(TextMap& map)
    {
        m_map = &map;
        m_not_text.clear();
        return open(Frame::Map);
    }
    bool begin_entry(Frame::Kind kind)
    {
        m_entry = Entry {};
        m_fields = 0;
        m_unknown_keys.clear();
        m_field = Field::Unknown;
        return open(kind);
    }
    bool entry_key(const std::string& key)
    {
        const auto* known = std::find(std::begin(FIELD_KEYS), std::end(FIELD_KEYS), key);
        m_field = static_cast<Field>(known - std::begin(FIELD_KEYS));
        if (m_field != Field::Unknown) {
            const unsigned bit = 1u << int(m_field);
            if (m_fields & bit)
                return false;
            m_fields |= bit;
            return true;
        }
        if (std::find(m_unknown_keys.begin(), m_unknown_keys.end(), key) != m_unknown_keys.end())
            return false;
        m_unknown_keys.push_back(key);
        return true;
    }
    bool close()
    {
        const Frame::Kind kind = m_stack.back().kind;
        m_stack.pop_back();
        if (kind == Frame::Map)
            return m_not_text.empty();
        if (kind == Frame::EntryObject || kind == Frame::EntryArray) {
            if ((m_fields & REQUIRED_FIELDS) != REQUIRED_FIELDS)
                return false;
            m_registry.entries.push_back(std::move(m_entry));
        }
        return true;
    }

    Registry m_registry;
    std::vector<Frame> m_stack;
    std::set<std::string> m_root_keys;
    Slot m_root_slot = Slot::Ignored;
    // The entry being read; entries never nest.
    Entry m_entry;
    unsigned m_fields = 0;  // bits of the fields seen
    Field m_field = Field::Unknown;
    std::vector<std::string> m_unknown_keys;
    // The map being read; maps never nest.
    TextMap* m_map = nullptr;
    std::string m_map_key;
    std::set<std::string> m_not_text;  // keys whose last value so far is no text
};

Value map_value(const TextMap& map)
{
    Value object = Value::object();
    for (const auto& [key, value] : map)
        object[key] = value;
    return object;
}

}  // namespace

std::optional<Registry> parse_registry(std::string_view text)
{
    RecordReader reader;
    // Unknown keys are skipped whatever they hold, numbers no double holds included.
    if (!json::parse_events(text, reader,
            json::ParseOptions { json::DuplicateKeys::LastWins, json::ByteOrderMark::Refuse, 128, json::HugeNumbers::Infinite }))
        return std::nullopt;
    return std::move(reader.result());
}

namespace {

// Appends the pretty form of a value nested `indent` spaces deep, as part of a larger pretty
// form: a line feed in the text is always one between members, since strings escape theirs.
void append_nested(std::string& out, const Value& value, std::size_t indent)
{
    const std::string text = json::to_pretty(value);
    const std::string line_feed = std::string("\n").append(indent, ' ');
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        out.append(text, start, end - start);
        out += line_feed;
        start = end + 1;
    }
    out.append(text, start, std::string::npos);
}

}  // namespace

namespace {

Value entry_value(const Entry& entry)
{
    Value object = Value::object();
    object["file_id"] = entry.file_id;
    object["item_id"] = entry.item_id;
    object["version"] = entry.version;
    object["folders"] = entry.folders;
    object["hashes"] = map_value(entry.hashes);
    object["site_hashes"] = map_value(entry.site_hashes);
    object["installed_at"] = entry.installed_at;
    return object;
}

// The pretty form of {"entries":[...],"links":{...}}, one entry at a time: a tree of the whole
// file would take several times its size (many thousands of records). Writes into `out` when
// given; returns the length of the text either way.
std::size_t write_registry(const Registry& registry, std::string* out)
{
    std::size_t length = 0;
    std::string piece;
    auto add = [&](std::string_view text) {
        length += text.size();
        if (out)
            out->append(text);
    };
    add(registry.entries.empty() ? "{\n  \"entries\": []" : "{\n  \"entries\": [\n");
    for (std::size_t index = 0; index < registry.entries.size(); ++index) {
        piece.assign("    ");
        append_nested(piece, entry_value(registry.entries[index]), 4);
        piece.append(index + 1 < registry.entries.size() ? ",\n" : "\n  ]");
        add(piece);
    }
    piece.assign(",\n  \"links\": ");
    append_nested(piece, map_value(registry.links), 2);
    piece.append("\n}");
    add(piece);
    return length;
}

}  // namespace

std::string serialize_registry(const Registry& registry)
{
    // Made twice, the first time only counted: the text of many thousands of records is written
    // into room of its exact size, where growing it would hold two copies at once. The records
    // differ too much in size for the room to be guessed.
    std::string out;
    out.reserve(write_registry(registry, nullptr));
    write_registry(registry, &out);
    return out;
}

}  // namespace skyloft::layout
