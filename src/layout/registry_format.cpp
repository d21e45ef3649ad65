// Reading and writing the text of "installed.json".

#include <set>

#include "layout/registry.h"

namespace skyloft::layout {

namespace {

using json::Value;

// Finds duplicate keys where the record reader refuses them: in the root object and in entry
// objects. nlohmann keeps only the last of two equal keys, so this needs a pass of its own.
class DuplicateFinder : public nlohmann::json_sax<Value> {
public:
    bool found = false;

    bool null() override { return value_done(); }
    bool boolean(bool) override { return value_done(); }
    bool number_integer(number_integer_t) override { return value_done(); }
    bool number_unsigned(number_unsigned_t) override { return value_done(); }
    bool number_float(number_float_t, const string_t&) override { return value_done(); }
    bool string(string_t&) override { return value_done(); }
    bool binary(binary_t&) override { return value_done(); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override
    {
        Frame& frame = m_stack.back();
        if ((frame.role == Role::Root || frame.role == Role::Entry) && !frame.keys.insert(key).second)
            found = true;
        frame.key = key;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Role { Root, Entries, Entry, Other };
    struct Frame {
        Role role;
        bool object;
        std::set<std::string> keys;
        std::string key;
        std::size_t index = 0;
    };

    Role child_role() const
    {
        if (m_stack.empty())
            return Role::Root;
        const Frame& parent = m_stack.back();
        if (parent.role == Role::Root)
            return (parent.object ? parent.key == "entries" : parent.index == 0) ? Role::Entries : Role::Other;
        if (parent.role == Role::Entries && !parent.object)
            return Role::Entry;
        return Role::Other;
    }
    bool open(bool object)
    {
        m_stack.push_back(Frame { child_role(), object, {}, {}, 0 });
        return true;
    }
    bool close()
    {
        m_stack.pop_back();
        return value_done();
    }
    bool value_done()
    {
        if (!m_stack.empty() && !m_stack.back().object)
            ++m_stack.back().index;
        return true;
    }

    std::vector<Frame> m_stack;
};

std::optional<std::uint64_t> read_unsigned(const Value& value)
{
    if (!value.is_number_unsigned())
        return std::nullopt;
    return value.get<std::uint64_t>();
}

std::optional<TextMap> read_map(const Value& value)
{
    if (!value.is_object())
        return std::nullopt;
    TextMap map;
    for (const auto& [key, member] : value.items()) {
        if (!member.is_string())
            return std::nullopt;
        map[key] = member.get<std::string>();
    }
    return map;
}

std::optional<std::vector<std::string>> read_texts(const Value& value)
{
    if (!value.is_array())
        return std::nullopt;
    std::vector<std::string> texts;
    for (const Value& element : value) {
        if (!element.is_string())
            return std::nullopt;
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

constexpr std::string_view ENTRY_KEYS[] = { "file_id", "item_id", "version", "folders", "hashes", "site_hashes", "installed_at" };
constexpr bool ENTRY_KEY_REQUIRED[] = { true, false, true, true, false, false, true };

// The seven fields of an entry in field order, nullptr where absent; nullopt when the shape is wrong.
std::optional<std::vector<const Value*>> entry_fields(const Value& value)
{
    std::vector<const Value*> fields(std::size(ENTRY_KEYS), nullptr);
    if (value.is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            fields[i] = json::find(value, ENTRY_KEYS[i]);
    } else if (value.is_array()) {
        if (value.size() > fields.size())
            return std::nullopt;
        for (std::size_t i = 0; i < value.size(); ++i)
            fields[i] = &value[i];
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!fields[i] && ENTRY_KEY_REQUIRED[i])
            return std::nullopt;
    }
    return fields;
}

std::optional<Entry> read_entry(const Value& value)
{
    auto fields = entry_fields(value);
    if (!fields)
        return std::nullopt;
    const auto& f = *fields;
    Entry entry;
    auto file_id = read_unsigned(*f[0]);
    auto item_id = f[1] ? read_unsigned(*f[1]) : std::optional<std::uint64_t> { 0 };
    auto folders = read_texts(*f[3]);
    auto hashes = f[4] ? read_map(*f[4]) : std::optional<TextMap> { TextMap {} };
    auto site_hashes = f[5] ? read_map(*f[5]) : std::optional<TextMap> { TextMap {} };
    auto installed_at = read_unsigned(*f[6]);
    if (!file_id || !item_id || !f[2]->is_string() || !folders || !hashes || !site_hashes || !installed_at)
        return std::nullopt;
    return Entry { *file_id, *item_id, f[2]->get<std::string>(), std::move(*folders), std::move(*hashes), std::move(*site_hashes), *installed_at };
}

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
    auto parsed = json::parse(text, json::ParseOptions { json::DuplicateKeys::LastWins, json::ByteOrderMark::Refuse, 128 });
    if (!parsed)
        return std::nullopt;
    DuplicateFinder finder;
    try {
        Value::sax_parse(text, &finder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (finder.found)
        return std::nullopt;

    const Value& root = *parsed;
    const Value* entries = nullptr;
    const Value* links = nullptr;
    if (root.is_object()) {
        entries = json::find(root, "entries");
        links = json::find(root, "links");
    } else if (root.is_array() && root.size() <= 2) {
        entries = root.size() > 0 ? &root[0] : nullptr;
        links = root.size() > 1 ? &root[1] : nullptr;
    } else {
        return std::nullopt;
    }
    Registry registry;
    if (entries) {
        if (!entries->is_array())
            return std::nullopt;
        for (const Value& element : *entries) {
            auto entry = read_entry(element);
            if (!entry)
                return std::nullopt;
            registry.entries.push_back(std::move(*entry));
        }
    }
    if (links) {
        auto map = read_map(*links);
        if (!map)
            return std::nullopt;
        registry.links = std::move(*map);
    }
    return registry;
}

namespace {

// Appends the pretty form of a value nested `indent` spaces deep, as part of a larger pretty
// form: a line feed in the text is always one between members, since strings escape theirs.
void append_nested(std::string& out, const Value& value, std::size_t indent)
{
    const std::string text = json::to_pretty(value);
    const std::string line_feed = "\n" + std::string(indent, ' ');
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        out.append(text, start, end - start);
        out += line_feed;
        start = end + 1;
    }
    out.append(text, start, std::string::npos);
}

}  // namespace

std::string serialize_registry(const Registry& registry)
{
    // The pretty form of {"entries":[...],"links":{...}}, written one entry at a time: a tree of
    // the whole file would take several times its size (many thousands of records).
    std::string out = "{\n  \"entries\": ";
    if (registry.entries.empty())
        out += "[]";
    else
        out += "[\n";
    for (std::size_t index = 0; index < registry.entries.size(); ++index) {
        const Entry& entry = registry.entries[index];
        Value object = Value::object();
        object["file_id"] = entry.file_id;
        object["item_id"] = entry.item_id;
        object["version"] = entry.version;
        object["folders"] = entry.folders;
        object["hashes"] = map_value(entry.hashes);
        object["site_hashes"] = map_value(entry.site_hashes);
        object["installed_at"] = entry.installed_at;
        out += "    ";
        append_nested(out, object, 4);
        out += index + 1 < registry.entries.size() ? ",\n" : "\n  ]";
    }
    out += ",\n  \"links\": ";
    append_nested(out, map_value(registry.links), 2);
    out += "\n}";
    return out;
}

}  // namespace skyloft::layout
