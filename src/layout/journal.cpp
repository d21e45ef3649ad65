/*
 * Records a multi-step operation on add-ons in a JSON file so that one cut short can later be
 * finished or rolled back. start_journal writes the file into the journal folder below W, and
 * finish_journal applies the journal's registry changes, disposes of its finished leftovers and
 * deletes the file. list_journals reads every readable journal in name order. settle_journal
 * confines every path the journal names to the add-on, work and external folders, then either
 * finishes the journal or undoes the steps taken and closes it. Paths and names are stored
 * percent-encoded, so any byte sequence reads back unchanged.
 */
#include "layout/journal.h"

#include <algorithm>

#include "common/json.h"
#include "common/text.h"
#include "layout/registry.h"
#include "log/log.h"

namespace skyloft::layout {

namespace {

// Paths are bytes; JSON texts must be UTF-8. Bytes outside valid UTF-8, and "%" itself, are
// written as "%XX", so every path reads back exactly.
std::string encode(const std::string& bytes)
{
    // Upper-case digits only, because decode accepts no others. Example: a lone byte 0xE9 that is
    // not valid UTF-8 becomes "%E9", and "%" becomes "%25".
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t code_point = 0;
        std::size_t length = 1;
        // '%' is escaped even though it is valid UTF-8; otherwise decode would read a literal
        // "%41" in a path as an escape. A valid sequence is copied whole, with its length as the
        // decoder reports it.
        if (bytes[i] != '%' && text::decode_utf8_at(bytes, i, &code_point, &length)) {
            out.append(bytes, i, length);
            i += length;
            continue;
        }
        // Only this one byte is escaped. The next byte is tried again as the start of a UTF-8
        // sequence, so one bad byte does not swallow the valid characters after it.
        auto byte = static_cast<unsigned char>(bytes[i++]);
        out += '%';
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0xF];
    }
    return out;
}

std::optional<std::string> decode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two digits must follow the '%'. For "ab%4" (size 4), i is 2 and i + 2 is 4, so the text
        // is refused; "ab%41" passes.
        if (i + 2 >= text.size())
            return std::nullopt;
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            // Lower-case digits are refused ("%e9" fails), since encode never writes them.
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        int high = digit(text[i + 1]);
        int low = digit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's ++i then moves past the second one.
        i += 2;
    }
    return out;
}

// The words from_json maps back to StepKind. A value outside the three enumerators also gets
// "move".
const char* kind_name(StepKind kind)
{
    switch (kind) {
    case StepKind::Move:
        return "move";
    case StepKind::CreateLink:
        return "create_link";
    case StepKind::RemoveLink:
        return "remove_link";
    }
    return "move";
}

json::Value texts(const std::vector<std::string>& items)
{
    json::Value array = json::Value::array();
    for (const auto& item : items)
        array.push_back(encode(item));
    return array;
}

json::Value paths(const std::vector<std::filesystem::path>& items)
{
    json::Value array = json::Value::array();
    for (const auto& item : items)
        array.push_back(encode(item.string()));
    return array;
}

// Each new link is written as a two-element array [name, target], the shape from_json requires.
// Every name and path goes through encode.
json::Value to_json(const Journal& journal)
{
    json::Value steps = json::Value::array();
    for (const PlanStep& step : journal.steps)
        steps.push_back(json::Value { { "kind", kind_name(step.kind) }, { "from", encode(step.from.string()) }, { "to", encode(step.to.string()) } });
    json::Value links = json::Value::array();
    for (const auto& [name, target] : journal.new_links)
        links.push_back(json::Value::array({ encode(name), encode(target.string()) }));
    return json::Value {
        { "operation", journal.operation },
        { "names", texts(journal.names) },
        { "steps", std::move(steps) },
        { "finished_leftovers", paths(journal.finished_leftovers) },
        { "undone_leftovers", paths(journal.undone_leftovers) },
        { "forget", texts(journal.forget) },
        { "forget_links", texts(journal.forget_links) },
        { "new_links", std::move(links) },
    };
}

// A non-string or a malformed escape gives none, and that rejects the whole journal.
std::optional<std::string> text_at(const json::Value& value)
{
    if (!value.is_string())
        return std::nullopt;
    return decode(value.get<std::string>());
}

// A missing key or a non-array value fails, as does any bad item. T is built from the decoded
// text, so it serves both string lists and path lists.
template<typename T>
bool read_list(const json::Value& object, const char* key, std::vector<T>& out)
{
    const json::Value* array = json::find(object, key);
    if (!array || !array->is_array())
        return false;
    for (const json::Value& item : *array) {
        auto text = text_at(item);
        if (!text)
            return false;
        out.emplace_back(*text);
    }
    return true;
}

// All or nothing: any absent or malformed field rejects the journal, and list_journals then skips
// that file.
std::optional<Journal> from_json(const json::Value& value)
{
    if (!value.is_object())
        return std::nullopt;
    Journal journal;
    const json::Value* operation = json::find(value, "operation");
    const json::Value* steps = json::find(value, "steps");
    const json::Value* links = json::find(value, "new_links");
    if (!operation || !operation->is_string() || !steps || !steps->is_array() || !links || !links->is_array())
        return std::nullopt;
    journal.operation = operation->get<std::string>();
    if (!read_list(value, "names", journal.names) || !read_list(value, "finished_leftovers", journal.finished_leftovers)
        || !read_list(value, "undone_leftovers", journal.undone_leftovers) || !read_list(value, "forget", journal.forget)
        || !read_list(value, "forget_links", journal.forget_links))
        return std::nullopt;
    for (const json::Value& item : *steps) {
        if (!item.is_object())
            return std::nullopt;
        const json::Value* kind = json::find(item, "kind");
        // A missing or undecodable "from" or "to" leaves none here, which rejects the step below.
        auto from = item.contains("from") ? text_at(item["from"]) : std::nullopt;
        auto to = item.contains("to") ? text_at(item["to"]) : std::nullopt;
        if (!kind || !kind->is_string() || !from || !to)
            return std::nullopt;
        std::string name = kind->get<std::string>();
        // Any unknown word maps to RemoveLink here, so it is the check right after that refuses
        // unknown kinds. Example: "copy" is mapped, then rejected.
        StepKind step_kind = name == "move" ? StepKind::Move : name == "create_link" ? StepKind::CreateLink : StepKind::RemoveLink;
        if (name != "move" && name != "create_link" && name != "remove_link")
            return std::nullopt;
        journal.steps.push_back(PlanStep { step_kind, *from, *to });
    }
    for (const json::Value& item : *links) {
        if (!item.is_array() || item.size() != 2)
            return std::nullopt;
        auto name = text_at(item[0]);
        auto target = text_at(item[1]);
        if (!name || !target)
            return std::nullopt;
        journal.new_links.emplace_back(*name, *target);
    }
    return journal;
}

// The work folder ".skyl-manager" that holds `path`, if any.
std::optional<std::filesystem::path> holding_work_folder(const std::filesystem::path& path)
{
    // Starts at the parent, so a path that is itself a work folder is not returned. The loop stops
    // at the root, which is its own parent. Example: "/c/.skyl-manager/staging/x/" gives
    // "/c/.skyl-manager".
    std::filesystem::path current = without_trailing_separator(path).parent_path();
    while (!current.empty() && current != current.parent_path()) {
        if (current.filename() == WORK_FOLDER_NAME)
            return current;
        current = current.parent_path();
    }
    return std::nullopt;
}

// A path made absolute and plain (no "." parts, no trailing separator); none when it holds a
// ".." part, which no path an operation writes does.
std::optional<std::filesystem::path> plain_absolute(const std::filesystem::path& path)
{
    std::error_code error;
    // Normalizing is lexical: links are not resolved here, and the later checks look at link
    // entries themselves.
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error || path.empty())
        return std::nullopt;
    std::filesystem::path normal = without_trailing_separator(absolute.lexically_normal());
    for (const auto& part : normal) {
        if (part == "..")
            return std::nullopt;
    }
    return normal;
}

// The path `relative` names below `root`, when it lies strictly below it.
std::optional<std::filesystem::path> relative_below(const std::filesystem::path& path, const std::filesystem::path& root)
{
    // Comparison is by path parts, not text. With root "/c": "/c/x/y" gives "x/y", while "/c"
    // gives "." and "/cx" gives "../cx", and both are refused.
    std::filesystem::path relative = path.lexically_relative(root);
    if (relative.empty() || relative == "." || *relative.begin() == "..")
        return std::nullopt;
    return relative;
}

// Where a journal may act: the Community and storage folders (their add-ons, one name below
// them), the work folders (anything below them), and, for an add-on kept outside both (an
// external add-on, whose link or `links` record names it), that folder and the work folder
// beside it.
struct Confinement {
    std::vector<std::filesystem::path> addon_roots;
    std::vector<std::filesystem::path> work_roots;
    std::vector<std::filesystem::path> external_copies;
};

Confinement confinement_of(const Folders& folders, const Journal& journal, platform::FileSystem& fs)
{
    // Paths that cannot be made plain are left out, which only narrows what the journal may touch.
    Confinement allowed;
    auto add = [](std::vector<std::filesystem::path>& list, const std::filesystem::path& path) {
        if (auto plain = plain_absolute(path))
            list.push_back(*plain);
    };
    add(allowed.addon_roots, folders.community);
    // W counts only when community_work_folder succeeds, and that call may create it. The storage
    // side's work folder is listed without being checked or created.
    if (auto work = community_work_folder(folders, fs))
        add(allowed.work_roots, *work);
    if (folders.library) {
        add(allowed.addon_roots, *folders.library);
        add(allowed.work_roots, *folders.library / WORK_FOLDER_NAME);
    }
    Registry registry = load_registry(folders, fs);
    for (const auto& name : journal.names) {
        // Invalid names such as ".." or ones holding "/" cannot open a link target.
        if (!valid_folder_name(name))
            continue;
        std::vector<std::filesystem::path> targets;
        // Exactly the journal's name: a link that differs from it only in case is another
        // add-on's, and its target is no folder this journal may act on.
        if (auto target = fs.read_link(folders.community / name))
            targets.push_back(target->is_absolute() ? *target : folders.community / *target);
        if (auto recorded = find_link(registry, name))
            targets.push_back(*recorded);
        for (const auto& target : targets) {
            auto plain = plain_absolute(target);
            // A target that cannot be made plain, or is a root (its own parent), is skipped.
            if (!plain || plain->parent_path() == *plain)
                continue;
            allowed.external_copies.push_back(*plain);
            // The work folder beside an external copy is allowed too, so the journal may name
            // copies kept there.
            allowed.work_roots.push_back(plain->parent_path() / WORK_FOLDER_NAME);
        }
    }
    return allowed;
}

// True when no folder between `root` and `path` (both excluded) is a link: a path "below" a
// folder must not lead out of it through a link inside it.
bool no_link_between(const std::filesystem::path& root, const std::filesystem::path& relative, platform::FileSystem& fs)
{
    // Checks each folder from root down to the parent of the final part; the final part is left
    // out because a step may move or remove a link there. Example: root "/w" and "a/b/c" check
    // "/w/a" and "/w/a/b". A missing folder passes.
    std::filesystem::path current = root;
    std::filesystem::path parent = relative.parent_path();
    for (const auto& part : parent) {
        current /= part;
        auto metadata = fs.link_status(current);
        if (metadata && metadata->type == platform::EntryType::Link)
            return false;
    }
    return true;
}

enum class Use { Step, Leftover };

// The journal's path rebuilt from the root it lies below, or none when it lies outside the
// journal's confinement.
std::optional<std::filesystem::path> confined(const std::filesystem::path& path, Use use, const Confinement& allowed, platform::FileSystem& fs)
{
    auto plain = plain_absolute(path);
    if (!plain)
        return std::nullopt;
    // Work roots come first and allow any depth, but only while the root is a real folder and no
    // link lies between. Leftovers may lie only there, so disposal never names an add-on in C or S
    // directly.
    for (const auto& root : allowed.work_roots) {
        // The work folder itself is no more followed through a link than the folders below it.
        auto relative = relative_below(*plain, root);
        if (relative && is_real_folder(root, fs) && no_link_between(root, *relative, fs))
            return root / *relative;
    }
    if (use == Use::Leftover)
        return std::nullopt;
    for (const auto& root : allowed.addon_roots) {
        auto relative = relative_below(*plain, root);
        // In the Community or storage folder, only an entry one part below the root with a valid
        // folder name is allowed.
        if (relative && relative->parent_path().empty() && valid_folder_name(relative->string()))
            return root / *relative;
    }
    // Not the folders beside an external copy: nothing tells a new package placed there from a
    // folder of the user's own of the same name.
    for (const auto& copy : allowed.external_copies) {
        // An external copy is allowed only as that exact path, never anything below it.
        if (*plain == copy)
            return copy;
    }
    return std::nullopt;
}

// The journal with every path rebuilt below its root, or the first path that lies elsewhere.
std::expected<Journal, std::filesystem::path> confine(const Folders& folders, const Journal& journal, platform::FileSystem& fs)
{
    // Rewrites a copy of the journal. Step paths are checked first, then leftovers, then new-link
    // targets, and the first path refused is returned.
    const Confinement allowed = confinement_of(folders, journal, fs);
    Journal out = journal;
    auto check = [&](std::filesystem::path& path, Use use) -> bool {
        auto inside = confined(path, use, allowed, fs);
        if (!inside)
            return false;
        path = *inside;
        return true;
    };
    for (PlanStep& step : out.steps) {
        if (!check(step.from, Use::Step))
            return std::unexpected(step.from);
        if (!check(step.to, Use::Step))
            return std::unexpected(step.to);
    }
    for (auto* leftovers : { &out.finished_leftovers, &out.undone_leftovers }) {
        for (auto& path : *leftovers) {
            if (!check(path, Use::Leftover))
                return std::unexpected(path);
        }
    }
    for (auto& [name, target] : out.new_links) {
        if (!check(target, Use::Step))
            return std::unexpected(target);
    }
    return out;
}

// Renames the journal to a name no listing reads, where it stays for whoever looks into it.
void set_aside(const std::filesystem::path& file, const Journal& journal, const std::filesystem::path& outside, platform::FileSystem& fs)
{
    // The first free name among ".set-aside", ".set-aside.1" and so on. That name no longer ends
    // in ".json", so list_journals skips it; a file the move failed on keeps its name and is read
    // again.
    std::filesystem::path aside = file;
    aside += ".set-aside";
    aside = free_path(aside, fs);
    const bool moved = static_cast<bool>(fs.move(file, aside));
    write_log(LogLevel::Warn, "a journal of " + journal.operation + " names " + outside.string()
            + ", which is outside the add-on folders; nothing it names was touched and it was "
            + (moved ? "set aside as " + aside.string() : "left at " + file.string()));
}

}  // namespace

Result<std::filesystem::path> journal_path(const Folders& folders, std::string_view id, platform::FileSystem& fs)
{
    // Both the work folder and its journal subfolder go through own_folder, so either may be
    // created here and a link at either is refused. The id is used as given.
    auto work = TRY(community_work_folder(folders, fs));
    auto folder = TRY(work_subfolder(work, JOURNAL_FOLDER_NAME, fs));
    return folder / (std::string(id) + ".json");
}

Result<void> write_journal(const std::filesystem::path& file, const Journal& journal, platform::FileSystem& fs)
{
    TRY(fs.write_file(file, json::to_pretty(to_json(journal))));
    return {};
}

Result<std::filesystem::path> start_journal(const Folders& folders, std::string_view id, const Journal& journal,
    platform::FileSystem& fs)
{
    // Returns the file so that the same journal can be finished, closed or settled later.
    auto file = TRY(journal_path(folders, id, fs));
    TRY(write_journal(file, journal, fs));
    return file;
}

std::vector<std::pair<std::filesystem::path, Journal>> list_journals(const Folders& folders, platform::FileSystem& fs)
{
    std::vector<std::pair<std::filesystem::path, Journal>> found;
    // Fails quietly with an empty list. Unlike journal_path it does not create the journal folder,
    // though community_work_folder may create W.
    auto work = community_work_folder(folders, fs);
    if (!work)
        return found;
    std::filesystem::path folder = *work / JOURNAL_FOLDER_NAME;
    if (!is_real_folder(folder, fs))
        return found;
    auto names = fs.list_folder(folder);
    if (!names)
        return found;
    std::ranges::sort(*names);
    for (const std::string& name : *names) {
        if (!name.ends_with(".json"))
            continue;
        // Files that cannot be read (within JOURNAL_MAX_BYTES), parsed or converted are skipped
        // and left where they are.
        auto content = fs.read_file(folder / name, JOURNAL_MAX_BYTES);
        if (!content)
            continue;
        auto parsed = json::parse(*content);
        if (!parsed)
            continue;
        if (auto journal = from_json(*parsed))
            found.emplace_back(folder / name, std::move(*journal));
    }
    return found;
}

Result<void> finish_journal(const Folders& folders, const std::filesystem::path& file, const Journal& journal,
    platform::FileSystem& fs)
{
    // The registry is written only when the journal changes it. forget_folder is given the folder
    // names computed against the registry being updated.
    if (!journal.forget.empty() || !journal.forget_links.empty() || !journal.new_links.empty()) {
        auto saved = update_registry(folders, [&](Registry& registry) {
            for (const std::string& name : journal.forget)
                forget_folder(registry, name, addon_folder_names(folders, registry, fs));
            for (const std::string& name : journal.forget_links)
                remove_links(registry, name);
            for (const auto& [name, target] : journal.new_links)
                set_link(registry, name, target);
            return true;
        }, fs);
        // When saving fails, the leftovers and the journal file stay, so the journal can be
        // settled again later.
        if (!saved)
            return saved;
    }
    // Disposal results and the failure to delete the file are ignored; the registry change has
    // already been saved.
    for (const auto& leftover : journal.finished_leftovers)
        dispose(leftover, fs);
    (void)fs.remove_tree(file);
    return {};
}

void close_undone_journal(const std::filesystem::path& file, const Journal& journal, platform::FileSystem& fs)
{
    // No registry change here: the undone operation's records were never meant to change.
    for (const auto& leftover : journal.undone_leftovers)
        dispose(leftover, fs);
    (void)fs.remove_tree(file);
}

Result<Settled> settle_journal(const Folders& folders, const std::filesystem::path& file, const Journal& found,
    platform::FileSystem& fs)
{
    // A journal is a file anyone could have written: it is acted on only where it may act.
    auto confined_journal = confine(folders, found, fs);
    if (!confined_journal) {
        set_aside(file, found, confined_journal.error(), fs);
        return Settled::SetAside;
    }
    const Journal& journal = *confined_journal;
    // Finishes when the journal has no steps or its last step took effect; only a journal cut
    // short before its end is undone.
    if (journal.steps.empty() || step_took_effect(journal.steps.back(), fs)) {
        TRY(finish_journal(folders, file, journal, fs));
        return Settled::Finished;
    }
    auto failures = undo_steps_taken(journal.steps, fs);
    // On any undo failure the journal file is kept, and the error names where the first failed
    // step left the add-on.
    if (!failures.empty()) {
        const UndoFailure& first = failures.front();
        return std::unexpected(Error(first.error).prefixed("an operation that was cut short left it in " + first.left_at.string() + ", where it is kept: "));
    }
    close_undone_journal(file, journal, fs);
    return Settled::RolledBack;
}

bool dispose(const std::filesystem::path& path, platform::FileSystem& fs)
{
    // When removal fails and the path lies inside a real work folder, it is moved into that
    // folder's trash subfolder under a free name. Example: ".../.skyl-manager/backup/Foo" becomes
    // ".../.skyl-manager/trash/Foo" or "Foo.1". Returns whether the path is gone.
    if (fs.remove_tree(path))
        return true;
    if (auto work = holding_work_folder(path); work && is_real_folder(*work, fs)) {
        if (auto trash = work_subfolder(*work, TRASH_FOLDER_NAME, fs))
            (void)fs.move(path, free_path(*trash / without_trailing_separator(path).filename(), fs));
    }
    return !entry_exists(path, fs);
}

std::filesystem::path free_path(const std::filesystem::path& base, platform::FileSystem& fs)
{
    // Returns base, base.1, base.2 and so on, whichever comes first that is absent. Links are not
    // followed, so a broken link counts as taken. Example: "j.json.set-aside" taken gives
    // "j.json.set-aside.1".
    if (!entry_exists(base, fs))
        return base;
    for (int n = 1;; ++n) {
        std::filesystem::path candidate = base;
        candidate += '.';
        candidate += std::to_string(n);
        if (!entry_exists(candidate, fs))
            return candidate;
    }
}

}  // namespace skyloft::layout
