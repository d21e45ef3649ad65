/*
 * Decides whether a folder was unpacked from a release archive and so may be replaced whole, by
 * reading a marker file at its top. marker_text is the shared gate: each public function re-reads
 * the marker, and a folder without a valid marker gives false or none everywhere. The marker's
 * second line carries the version and any later lines list the release's files. foreign_entry
 * compares the actual tree with that list, and replace_refusal runs the marker, version,
 * foreign-entry and executable checks in that order, returning the first reason found.
 */
#include "main/update/program_folder.h"

#include <algorithm>
#include <set>

#include "platform/files.h"

namespace skyloft::update {

namespace {

// The marker names the program's files: a few lines.
constexpr std::uint64_t MARKER_MAX_BYTES = 1024 * 1024;

// The marker's lines; none when the folder is no program folder.
std::optional<std::string> marker_text(const std::filesystem::path& folder)
{
    std::error_code ec;
    // symlink_status makes a link to a folder fail this test; on an error the status is not a
    // directory, so the result is also none.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
        return std::nullopt;
    const auto marker = folder / PROGRAM_MARKER_FILE;
    // The same holds for the marker: a link with the marker's name is not accepted.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(marker, ec)))
        return std::nullopt;
    // A marker larger than MARKER_MAX_BYTES, or one that cannot be read, makes the folder no
    // program folder.
    auto text = platform::read_regular_file(marker, MARKER_MAX_BYTES);
    if (!text)
        return std::nullopt;
    const std::string head = std::string(PROGRAM_MARKER_HEAD) + "\n";
    // The head must be followed directly by '\n', so a lone head line without a newline, or one
    // ending in "\r\n", is refused.
    if (!text->starts_with(head))
        return std::nullopt;
    return *text;
}

// The file lines after the version line.
std::vector<std::string> listed_files(const std::string& text)
{
    std::vector<std::string> files;
    // Both lines are skipped: start ends on the newline after the version line. For "H\nversion
    // 1\na\nb/c\n" this yields "a" and "b/c", and empty lines are dropped.
    std::size_t start = text.find('\n');
    start = start == std::string::npos ? text.size() : text.find('\n', start + 1);
    while (start != std::string::npos && start + 1 < text.size()) {
        std::size_t end = text.find('\n', start + 1);
        // A last line without a trailing newline runs to the end of the text.
        std::string line = text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        if (!line.empty())
            files.push_back(std::move(line));
        start = end;
    }
    return files;
}

}  // namespace

std::string program_marker_text(std::string_view version, const std::vector<std::string>& files)
{
    std::string text = std::string(PROGRAM_MARKER_HEAD) + "\nversion " + std::string(version) + "\n";
    for (const auto& file : files)
        text += file + "\n";
    return text;
}

bool is_program_folder(const std::filesystem::path& folder) { return marker_text(folder).has_value(); }

std::optional<std::string> program_folder_version(const std::filesystem::path& folder)
{
    auto text = marker_text(folder);
    if (!text)
        return std::nullopt;
    // marker_text has already checked that the text starts with the head and '\n', so this offset
    // is in range.
    const std::string_view rest = std::string_view(*text).substr(PROGRAM_MARKER_HEAD.size() + 1);
    constexpr std::string_view PREFIX = "version ";
    if (!rest.starts_with(PREFIX))
        return std::nullopt;
    // For "version 0.1.8\n..." this gives "0.1.8". Without a newline, find returns npos and the
    // length then runs to the end of the text.
    const auto line = rest.substr(PREFIX.size(), rest.find('\n') - PREFIX.size());
    if (line.empty())
        return std::nullopt;
    return std::string(line);
}

std::optional<std::string> foreign_entry(const std::filesystem::path& folder)
{
    auto text = marker_text(folder);
    if (!text)
        return std::nullopt;
    const std::vector<std::string> listed = listed_files(*text);
    std::error_code ec;
    // An older marker lists no files, so only top-level names are checked. They are sorted so that
    // the alphabetically first foreign name is reported.
    if (listed.empty()) {
        std::vector<std::string> names;
        for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            names.push_back(it->path().filename().string());
        // A listing error is returned as an entry, so an unreadable folder is refused rather than
        // passed as clean.
        if (ec)
            return folder.string() + " (" + ec.message() + ")";
        std::ranges::sort(names);
        for (const auto& name : names) {
            if (std::ranges::find(UNLISTED_RELEASE_ENTRIES, name) == std::end(UNLISTED_RELEASE_ENTRIES))
                return name;
        }
        return std::nullopt;
    }
    std::set<std::string> files(listed.begin(), listed.end());
    // The marker is accepted even though program_marker_text does not list it.
    files.insert(std::string(PROGRAM_MARKER_FILE));
    std::set<std::string> folders;
    // Each prefix ending at a slash is allowed: "icons/hicolor/a.png" adds "icons" and
    // "icons/hicolor". Listed paths must use '/', because entries are compared as generic strings.
    for (const auto& file : listed) {
        for (auto slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1))
            folders.insert(file.substr(0, slash));
    }
    // Links are not followed: a link is an entry of its own, listed or not. The first foreign
    // entry by name is the one named, whatever order the system lists them in.
    std::optional<std::string> first;
    auto it = std::filesystem::recursive_directory_iterator(folder, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(folder).generic_string();
        // A link to a folder counts as a file entry, so it must appear in the file list. An error
        // here sets ec, which ends the loop and is reported below.
        const bool is_folder = it->is_directory(ec) && !it->is_symlink(ec);
        if (is_folder ? folders.contains(relative) : files.contains(relative))
            continue;
        if (!first || relative < *first)
            first = relative;
        // Everything inside a foreign folder sorts after the folder's own path, so there is no
        // need to descend into it.
        if (is_folder)
            it.disable_recursion_pending();
    }
    if (ec)
        return folder.string() + " (" + ec.message() + ")";
    return first;
}

std::optional<std::string> replace_refusal(const std::filesystem::path& folder, std::string_view program_file,
    const std::filesystem::path& running_executable)
{
    // The checks run in this order, and the first one that fails gives the returned reason.
    if (!is_program_folder(folder))
        return folder.string() + " has no " + std::string(PROGRAM_MARKER_FILE) + " file, so it is not a program folder made from a release archive";
    if (!program_folder_version(folder))
        return (folder / PROGRAM_MARKER_FILE).string() + " does not name a version on its second line";
    // The folder is replaced whole: anything in it that the release did not bring (the program
    // unpacked into a folder of the user's own files) would be deleted with it.
    if (auto foreign = foreign_entry(folder))
        return folder.string() + " holds " + *foreign + ", which did not come with the release";
    std::error_code ec;
    const auto program = folder / program_file;
    // A failure to compare, such as a missing program file, also refuses the update.
    if (!std::filesystem::equivalent(program, running_executable, ec) || ec)
        return program.string() + " is not the running program " + running_executable.string();
    return std::nullopt;
}

}  // namespace skyloft::update
