/*
 * Writes and reads freedesktop desktop entries and the user's mimeapps.list so the running program
 * can handle a URL scheme and start at login. register_url_scheme builds an Exec line through
 * quote_exec_argument and writes the entry under the data home's applications folder. It then asks
 * xdg-mime to make that entry the default handler and, if xdg-mime fails, edits mimeapps.list
 * itself with with_default_handler. unregister_url_scheme removes the handler from mimeapps.list
 * again, deleting the file when no setting is left. Start at login is an entry in the autostart
 * folder: present means on, unless its [Desktop Entry] group switches it off.
 */
#include "platform/desktop_entries.h"

#include <cerrno>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_steps.h"
#include "platform/files.h"
#include "platform/known_folders.h"

// Handed to posix_spawnp so xdg-mime runs with this process's environment.
extern char** environ;

namespace skyloft::platform {

namespace {

// Desktop entries and "mimeapps.list" hold a few lines each.
constexpr std::uint64_t DESKTOP_FILE_MAX_BYTES = 16 * 1024 * 1024;

// Group headers are compared with whole lines, so a header with trailing spaces counts as another
// group.
constexpr const char* DEFAULTS_GROUP = "[Default Applications]";
constexpr const char* ADDED_GROUP = "[Added Associations]";
// Characters that force an Exec argument into quotes (control characters are refused there).
constexpr std::string_view EXEC_RESERVED = "\"'\\><~|&;$*?#()`%=";

// An empty argument is quoted, or it would vanish from the Exec line. Any byte up to and including
// space (tab and newline among them), DEL or a reserved character forces quotes. Bytes above 0x7F
// pass bare because of the unsigned cast. For example "--hidden" stays bare and "a b" is quoted.
bool needs_quoting(std::string_view argument)
{
    if (argument.empty())
        return true;
    for (char c : argument)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || EXEC_RESERVED.find(c) != std::string_view::npos)
            return true;
    return false;
}

Error file_error(const std::filesystem::path& path, const OsError& error)
{
    return Error(error).prefixed(path.string() + ": ");
}

// The parent folders are made first because the folder, such as autostart, may not exist yet.
Result<void> write_entry(const std::filesystem::path& path, std::string_view content)
{
    if (auto made = create_folders(path.parent_path()); !made)
        return std::unexpected(file_error(path.parent_path(), made.error()));
    if (auto written = write_file_replacing(path, content); !written)
        return std::unexpected(file_error(path, written.error()));
    return {};
}

// The executable is always quoted, even a plain path. An argument of exactly two characters
// starting with '%' stays bare as a field code, so { "%u" } gives "\"/usr/bin/x\" %u". A control
// character in any argument fails the whole line.
Result<std::string> exec_line(const DesktopProgram& program, const std::vector<std::string>& arguments)
{
    std::string line = TRY(quote_exec_argument(program.executable.string()));
    for (const auto& argument : arguments) {
        // Field codes such as %u are passed through as they are.
        if ((argument.size() == 2 && argument[0] == '%') || !needs_quoting(argument))
            line += ' ' + argument;
        else
            line += ' ' + TRY(quote_exec_argument(argument));
    }
    return line;
}

// `extra` is appended as is and must end with its own newline; the name and icon are not escaped.
std::string entry_text(const DesktopProgram& program, std::string_view exec, std::string_view extra)
{
    std::string text = "[Desktop Entry]\nType=Application\nName=" + program.name + "\nExec=" + std::string(exec)
        + "\nTerminal=false\n";
    if (!program.icon.empty())
        text += "Icon=" + program.icon + "\n";
    text += extra;
    return text;
}

// A trailing newline yields no trailing empty line, so "a\n" gives { "a" } while "a\n\nb" gives {
// "a", "", "b" }. Empty text gives no lines.
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The line "key=value" in [Default Applications], replacing an earlier value of the key and
// keeping every other line.
std::string with_default_handler(std::string_view existing, const std::string& key, const std::string& value)
{
    std::vector<std::string> lines = split_lines(existing);
    const std::string wanted = key + "=" + value;
    bool in_group = false;
    bool replaced = false;
    std::optional<std::size_t> group_line;
    // The loop stops at the first replacement. Every [Default Applications] group is searched, but
    // only the first one's header position is kept for an insertion.
    for (std::size_t i = 0; i < lines.size() && !replaced; ++i) {
        std::string_view line = lines[i];
        if (line.starts_with('[')) {
            in_group = line == DEFAULTS_GROUP;
            if (in_group && !group_line)
                group_line = i;
            continue;
        }
        auto equals = line.find('=');
        if (in_group && equals != std::string_view::npos && line.substr(0, equals) == key) {
            lines[i] = wanted;
            replaced = true;
        }
    }
    if (!replaced && group_line) {
        // The new key goes directly below the first header of the group.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*group_line) + 1, wanted);
    } else if (!replaced) {
        // A missing group is appended after a blank separator line. For example "[Added
        // Associations]\nx=y" becomes that text, a blank line, "[Default Applications]" and
        // "key=value".
        if (!lines.empty() && !lines.back().empty())
            lines.emplace_back();
        lines.emplace_back(DEFAULTS_GROUP);
        lines.push_back(wanted);
    }
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

Result<void> set_default_in_mimeapps(const std::string& mime_type, const std::string& file_name)
{
    const auto path = TRY(roaming_app_data_folder()) / "mimeapps.list";
    std::string existing;
    // A missing file starts from empty text. Any other read error stops before writing, so an
    // unreadable file is never overwritten.
    if (auto read = read_regular_file(path, DESKTOP_FILE_MAX_BYTES))
        existing = std::move(*read);
    else if (read.error().code != ENOENT)
        return std::unexpected(file_error(path, read.error()));
    // The trailing ';' writes the value in the list form that is_default_in_mimeapps reads back.
    return write_entry(path, with_default_handler(existing, mime_type, file_name + ";"));
}

// Whether "{config home}/mimeapps.list" already names `file_name` first as the default handler
// of `mime_type` (where both xdg-mime and our own fallback put it). Unreadable counts as no.
bool is_default_in_mimeapps(const std::string& mime_type, const std::string& file_name)
{
    auto config = roaming_app_data_folder();
    if (!config)
        return false;
    auto content = read_regular_file(*config / "mimeapps.list", DESKTOP_FILE_MAX_BYTES);
    if (!content)
        return false;
    bool in_group = false;
    for (const std::string& line : split_lines(*content)) {
        if (line.starts_with('[')) {
            in_group = line == DEFAULTS_GROUP;
            continue;
        }
        // Only the first line for the type inside the group decides, and only the entry before its
        // first ';' counts. For example "x-scheme-handler/foo=a.desktop;b.desktop;" names
        // a.desktop and not b.desktop.
        if (in_group && line.starts_with(mime_type + "=")) {
            std::string_view value = std::string_view(line).substr(mime_type.size() + 1);
            return value.substr(0, value.find(';')) == file_name;
        }
    }
    return false;
}

// "a.desktop;b.desktop;" without `file_name`, in the same form; empty when nothing is left.
// `removed` is set when the list named it.
std::string without_handler(std::string_view handlers, std::string_view file_name, bool& removed)
{
    std::string kept;
    while (!handlers.empty()) {
        auto end = handlers.find(';');
        std::string_view item = handlers.substr(0, end);
        handlers.remove_prefix(end == std::string_view::npos ? handlers.size() : end + 1);
        if (item == file_name)
            removed = true;
        else if (!item.empty())
            kept.append(item).append(";");
    }
    return kept;
}

// mimeapps.list without `file_name` as a handler of `mime_type`.
struct WithoutHandler {
    bool removed = false;             // the file named it
    std::optional<std::string> text;  // none: no setting is left at all
};

// Lines for the type are cleaned in both [Default Applications] and [Added Associations], and in
// every such line, not just the first.
WithoutHandler without_scheme_handler(std::string_view existing, const std::string& mime_type, std::string_view file_name)
{
    WithoutHandler result;
    std::string text;
    bool in_group = false;
    bool settings_left = false;
    for (const std::string& line : split_lines(existing)) {
        if (line.starts_with('[')) {
            in_group = line == DEFAULTS_GROUP || line == ADDED_GROUP;
            text += line + "\n";
            continue;
        }
        if (in_group && line.starts_with(mime_type + "=")) {
            const std::string kept = without_handler(std::string_view(line).substr(mime_type.size() + 1), file_name, result.removed);
            // A line whose list became empty is dropped entirely rather than kept as "type=".
            if (kept.empty())
                continue;
            text += mime_type + "=" + kept + "\n";
            settings_left = true;
            continue;
        }
        // Headers and blank lines are kept in the text but do not count as settings. A file left
        // with only headers therefore yields no text, and the caller deletes it.
        if (!line.empty())
            settings_left = true;
        text += line + "\n";
    }
    if (settings_left)
        result.text = std::move(text);
    return result;
}

// argv only, no shell: nothing in the arguments is interpreted.
bool run_xdg_mime(const std::string& mime_type, const std::string& file_name)
{
    // Copies, because argv needs non-const char pointers. posix_spawnp searches PATH for the
    // program.
    std::string program = "xdg-mime";
    std::string verb = "default";
    std::string entry = file_name;
    std::string type = mime_type;
    char* argv[] = { program.data(), verb.data(), entry.data(), type.data(), nullptr };
    pid_t child = 0;
    if (::posix_spawnp(&child, "xdg-mime", nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure counts as xdg-mime not working.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    // Only a normal exit with status 0 counts, and anything else makes the caller fall back to
    // editing mimeapps.list itself.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Result<std::filesystem::path> autostart_path(const DesktopProgram& program)
{
    return TRY(roaming_app_data_folder()) / "autostart" / program.file_name;
}

}  // namespace

Result<std::filesystem::path> running_executable()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::unexpected(Error::system(ec.value(), "/proc/self/exe: " + os_error_text(ec.value())));
    return path;
}

Result<std::string> quote_exec_argument(std::string_view argument)
{
    // Two levels of escaping apply: the Exec quoting puts a backslash before '"', '`' and '$', and
    // the string-value rules double every backslash. So a$b is written as "a\\$b", and a single
    // backslash becomes four.
    std::string quoted = "\"";
    for (char c : argument) {
        // A newline or other control character would break the line of the desktop entry, so the
        // text is refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::unexpected(Error::invalid("the text cannot be written into a desktop entry: it holds a control character"));
        switch (c) {
        case '"':
        case '`':
        case '$':
            quoted += "\\\\";  // the quoting's backslash, itself escaped for the string value
            quoted += c;
            break;
        case '\\':
            quoted += "\\\\\\\\";
            break;
        case '%':
            // A literal '%' is doubled so it is not read as a field code.
            quoted += "%%";
            break;
        default:
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

Result<void> register_url_scheme(const DesktopProgram& program, std::string_view scheme)
{
    const auto data_home = TRY(user_data_home_folder());
    const auto exec = TRY(exec_line(program, { "%u" }));
    const std::string mime_type = "x-scheme-handler/" + std::string(scheme);
    const std::filesystem::path entry_path = data_home / "applications" / program.file_name;
    // A hidden listing gets NoDisplay=true instead of a menu category. The MimeType line is what
    // ties the entry to the scheme.
    const std::string entry = entry_text(program, exec,
        (program.listing == MenuListing::Hidden ? "NoDisplay=true\n" : "Categories=Utility;\n") + std::string("MimeType=") + mime_type + ";\n");
    // Already in place (the usual start): nothing to write and no xdg-mime process to wait for
    // before the window can show.
    if (auto existing = read_regular_file(entry_path, DESKTOP_FILE_MAX_BYTES); existing && *existing == entry && is_default_in_mimeapps(mime_type, program.file_name))
        return {};
    // The entry is written before the default is set, so the handler named in mimeapps.list exists
    // by then.
    TRY(write_entry(entry_path, entry));
    if (run_xdg_mime(mime_type, program.file_name))
        return {};
    return set_default_in_mimeapps(mime_type, program.file_name);
}

// Returns false when the file is missing or does not name the handler, and true when it was
// changed or deleted. Only mimeapps.list is touched.
Result<bool> unregister_url_scheme(std::string_view file_name, std::string_view scheme)
{
    const auto path = TRY(roaming_app_data_folder()) / "mimeapps.list";
    auto existing = read_regular_file(path, DESKTOP_FILE_MAX_BYTES);
    if (!existing) {
        if (existing.error().code == ENOENT)
            return false;
        return std::unexpected(file_error(path, existing.error()));
    }
    const auto changed = without_scheme_handler(*existing, "x-scheme-handler/" + std::string(scheme), file_name);
    if (!changed.removed)
        return false;
    if (!changed.text) {
        // The file no longer holds any setting, so it is removed; one already gone counts as done.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(file_error(path, OsError { errno }));
        return true;
    }
    TRY(write_entry(path, *changed.text));
    return true;
}

Result<void> enable_start_at_login(const DesktopProgram& program, const std::vector<std::string>& arguments)
{
    const auto path = TRY(autostart_path(program));
    const auto exec = TRY(exec_line(program, arguments));
    // Rewrites the whole entry each time, so new arguments replace the old ones.
    return write_entry(path, entry_text(program, exec, "X-GNOME-Autostart-enabled=true\n"));
}

Result<void> disable_start_at_login(const DesktopProgram& program)
{
    const auto path = TRY(autostart_path(program));
    // A missing entry already means disabled.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(file_error(path, OsError { errno }));
    return {};
}

Result<bool> is_start_at_login_enabled(const DesktopProgram& program)
{
    const auto path = TRY(autostart_path(program));
    auto content = read_regular_file(path, DESKTOP_FILE_MAX_BYTES);
    if (!content) {
        if (content.error().code == ENOENT)
            return false;
        return std::unexpected(file_error(path, content.error()));
    }
    bool in_entry = false;
    std::string_view rest = *content;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.starts_with('[')) {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        // Lines are compared exactly, so a spaced form such as "Hidden = true" does not switch the
        // entry off.
        if (in_entry && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false"))
            return false;
    }
    return true;
}

}  // namespace skyloft::platform
