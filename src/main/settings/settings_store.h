#pragma once

// The store of the front end's settings document in the data folder.
//
// Files: "state.json" (the document last saved, byte for byte), "state.backup.json" (the
// last valid document before the current one), "state.json.<pid>-<n>.tmp" (a save in
// progress, each writer's own) and "state.json.lock" (held by a save, across threads and
// processes: the program and skyloft-invoke may save at once). The store keeps nothing in
// memory and never interprets the document beyond checking that it is a JSON object of at
// most 4 MiB. Both functions may be called on any thread.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace skyloft {

inline constexpr std::size_t SETTINGS_MAX_BYTES = 4194304;
inline constexpr const char* STATE_FILE = "state.json";
inline constexpr const char* STATE_BACKUP_FILE = "state.backup.json";
inline constexpr const char* STATE_LOCK_FILE = "state.json.lock";

// A refused or failed save: `text` is the user-facing message, `code` the errno behind it
// (0 when the document itself was refused).
// True for valid UTF-8 holding exactly one JSON object with only JSON white space around it,
// nested at most 128 levels deep. No byte-order mark.
[[nodiscard]] bool is_valid_settings_document(std::string_view text);

// The text of "state.json" when it is a valid document, else that of "state.backup.json"
// when valid, else none. Never fails; leftover temporary files are ignored.
[[nodiscard]] std::optional<std::string> read_state_file(const std::filesystem::path& data_folder);

// Stores the text as "state.json", byte for byte.
// Errors (Invalid), checked before any file is touched: longer than 4 MiB -> "The settings are
// too large to store."; not a valid document -> "The settings are not valid.".
// File errors (System, with the errno): "The settings could not be stored in {folder}: {system text}" when the data
// folder cannot be created, the lock cannot be taken, the temporary file cannot be written, or
// the rename fails; then "state.json" keeps its previous content and the temporary file is
// removed.
// Before the rename a valid current "state.json" is copied to "state.backup.json" (a failed
// copy is ignored); an invalid or missing one leaves the backup as it was.
[[nodiscard]] Result<> write_state_file(const std::filesystem::path& data_folder, std::string_view text);

}  // namespace skyloft
