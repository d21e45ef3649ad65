/*
 * Turns library progress into front-end events. MoveProgressEmitter throttles one folder's move
 * reports by the monotonic clock, and the free functions build the JSON payloads.
 */
#include "main/commands/progress.h"

#include "common/json.h"

namespace skyloft::commands {

MoveProgressEmitter::MoveProgressEmitter(AppHandle& app, const Clock& clock, std::string folder, std::uint64_t index, std::uint64_t count)
    : m_app(app)
    , m_clock(clock)
    , m_folder(std::move(folder))
    , m_index(index)
    , m_count(count)
    , m_last_emission(clock.monotonic_now() - std::chrono::seconds(1))
{
}

void MoveProgressEmitter::operator()(std::uint64_t done, std::uint64_t total)
{
    auto now = m_clock.monotonic_now();
    // Example: if a report went out at 0 ms, one at 40 ms is dropped unless done equals total, and
    // one at 120 ms is sent, so the final report is never lost.
    if (done != total && now - m_last_emission < std::chrono::milliseconds(100))
        return;
    m_last_emission = now;
    m_app.emit("move-progress", move_progress_json(m_folder, m_index, m_count, done, total));
}

std::string move_progress_json(const std::string& folder, std::uint64_t index, std::uint64_t count,
    std::uint64_t done_bytes, std::uint64_t total_bytes)
{
    json::Value payload;
    payload["folder"] = folder;
    payload["index"] = index;
    payload["count"] = count;
    payload["doneBytes"] = done_bytes;
    payload["totalBytes"] = total_bytes;
    return json::to_compact(payload);
}

void emit_verify_progress(AppHandle& app, std::uint64_t done, std::uint64_t total)
{
    // This payload is a two-element array, not an object like move-progress.
    app.emit("verify-progress", json::to_compact(json::Value::array({ done, total })));
}

}  // namespace skyloft::commands
