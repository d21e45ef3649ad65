#pragma once

// What an install job shares with the command that runs it: the job's key, its progress
// records and its cancel flag.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"

namespace skyloft::install {

enum class Store { No, Yes };

// The key of one install job: "store:{addon_id}" for a store purchase, else
// "{addon_id}:{item_id}", both in decimal. It keys the registry of running installs, is the
// `id` of every progress record of the job and the argument of "cancel_install".
[[nodiscard]] std::string install_id(std::uint64_t addon_id, std::uint64_t item_id, Store store);

// The phases a job reports, in the order they come.
inline constexpr const char* PHASE_DOWNLOADING = "downloading";
inline constexpr const char* PHASE_VERIFYING = "verifying";
inline constexpr const char* PHASE_EXTRACTING = "extracting";
inline constexpr const char* PHASE_INSTALLING = "installing";

// One progress record of a job; the payload of the event "install-progress".
struct InstallProgress {
    std::string id;
    std::string phase;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
    std::uint32_t attempt = 1;

    bool operator==(const InstallProgress&) const = default;
};

// {"id","phase","done","total","attempt"} in this order; an absent total is null.
[[nodiscard]] json::Value to_value(const InstallProgress& progress);

// Receives the records of one job, on the job's worker thread. Must not throw.
using ProgressFn = std::function<void(const InstallProgress&)>;

// The cancel flag of one running install, shared between the registry of running installs
// (which sets it) and the job (which only reads it, without a lock).
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

}  // namespace skyloft::install
