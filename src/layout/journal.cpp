#include "layout/journal.h"

#include <algorithm>

#include "common/json.h"
#include "common/text.h"
#include "layout/registry.h"

namespace skyloft::layout {

namespace {

// Paths are bytes; JSON texts must be UTF-8. Bytes outside valid UTF-8, and "%" itself, are
// written as "%XX", so every path reads back exactly.
std::string encode(const std::string& bytes)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t code_point = 0;
        std::size_t length = 1;
        if (bytes[i] != '%' && text::decode_utf8_at(bytes, i, &code_point, &length)) {
            out.append(bytes, i, length);
            i += length;
            continue;
        }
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
        if (i + 2 >= text.size())
            return std::nullopt;
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        int high = digit(text[i + 1]);
        int low = digit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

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

std::optional<std::string> text_at(const json::Value& value)
{
    if (!value.is_string())
        return std::nullopt;
    return decode(value.get<std::string>());
}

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
        auto from = item.contains("from") ? text_at(item["from"]) : std::nullopt;
        auto to = item.contains("to") ? text_at(item["to"]) : std::nullopt;
        if (!kind || !kind->is_string() || !from || !to)
            return std::nullopt;
        std::string name = kind->get<std::string>();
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
    std::filesystem::path current = without_trailing_separator(path).parent_path();
    while (!current.empty() && current != current.parent_path()) {
        if (current.filename() == WORK_FOLDER_NAME)
            return current;
        current = current.parent_path();
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, FsError> journal_path(const Folders& folders, std::string_view id, platform::FileSystem& fs)
{
    auto work = community_work_folder(folders, fs);
    if (!work)
        return std::unexpected(work.error());
    std::filesystem::path folder = *work / JOURNAL_FOLDER_NAME;
    if (auto made = fs.create_folders(folder); !made)
        return std::unexpected(FsError::from(made.error()));
    return folder / (std::string(id) + ".json");
}

std::expected<void, FsError> write_journal(const std::filesystem::path& file, const Journal& journal, platform::FileSystem& fs)
{
    if (auto written = fs.write_file(file, json::to_pretty(to_json(journal))); !written)
        return std::unexpected(FsError::from(written.error()));
    return {};
}

std::expected<std::filesystem::path, FsError> start_journal(const Folders& folders, std::string_view id, const Journal& journal,
    platform::FileSystem& fs)
{
    auto file = journal_path(folders, id, fs);
    if (!file)
        return file;
    if (auto written = write_journal(*file, journal, fs); !written)
        return std::unexpected(written.error());
    return file;
}

std::vector<std::pair<std::filesystem::path, Journal>> list_journals(const Folders& folders, platform::FileSystem& fs)
{
    std::vector<std::pair<std::filesystem::path, Journal>> found;
    auto work = community_work_folder(folders, fs);
    if (!work)
        return found;
    std::filesystem::path folder = *work / JOURNAL_FOLDER_NAME;
    auto names = fs.list_folder(folder);
    if (!names)
        return found;
    std::ranges::sort(*names);
    for (const std::string& name : *names) {
        if (!name.ends_with(".json"))
            continue;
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

std::expected<void, FsError> finish_journal(const Folders& folders, const std::filesystem::path& file, const Journal& journal,
    platform::FileSystem& fs)
{
    if (!journal.forget.empty() || !journal.forget_links.empty() || !journal.new_links.empty()) {
        auto saved = update_registry(folders, [&](Registry& registry) {
            for (const std::string& name : journal.forget)
                forget_folder(registry, name);
            for (const std::string& name : journal.forget_links)
                remove_links(registry, name);
            for (const auto& [name, target] : journal.new_links)
                set_link(registry, name, target);
            return true;
        }, fs);
        if (!saved)
            return saved;
    }
    for (const auto& leftover : journal.finished_leftovers)
        dispose(leftover, fs);
    (void)fs.remove_tree(file);
    return {};
}

void close_undone_journal(const std::filesystem::path& file, const Journal& journal, platform::FileSystem& fs)
{
    for (const auto& leftover : journal.undone_leftovers)
        dispose(leftover, fs);
    (void)fs.remove_tree(file);
}

std::expected<Settled, FsError> settle_journal(const Folders& folders, const std::filesystem::path& file, const Journal& journal,
    platform::FileSystem& fs)
{
    if (journal.steps.empty() || step_took_effect(journal.steps.back(), fs)) {
        if (auto finished = finish_journal(folders, file, journal, fs); !finished)
            return std::unexpected(finished.error());
        return Settled::Finished;
    }
    auto failures = undo_steps_taken(journal.steps, fs);
    if (!failures.empty()) {
        const UndoFailure& first = failures.front();
        return std::unexpected(FsError { "an operation that was cut short left it in " + first.left_at.string()
                + ", where it is kept: " + first.error.text(), first.error.code });
    }
    close_undone_journal(file, journal, fs);
    return Settled::RolledBack;
}

bool dispose(const std::filesystem::path& path, platform::FileSystem& fs)
{
    if (fs.remove_tree(path))
        return true;
    if (auto work = holding_work_folder(path)) {
        std::filesystem::path trash = *work / TRASH_FOLDER_NAME;
        if (fs.create_folders(trash))
            (void)fs.move(path, free_path(trash / without_trailing_separator(path).filename(), fs));
    }
    return !entry_exists(path, fs);
}

std::filesystem::path free_path(const std::filesystem::path& base, platform::FileSystem& fs)
{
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
