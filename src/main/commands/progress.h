#pragma once

// Progress of the long library commands, turned into events for the front end.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/clock.h"
#include "main/commands/app_handle.h"

namespace skyloft::commands {

// "move-progress" for one folder of a move request. Reports closer than 100 ms to the previous
// one are dropped, except a report whose done equals its total. The first report of every
// folder is sent, because the last emission starts one second in the past.
class MoveProgressEmitter {
public:
    // index: the folder's 1-based position in the request; count: the folders requested.
    MoveProgressEmitter(AppHandle& app, const Clock& clock, std::string folder, std::uint64_t index, std::uint64_t count);

    void operator()(std::uint64_t done, std::uint64_t total);

private:
    AppHandle& m_app;
    const Clock& m_clock;
    std::string m_folder;
    std::uint64_t m_index;
    std::uint64_t m_count;
    std::chrono::steady_clock::time_point m_last_emission;
};

// "move-progress" payload: {"folder","index","count","doneBytes","totalBytes"}.
[[nodiscard]] std::string move_progress_json(const std::string& folder, std::uint64_t index, std::uint64_t count,
    std::uint64_t done_bytes, std::uint64_t total_bytes);

// "verify-progress" with [done, total], every call.
void emit_verify_progress(AppHandle& app, std::uint64_t done, std::uint64_t total);

}  // namespace skyloft::commands
