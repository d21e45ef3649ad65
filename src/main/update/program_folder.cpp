#include "main/update/program_folder.h"

#include "platform/files.h"

namespace skyloft::update {

namespace {

// The marker names the program's files: a few lines.
constexpr std::uint64_t MARKER_MAX_BYTES = 1024 * 1024;

// The marker's lines; none when the folder is no program folder.
std::optional<std::string> marker_text(const std::filesystem::path& folder)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
        return std::nullopt;
    const auto marker = folder / PROGRAM_MARKER_FILE;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(marker, ec)))
        return std::nullopt;
    auto text = platform::read_regular_file(marker, MARKER_MAX_BYTES);
    if (!text)
        return std::nullopt;
    const std::string head = std::string(PROGRAM_MARKER_HEAD) + "\n";
    if (!text->starts_with(head))
        return std::nullopt;
    return *text;
}

}  // namespace

std::string program_marker_text(std::string_view version)
{
    return std::string(PROGRAM_MARKER_HEAD) + "\nversion " + std::string(version) + "\n";
}

bool is_program_folder(const std::filesystem::path& folder) { return marker_text(folder).has_value(); }

std::optional<std::string> program_folder_version(const std::filesystem::path& folder)
{
    auto text = marker_text(folder);
    if (!text)
        return std::nullopt;
    const std::string_view rest = std::string_view(*text).substr(PROGRAM_MARKER_HEAD.size() + 1);
    constexpr std::string_view PREFIX = "version ";
    if (!rest.starts_with(PREFIX))
        return std::nullopt;
    const auto line = rest.substr(PREFIX.size(), rest.find('\n') - PREFIX.size());
    if (line.empty())
        return std::nullopt;
    return std::string(line);
}

std::optional<std::string> replace_refusal(const std::filesystem::path& folder, std::string_view program_file,
    const std::filesystem::path& running_executable)
{
    if (!is_program_folder(folder))
        return folder.string() + " has no " + std::string(PROGRAM_MARKER_FILE) + " file, so it is not a program folder made from a release archive";
    std::error_code ec;
    const auto program = folder / program_file;
    if (!std::filesystem::equivalent(program, running_executable, ec) || ec)
        return program.string() + " is not the running program " + running_executable.string();
    return std::nullopt;
}

}  // namespace skyloft::update
