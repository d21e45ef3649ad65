// parse_registry reads the records from the parser's events. These tests hold it to the reading
// it replaced, kept here: the strict tree of the whole text, a second pass for the duplicate keys
// the records refuse, then the records taken from the tree.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "layout/registry.h"

namespace skyloft::layout {
namespace tree_reading {

using json::Value;

// Handler for the second pass over the text. It keeps a stack of frames, one per open object or
// array, and sets found when an object that is the root or a record repeats a key. Maps and
// unknown members may repeat keys, because the tree pass keeps their later value.
class DuplicateFinder : public nlohmann::json_sax<Value> {
public:
    // Set once and never cleared; parse_registry refuses the text if it is true after the pass.
    bool found = false;

    // Each scalar ends a value, so these handlers only advance the position in an enclosing array.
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
    // Returning false stops the pass at the first syntax error instead of going on.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Root is the top value. Entries is the list of records: the "entries" member of a root
    // object, or the first element of a root array. Entry is each element of that list when the
    // list is an array. Other is everything else, whose keys are never checked.
    enum class Role { Root, Entries, Entry, Other };
    // keys holds the keys seen so far in this object, key holds the latest one, and index counts
    // the finished elements when the frame is an array.
    struct Frame {
        Role role;
        bool object;
        std::set<std::string> keys;
        std::string key;
        std::size_t index = 0;
    };

    // Gives the role of the value about to open, from the frame on top of the stack. For [[{...}],
    // {...}], the outer array is Root, its element at index 0 is Entries, the object inside that
    // is Entry, and the element at index 1 is Other.
    Role child_role() const
    {
        if (m_stack.empty())
            return Role::Root;
        const Frame& parent = m_stack.back();
        if (parent.role == Role::Root)
            return (parent.object ? parent.key == "entries" : parent.index == 0) ? Role::Entries : Role::Other;
        // An entries member that is an object is refused by the tree pass anyway, so its members
        // are not checked as records.
        if (parent.role == Role::Entries && !parent.object)
            return Role::Entry;
        return Role::Other;
    }
    bool open(bool object)
    {
        // The role is taken before the push, while the parent is still on top of the stack.
        m_stack.push_back(Frame { child_role(), object, {}, {}, 0 });
        return true;
    }
    bool close()
    {
        // Popping first makes the finished container count as one element of its parent, not of
        // itself.
        m_stack.pop_back();
        return value_done();
    }
    bool value_done()
    {
        // Only arrays count positions, since objects are told apart by key. The empty-stack check
        // covers a scalar root.
        if (!m_stack.empty() && !m_stack.back().object)
            ++m_stack.back().index;
        return true;
    }

    std::vector<Frame> m_stack;
};

// Only nlohmann's unsigned kind passes. Negative numbers, "-0" included, are stored as signed
// integers, and fractions or exponents as floats, so -1, 1.0 and 1e3 all give nullopt.
std::optional<std::uint64_t> read_unsigned(const Value& value)
{
    if (!value.is_number_unsigned())
        return std::nullopt;
    return value.get<std::uint64_t>();
}

// Any member that is not text refuses the whole map. Duplicate keys were already reduced to their
// last value by the tree pass, so {"a": 1, "a": "/x"} reads as {"a": "/x"}, while {"a": "/x", "a":
// [1]} is refused.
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

// Accepts only an array whose elements are all text; one element of another kind refuses the whole
// list.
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

// The two arrays are parallel. Their order is also each field's position in the array form of a
// record, and read_entry indexes the fields by these positions.
constexpr std::string_view ENTRY_KEYS[] = { "file_id", "item_id", "version", "folders", "hashes", "site_hashes", "installed_at" };
constexpr bool ENTRY_KEY_REQUIRED[] = { true, false, true, true, false, false, true };

// Returns one pointer per field, null when the field is absent. An object is looked up by name,
// and an array is taken by position. A shorter array leaves its last fields absent, so [7, 3, "v",
// ["a"], {}, {}] has no installed_at and is refused.
std::optional<std::vector<const Value*>> entry_fields(const Value& value)
{
    std::vector<const Value*> fields(std::size(ENTRY_KEYS), nullptr);
    if (value.is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            fields[i] = json::find(value, ENTRY_KEYS[i]);
    } else if (value.is_array()) {
        // A record array may hold at most seven fields; an array of eight is refused here.
        if (value.size() > fields.size())
            return std::nullopt;
        for (std::size_t i = 0; i < value.size(); ++i)
            fields[i] = &value[i];
    } else {
        return std::nullopt;
    }
    // A missing required field refuses the record. An optional field that is present with a wrong
    // type, null included, is refused later by read_entry.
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
    auto file_id = read_unsigned(*f[0]);
    // An absent item_id reads as 0 and absent maps read as empty. A present one must still have
    // the right type.
    auto item_id = f[1] ? read_unsigned(*f[1]) : std::optional<std::uint64_t> { 0 };
    auto folders = read_texts(*f[3]);
    auto hashes = f[4] ? read_map(*f[4]) : std::optional<TextMap> { TextMap {} };
    auto site_hashes = f[5] ? read_map(*f[5]) : std::optional<TextMap> { TextMap {} };
    auto installed_at = read_unsigned(*f[6]);
    // f[2] is version. It is checked in place because only a text is accepted and there is no
    // default.
    if (!file_id || !item_id || !f[2]->is_string() || !folders || !hashes || !site_hashes || !installed_at)
        return std::nullopt;
    return Entry { *file_id, *item_id, f[2]->get<std::string>(), std::move(*folders), std::move(*hashes), std::move(*site_hashes), *installed_at };
}

// Both passes must accept the text: the strict tree, then the duplicate finder over the same
// bytes. Only then are the records taken from the tree.
std::optional<Registry> parse_registry(std::string_view text)
{
    // In the tree a duplicate key keeps its later value, a leading byte-order mark is refused, and
    // nesting deeper than 128 levels fails.
    auto parsed = json::parse(text, json::ParseOptions { json::DuplicateKeys::LastWins, json::ByteOrderMark::Refuse, 128 });
    if (!parsed)
        return std::nullopt;
    DuplicateFinder finder;
    try {
        // Any exception thrown by the second pass also refuses the text.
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
        // Scalar roots and arrays of three or more are refused.
        return std::nullopt;
    }
    Registry registry;
    // Unknown root keys are ignored, and an absent entries or links leaves that part empty.
    if (entries) {
        if (!entries->is_array())
            return std::nullopt;
        for (const Value& element : *entries) {
            auto entry = read_entry(element);
            // One bad record refuses the whole registry, not just that record.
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

}  // namespace tree_reading

namespace {

namespace fs = std::filesystem;

// Makes depth levels of brackets: nesting(2) is "[[]]". Under a root key the enclosing object adds
// one level, so nesting(127) reaches the limit of 128.
std::string nesting(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

// Builds a registry with one object-form record that already has file_id, version and folders. The
// caller adds installed_at and any other members, with no trailing comma. The record sits at depth
// 3, so nesting(125) inside it reaches 128.
std::string entry_with(std::string_view fields)
{
    return R"({"entries": [{"file_id": 7, "version": "1.0", "folders": ["a"], )" + std::string(fields) + "}]}";
}

struct ReadingCase {
    std::string name;
    std::string text;
    // Whether both readings are expected to return a registry.
    bool accepted;
};

// Texts at each rule of the records, each with whether it is read.
std::vector<ReadingCase> reading_cases()
{
    // Map cases follow the last-wins rule: a map is refused only when the value that wins for some
    // key is not text.
    return {
        // The root.
        { "empty object", "{}", true },
        { "empty array", "[]", true },
        { "entries only in the array form", "[[]]", true },
        { "array form with null entries", "[null]", false },
        { "array form with null links", "[[], null]", false },
        { "array form of three", "[[], {}, 1]", false },
        { "array form of three empty", "[[], {}, []]", false },
        { "scalar roots", "null", false },
        { "true root", "true", false },
        { "empty text", "", false },
        { "white space only", " \n\t ", false },
        // Duplicate keys where they refuse and where the later wins.
        { "entries twice", R"({"entries": [], "entries": []})", false },
        { "links twice", R"({"links": {}, "links": {}})", false },
        { "unknown root key twice", R"({"x": 1, "x": 1})", false },
        { "root key twice through an escape", R"({"entries": [], "\u0065ntries": []})", false },
        { "entry key twice", entry_with(R"("installed_at": 1, "version": "2")"), false },
        { "unknown entry key twice", entry_with(R"("installed_at": 1, "note": 1, "note": 1)"), false },
        { "entry key twice through an escape", entry_with(R"("installed_at": 1, "fil\u0065_id": 8)"), false },
        { "entry key twice in the array form", R"([[{"file_id": 7, "file_id": 7, "version": "", "folders": [], "installed_at": 1}]])", false },
        { "map key twice: later text wins", entry_with(R"("installed_at": 1, "hashes": {"a": "1", "b": "x", "a": "2"})"), true },
        { "map key twice: no text replaced by text", entry_with(R"("installed_at": 1, "site_hashes": {"a": null, "a": "2"})"), true },
        { "map key twice: object replaced by text", R"({"links": {"a": {"b": [1]}, "a": "/x"}})", true },
        { "map key twice: text replaced by no text", R"({"links": {"a": "/x", "a": [1]}})", false },
        { "map key twice: no text twice", R"({"links": {"a": 1, "b": "/y", "a": false}})", false },
        { "map keys twice each", R"({"links": {"a": 1, "b": 2, "a": "/x", "b": "/y"}})", true },
        { "links twice in the array form", R"([[], {"a": 1, "a": "/x"}])", true },
        { "keys twice inside an unknown entry member", entry_with(R"("installed_at": 1, "note": {"y": 1, "y": 2})"), true },
        { "keys twice inside an unknown root member", R"({"x": [{"y": 1, "y": 2}], "entries": []})", true },
        // Wrong types.
        { "entries null", R"({"entries": null})", false },
        { "entries an object", R"({"entries": {}})", false },
        { "entries a text", R"({"entries": "[]"})", false },
        { "links an array", R"({"links": []})", false },
        { "links null", R"({"links": null})", false },
        { "entry a number", R"({"entries": [1]})", false },
        { "entry null", R"({"entries": [null]})", false },
        { "file_id a text", R"({"entries": [{"file_id": "7", "version": "", "folders": [], "installed_at": 1}]})", false },
        { "file_id true", R"({"entries": [{"file_id": true, "version": "", "folders": [], "installed_at": 1}]})", false },
        { "version a number", R"({"entries": [{"file_id": 7, "version": 1, "folders": [], "installed_at": 1}]})", false },
        { "version null", R"({"entries": [{"file_id": 7, "version": null, "folders": [], "installed_at": 1}]})", false },
        { "folders a text", R"({"entries": [{"file_id": 7, "version": "", "folders": "a", "installed_at": 1}]})", false },
        { "folders an object", R"({"entries": [{"file_id": 7, "version": "", "folders": {}, "installed_at": 1}]})", false },
        { "folder a number", R"({"entries": [{"file_id": 7, "version": "", "folders": ["a", 1], "installed_at": 1}]})", false },
        { "folder an array", R"({"entries": [{"file_id": 7, "version": "", "folders": [["a"]], "installed_at": 1}]})", false },
        { "hashes an array", entry_with(R"("installed_at": 1, "hashes": ["a"])"), false },
        { "hashes null", entry_with(R"("installed_at": 1, "hashes": null)"), false },
        { "hash a number", entry_with(R"("installed_at": 1, "hashes": {"a": 1})"), false },
        { "site hash an object", entry_with(R"("installed_at": 1, "site_hashes": {"a": {}})"), false },
        { "installed_at a text", entry_with(R"("installed_at": "5")"), false },
        { "item_id null", entry_with(R"("installed_at": 1, "item_id": null)"), false },
        { "unknown members of any type", entry_with(R"("installed_at": 1, "n": null, "o": {"a": [1, {"b": -1.5}]}, "t": true)"), true },
        // Numbers.
        { "zero", entry_with(R"("installed_at": 0)"), true },
        { "largest unsigned", entry_with(R"("installed_at": 18446744073709551615)"), true },
        { "past the largest unsigned", entry_with(R"("installed_at": 18446744073709551616)"), false },
        { "negative", entry_with(R"("installed_at": -1)"), false },
        { "negative zero", entry_with(R"("installed_at": -0)"), false },
        { "fraction", entry_with(R"("installed_at": 1.0)"), false },
        { "exponent", entry_with(R"("installed_at": 1e3)"), false },
        { "leading zero", entry_with(R"("installed_at": 01)"), false },
        { "plus sign", entry_with(R"("installed_at": +1)"), false },
        { "negative item_id", entry_with(R"("installed_at": 1, "item_id": -3)"), false },
        // Byte-order marks, trailing bytes and white space.
        { "byte-order mark", "\xEF\xBB\xBF{}", false },
        { "broken byte-order mark", "\xEF\xBB{}", false },
        { "byte-order mark after the value", "{}\xEF\xBB\xBF", false },
        { "trailing text", "{} x", false },
        { "second value", "{}{}", false },
        { "trailing comma", "[[],]", false },
        { "NUL after the value (nlohmann's reader would take it for the end)", std::string("{}\0 x", 5), false },
        { "NUL inside the value", std::string("[\0]", 3), false },
        { "JSON white space around", " \r\n\t{}\n ", true },
        { "form feed", "\f{}", false },
        { "comment", "{} /* x */", false },
        // Depth: 128 levels of nesting at most, wherever they are.
        { "nesting of 128 under a root key", R"({"x": )" + nesting(127) + "}", true },
        { "nesting of 129 under a root key", R"({"x": )" + nesting(128) + "}", false },
        { "nesting of 128 in a replaced map member", R"({"links": {"a": )" + nesting(126) + R"(, "a": "/x"}})", true },
        { "nesting of 129 in a replaced map member", R"({"links": {"a": )" + nesting(127) + R"(, "a": "/x"}})", false },
        { "nesting of 128 in an entry", entry_with(R"("installed_at": 1, "note": )" + nesting(125)), true },
        { "nesting of 129 in an entry", entry_with(R"("installed_at": 1, "note": )" + nesting(126)), false },
        // Array forms.
        { "entry array complete", R"([[[7, 3, "v", ["a"], {"a": "h"}, {}, 9]]])", true },
        { "entry array of eight", R"([[[7, 3, "v", ["a"], {}, {}, 9, 1]]])", false },
        { "entry array of six", R"([[[7, 3, "v", ["a"], {}, {}]]])", false },
        { "entry array with null item_id", R"([[[7, null, "v", ["a"], {}, {}, 9]]])", false },
        { "entry array with null hashes", R"([[[7, 3, "v", ["a"], null, {}, 9]]])", false },
        { "entry array empty", "[[[]]]", false },
        { "both entry forms in one list",
            R"({"entries": [[1, 0, "a", [], {}, {}, 2], {"file_id": 3, "version": "b", "folders": ["x"], "installed_at": 4}], "links": {"x": "/y"}})",
            true },
        // Missing fields.
        { "missing file_id", R"({"entries": [{"version": "", "folders": [], "installed_at": 1}]})", false },
        { "missing version", R"({"entries": [{"file_id": 7, "folders": [], "installed_at": 1}]})", false },
        { "missing folders", R"({"entries": [{"file_id": 7, "version": "", "installed_at": 1}]})", false },
        { "missing installed_at", R"({"entries": [{"file_id": 7, "version": "", "folders": []}]})", false },
        { "empty entry", R"({"entries": [{}]})", false },
        { "optional fields absent", R"({"entries": [{"file_id": 7, "version": "", "folders": [], "installed_at": 1}]})", true },
        { "a bad entry after a good one", R"({"entries": [{"file_id": 7, "version": "", "folders": [], "installed_at": 1}, 5]})", false },
        // Escapes and text beyond ASCII.
        { "escaped field names", R"({"\u0065ntries": [{"fil\u0065_id": 7, "v\u0065rsion": "", "folders": [], "installed_at": 1}]})", true },
        { "escapes in texts", R"({"entries": [{"file_id": 7, "version": "\"1\"\n\u00e9\ud83d\ude00", "folders": ["a\\b", "\u0000"], "installed_at": 1}]})", true },
        { "lone surrogate", entry_with(R"("installed_at": 1, "hashes": {"a": "\ud83d"})"), false },
        { "keys beyond ASCII", "{\"links\": {\"\xC3\xA9\": \"/\xE2\x82\xAC\", \"e\\u0301\": \"/x\", \"\": \"\"}}", true },
        { "unknown root key beyond ASCII", "{\"\xC3\xABntries\": 5, \"entries\": []}", true },
        { "invalid UTF-8 in a key", "{\"links\": {\"\xC3\": \"/x\"}}", false },
        { "invalid UTF-8 in an unknown member", "{\"x\": \"\xF5\x80\x80\x80\"}", false },
        { "raw control character in a text", "{\"links\": {\"a\": \"\x01\"}}", false },
        { "bad escape", R"({"links": {"a": "\x"}})", false },
    };
}

std::vector<std::pair<std::string, std::string>> corpus_texts()
{
    std::vector<std::pair<std::string, std::string>> texts;
    // Each file is read whole in binary mode, so NULs and invalid bytes reach both readers
    // unchanged.
    for (const auto& file : fs::directory_iterator(REGISTRY_CORPUS_DIR)) {
        std::ostringstream content;
        content << std::ifstream(file.path(), std::ios::binary).rdbuf();
        texts.emplace_back(file.path().filename().string(), std::move(content).str());
    }
    // Directory order is unspecified, so sorting by file name gives the same order and the same
    // traces on every run.
    std::sort(texts.begin(), texts.end());
    return texts;
}

void expect_same_reading(const std::string& text)
{
    // Two nullopt results compare equal, so a text refused by both readings also passes.
    EXPECT_EQ(parse_registry(text), tree_reading::parse_registry(text)) << "text: " << text;
}

TEST(RegistryReading, AgreesWithTheTreeReadingOnTheFuzzCorpus)
{
    auto texts = corpus_texts();
    // Guards against an empty or missing corpus, where the loop would pass without testing
    // anything.
    ASSERT_GE(texts.size(), 15u);
    std::size_t accepted = 0;
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        expect_same_reading(text);
        accepted += parse_registry(text).has_value();
    }
    // Together with the next check, this requires the corpus to hold both accepted and refused
    // texts.
    EXPECT_GT(accepted, 0u);
    EXPECT_LT(accepted, texts.size());
}

TEST(RegistryReading, AgreesWithTheTreeReadingAtEachRule)
{
    for (const ReadingCase& c : reading_cases()) {
        SCOPED_TRACE(c.name);
        auto read = parse_registry(c.text);
        EXPECT_EQ(read, tree_reading::parse_registry(c.text));
        EXPECT_EQ(read.has_value(), c.accepted);
    }
}

TEST(RegistryReading, ReadsWhatTheTreeReadingReadsToTheLastField)
{
    // Object-form members in shuffled order, an unknown root key, one array-form and one
    // object-form record, and site_hashes with "k" twice, which reads as "2".
    const auto read = parse_registry(
        R"({"links": {"b": "/2", "a": "/1"}, "x": [1], "entries": [[1, 2, "v", ["F", "g"], {"F": "h"}, {"g": "s", "F": "t"}, 3],)"
        R"( {"installed_at": 6, "hashes": {}, "site_hashes": {"k": "1", "k": "2"}, "folders": [], "version": "\u00e9", "item_id": 5, "file_id": 4}]})");
    ASSERT_TRUE(read);
    const Registry expected { { Entry { 1, 2, "v", { "F", "g" }, { { "F", "h" } }, { { "F", "t" }, { "g", "s" } }, 3 },
                                  Entry { 4, 5, "\xC3\xA9", {}, {}, { { "k", "2" } }, 6 } },
        { { "a", "/1" }, { "b", "/2" } } };
    EXPECT_EQ(*read, expected);

    // The written form of many records, as "installed.json" holds them.
    Registry many;
    // Ids 1 to 300 give item_ids 0 to 3 through id % 4, empty site_hashes on odd ids, and a link
    // for every 50th id, six links in all. Both readings must give back the registry that was
    // written.
    for (std::uint64_t id = 1; id <= 300; ++id) {
        std::string folder = "folder-" + std::to_string(id);
        many.entries.push_back(Entry { id, id % 4, "1." + std::to_string(id), { folder, folder + "-b" }, { { folder, "h" + std::to_string(id) } },
            id % 2 ? TextMap {} : TextMap { { folder + "-b", "s" } }, 1700000000 + id });
        if (id % 50 == 0)
            many.links[folder] = "/storage/" + folder;
    }
    const std::string written = serialize_registry(many);
    EXPECT_EQ(parse_registry(written), many);
    EXPECT_EQ(tree_reading::parse_registry(written), many);
}

// Every text a byte away from a known one: cut short, a byte left out, a byte replaced.
TEST(RegistryReading, AgreesWithTheTreeReadingOnDamagedTexts)
{
    std::vector<std::string> seeds;
    for (auto& [name, text] : corpus_texts())
        seeds.push_back(std::move(text));
    seeds.push_back(serialize_registry(Registry { { Entry { 1, 2, "v", { "a" }, { { "a", "h" } }, { { "a", "s" } }, 3 } }, { { "L", "/x" } } }));
    // Map key "a" is first a number and then text, so damage near it moves the text between
    // accepted and refused under last wins.
    seeds.push_back(R"({"links": {"a": 1, "a": "/x"}, "entries": [[1, 0, "", [], {}, {}, 2]]})");
    // Eleven bytes: quote, minus, zero, brackets, braces, comma, colon, backslash and 0xFF.
    // Iterating the string_view leaves out the literal's terminating NUL.
    constexpr std::string_view REPLACEMENTS = "\"-0[{}],:\\\xff";
    for (const std::string& seed : seeds) {
        SCOPED_TRACE(seed);
        // Each position gives 13 texts: the prefix cut at that byte, the text without that byte,
        // and the text with that byte replaced by each of the 11.
        for (std::size_t at = 0; at < seed.size(); ++at) {
            expect_same_reading(seed.substr(0, at));
            expect_same_reading(seed.substr(0, at) + seed.substr(at + 1));
            for (char replacement : REPLACEMENTS) {
                std::string changed = seed;
                changed[at] = replacement;
                expect_same_reading(changed);
            }
        }
    }
}

}  // namespace
}  // namespace skyloft::layout
