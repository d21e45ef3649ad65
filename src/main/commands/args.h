#pragma once

// Reading a command's arguments out of its one JSON argument object. Failures are Invalid, with
// the texts the front end receives as plain-text errors:
//   key absent:   "invalid args `{key}` for command `{command}`: command {command} missing required key {key}"
//   wrong value:  "invalid args `{key}` for command `{command}`: {the reader's text}"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "manage/switch.h"

namespace skyloft::commands {

// One element of the `changes` argument of apply_states.
using Change = manage::Change;

// Reads `changes`: an array whose elements are objects {folder, enabled} or two-element
// arrays [folder, enabled]. Fails with the reader's text for the first bad element.
[[nodiscard]] Result<std::vector<Change>> read_changes(const json::Value& value);

class Args {
public:
    Args(std::string_view command, const json::Value& object)
        : m_command(command)
        , m_object(object)
    {
    }

    [[nodiscard]] Result<std::string> text(std::string_view key) const;
    // Absent or null: none.
    [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view key) const;
    [[nodiscard]] Result<std::uint64_t> u64(std::string_view key) const;
    [[nodiscard]] Result<std::vector<std::string>> text_list(std::string_view key) const;
    [[nodiscard]] Result<std::vector<Change>> changes(std::string_view key) const;

    // The raw value under a required key, for arguments with their own readers.
    [[nodiscard]] Result<const json::Value*> required(std::string_view key) const;

    // Wraps a reader's text as this command's argument error.
    [[nodiscard]] std::string invalid(std::string_view key, std::string_view reason) const;
    [[nodiscard]] std::string missing(std::string_view key) const;

    [[nodiscard]] std::string_view command() const { return m_command; }

private:
    std::string_view m_command;
    const json::Value& m_object;
};

}  // namespace skyloft::commands

// Inside a command's first step: reads one argument (or runs one check) into `name`; a failure
// answers the command with its text as a plain-text rejection.
#define READ_ARG(name, expression)                   \
    auto name = (expression);                        \
    if (!name)                                       \
        return reject_text(std::move(name.error().text));
