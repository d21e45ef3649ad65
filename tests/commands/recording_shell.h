/*
 * Shell for tests that appends each event as its name, a space and the payload to delivered, so
 * tests can compare the exact sequence; folder actions succeed and picking a folder returns none.
 */
#pragma once

#include <string>
#include <vector>

#include "main/commands/app_handle.h"

namespace skyloft::testing {

// A shell that records every delivered event as "{event} {payload}".
class RecordingShell final : public commands::Shell {
public:
    std::vector<std::string> delivered;

    void deliver_event(std::string_view event, const std::string& payload) override
    {
        delivered.push_back(std::string(event) + " " + payload);
    }
    Result<> open_folder(const std::filesystem::path&) override { return {}; }
    Result<std::optional<std::string>> pick_folder(std::string_view) override { return std::nullopt; }
    void request_exit(int) override { }
};

}  // namespace skyloft::testing
