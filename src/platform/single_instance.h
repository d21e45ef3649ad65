#pragma once

// One running instance per user: the first start owns the instance, a later start hands its
// arguments and working folder to it and ends.
//
// The instance lives in a private folder (mode 0700, owned by the user):
// "$XDG_RUNTIME_DIR/{identifier}", or "{local state folder}/{identifier}/instance" when that is
// unset. A shared temporary folder is never used: another user could create the folder there
// first and so keep the program from starting. The owner holds an exclusive lock on
// "instance.lock" and listens on the Unix socket "instance.sock" there. The kernel drops the
// lock when the owner dies, so a socket left behind by a crash is replaced by the next start.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"

namespace skyloft::platform {

// Largest hand-over accepted, in bytes; a longer message is dropped whole.
inline constexpr std::size_t INSTANCE_MESSAGE_MAX_BYTES = 64 * 1024;
// The time a whole hand-over may take from its connection on; a slower one is dropped, so a
// client that trickles bytes cannot hold up the real second starts queued behind it.
inline constexpr std::chrono::seconds INSTANCE_MESSAGE_DEADLINE { 2 };

struct InstanceMessage {
    std::vector<std::string> args;  // the second start's arguments, program path first
    std::string cwd;                // its working folder
};

// Called on the owner's listening thread, once per accepted hand-over, one at a time, before
// the second start is told that its message arrived. The receiver posts the work to its main
// loop and returns; it must not destroy the InstanceOwner.
using SecondStartCallback = std::function<void(InstanceMessage)>;

// Held by the first instance until it is destroyed; destruction stops listening, removes the
// socket and releases the lock (from any thread except the callback's).
class InstanceOwner {
public:
    virtual ~InstanceOwner() = default;
};

struct FirstStart {
    std::unique_ptr<InstanceOwner> owner;
};

struct SecondStart {
    bool handed_over = false;  // the owner's callback received the message; the process ends with 0 either way
};

struct InstanceStart {
    std::optional<FirstStart> first;  // set for the first start
    SecondStart second;               // meaningful only when `first` is empty
};

// Becomes the first instance or hands `message` to the running one. `runtime_folder` replaces
// the resolved runtime folder (tests); `clock` times the hand-overs' deadline. Errors, each with
// the text "the instance folder {path} cannot be used: {reason}": System (the errno) when the
// private folder, the lock or the socket cannot be set up; Refused when the folder is a link, is
// not a folder or belongs to another user; Invalid (ENAMETOOLONG) when its path is too long for
// a socket. A hand-over that fails is no error: it gives SecondStart{false}.
[[nodiscard]] Result<InstanceStart> start_single_instance(std::string_view identifier,
    const InstanceMessage& message, SecondStartCallback on_second_start,
    const std::optional<std::filesystem::path>& runtime_folder = std::nullopt, const Clock& clock = system_clock());

// The private folder the functions above use.
[[nodiscard]] std::filesystem::path instance_folder(std::string_view identifier,
    const std::optional<std::filesystem::path>& runtime_folder = std::nullopt);

// Wire form of a hand-over, exposed for the tests: "skyloft-instance-1\0{cwd}\0{arg}\0...".
[[nodiscard]] std::string encode_instance_message(const InstanceMessage& message);
[[nodiscard]] std::optional<InstanceMessage> decode_instance_message(std::string_view bytes);

}  // namespace skyloft::platform
