#pragma once

// A helper program run in a process of its own that gets a few open descriptors and nothing
// else: no environment, no other descriptor of this process, standard input and output on
// /dev/null. Used for work on untrusted input whose faults must not take this process down.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"

namespace skyloft::platform {

// Owner of one open descriptor (closed on destruction). Every descriptor it opens is
// close-on-exec, so other programs started meanwhile never inherit it.
class Descriptor {
public:
    Descriptor() = default;
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    // A regular file opened for reading.
    [[nodiscard]] static std::expected<Descriptor, OsError> open_file(const std::filesystem::path& path);
    // A folder that is not itself a link (ELOOP / ENOTDIR otherwise), for *at() calls.
    [[nodiscard]] static std::expected<Descriptor, OsError> open_folder(const std::filesystem::path& path);
    // The same below a folder named by its path, where no folder of `relative` (its last one
    // included) is followed through a link (see open_file_below in files.h): base/relative.
    [[nodiscard]] static std::expected<Descriptor, OsError> open_folder_below(const std::filesystem::path& base,
        const std::filesystem::path& relative);
    // The regular file base/relative/name opened for reading, where neither a folder of
    // `relative` nor the file itself is followed through a link (ELOOP); anything but a regular
    // file fails with ENOTSUP.
    [[nodiscard]] static std::expected<Descriptor, OsError> open_file_below(const std::filesystem::path& base,
        const std::filesystem::path& relative, const std::string& name);

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    void reset();

private:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    friend class ChildChannel;
    friend class ChildProcess;
    int m_fd = -1;
};

// The one-way byte stream from a child to this process: a pipe whose write end is handed to
// the child and closed here once the child has started.
class ChildChannel {
public:
    [[nodiscard]] static std::expected<ChildChannel, OsError> create();

    // The end to hand to the child (ChildLaunch::descriptors).
    [[nodiscard]] int child_end() const { return m_write.get(); }
    // Closes this process's copy of the child's end, so that the stream ends when the child does.
    void close_child_end() { m_write.reset(); }

    enum class Read { Data, Quiet, Ended };
    // Waits at most `wait` for bytes and appends those there are to `into`: Data when some came,
    // Quiet when none came in time, Ended when every writer has closed its end. Errors: the
    // system's, for the wait or the read.
    [[nodiscard]] std::expected<Read, OsError> read(std::string& into, std::chrono::milliseconds wait);
    // Waits at most `wait` until one of `channels` has bytes, or has ended; read() then tells
    // which. Errors: the system's, for the wait.
    [[nodiscard]] static std::expected<void, OsError> wait_any(std::span<ChildChannel* const> channels, std::chrono::milliseconds wait);

private:
    Descriptor m_read;
    Descriptor m_write;
};

struct ChildLaunch {
    std::filesystem::path program;        // absolute path; never looked up in PATH
    std::vector<std::string> arguments;   // after the program name
    std::vector<int> descriptors;         // become 3, 4, 5, ... in the child, in this order
};

// How a child ended: its exit code, or the signal that ended it.
struct ChildEnd {
    std::optional<int> exit_code;
    std::optional<int> signal;
};

// A started child. Destroying one that has not been waited for kills it (SIGKILL) and waits,
// so no child outlives its owner and none is left a zombie. Not thread-safe; one owner thread.
class ChildProcess {
public:
    // Starts `launch.program` with an empty environment, signals at their defaults and none
    // blocked, 0, 1 and 2 on /dev/null and the given descriptors as 3, 4, ...; every other
    // descriptor is closed. Errors: the system's (a missing program is ENOENT).
    [[nodiscard]] static std::expected<ChildProcess, OsError> start(const ChildLaunch& launch);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] int id() const { return m_pid; }
    // Ends the child at once (SIGKILL) and waits for it: when this returns, none of its threads
    // runs any more and every file it wrote is closed.
    void kill();
    // Waits for the child to end by itself.
    [[nodiscard]] ChildEnd wait();

private:
    explicit ChildProcess(int pid)
        : m_pid(pid)
    {
    }
    int m_pid = -1;
    bool m_waited = false;
    ChildEnd m_end;
};

// The directory of the running executable (/proc/self/exe): helper programs are installed
// beside it.
[[nodiscard]] std::expected<std::filesystem::path, OsError> running_program_folder();

}  // namespace skyloft::platform
