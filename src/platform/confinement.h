#pragma once

// Confinement of the calling process, for a helper that works on untrusted input: resource
// limits, a system-call filter that keeps it off the network, from starting programs or
// processes and from inspecting other processes, and a file-system sandbox that keeps it to the
// one folder it works in. Called once each, early in the helper's main, before any untrusted
// byte is read. Nothing here can be undone by the process.

#include <cstdint>
#include <expected>
#include <string>

#include "platform/files.h"

namespace skyloft::platform {

struct ProcessLimits {
    // Address space the process may map beyond what it has mapped when the limits are set
    // (the program, its libraries and, in sanitizer builds, their shadow memory).
    std::uint64_t address_space_to_add = 0;
    std::uint64_t cpu_seconds = 0;      // processor time of all its threads together
    std::uint64_t file_size = 0;        // the largest file it may write, in bytes
    std::uint64_t open_files = 0;       // descriptors it may hold at once
};

enum class SystemCallFilter {
    Applied,
    // The kernel has no seccomp filters (or refuses them here); the limits still hold.
    Unavailable,
};

// 1. Ends this process with SIGKILL when its parent ends, and at once when the parent with
//    id `parent` is already gone.
// 2. Closes every descriptor numbered `first_closed` and up.
// 3. Sets the limits above, and no core files; threads then share two heaps, so that the
//    address space is not spent on a heap reservation for each.
// 4. Loads a seccomp filter (libseccomp) that fails with EPERM: sockets (creating, connecting,
//    binding, accepting), io_uring, starting programs (execve, execveat), new processes
//    (fork, vfork, clone without CLONE_THREAD; clone3 answers ENOSYS so that threads are made
//    with a checkable clone), ptrace and the reading or writing of other processes' memory;
//    and, by path, changes of a file's mode, owner, times or extended attributes (chmod,
//    fchmodat, fchmodat2, chown, lchown, fchownat, utime, utimes, futimesat, utimensat with a
//    path, setxattr, lsetxattr, setxattrat, removexattr, lremovexattr, removexattrat).
//    Threads, files and memory work as before, and so do those changes through a descriptor of
//    an open file (fchmod, fchown, futimens, fsetxattr, fremovexattr).
// Errors (System, with the errno): the system's text of a limit that could not be set or of a
// filter the kernel accepted but could not load, prefixed by what was being done; the process
// must then stop.
[[nodiscard]] Result<SystemCallFilter> confine_this_process(int parent, int first_closed, const ProcessLimits& limits);

enum class Sandbox {
    Applied,
    // This kernel lacks it (or has it switched off); nothing was changed.
    Unavailable,
};

// The version of Landlock the running kernel offers; 0 when it has none or has it switched off
// at boot. Each version refuses more: 1 opening, making and removing by path, 2 moving and
// linking between folders, 3 truncating by path, 4 binding and connecting TCP sockets, 5 device
// ioctls, 6 signalling other processes and connecting to abstract UNIX sockets outside the
// process.
[[nodiscard]] int landlock_version();

// The newest Landlock version confine_file_access knows; it uses no more than that.
inline constexpr int NEWEST_LANDLOCK = 6;

// What confine_file_access could apply.
struct FileConfinement {
    int version = 0;                         // the Landlock version whose refusals apply; 0: none
    Sandbox files = Sandbox::Unavailable;    // Landlock's file-system rules
    Sandbox signals = Sandbox::Unavailable;  // Landlock's scopes: signals and abstract UNIX sockets
};

// Confines this process with the kernel's Landlock: from now on, by path, it may create, write,
// truncate, read, list and remove files and folders only beneath the folder open as
// `writable_folder` (no links, devices, pipes or sockets even there), read the file open as
// `readable_file` (reopened as /proc/self/fd/N, for instance) and open nothing else, neither for
// reading nor for writing; descriptors already open stay usable. Where the kernel knows them, it
// may also no longer bind or connect a TCP socket, signal any process outside itself or connect
// to an abstract UNIX socket made outside itself: a wall beside the system-call filter, which
// keeps it off sockets altogether. Sets no_new_privs, as Landlock needs. Call it after
// everything the process loads by path later on its own (shared libraries, locale data) has
// been loaded.
// Landlock restricts the calling thread and the threads and processes it starts from then on,
// never a thread already running: call it while the process has this one thread only.
// `highest`: the newest Landlock version to use, below the kernel's only where a test build runs
// as on an older kernel (0: as on a kernel without Landlock). The refusals of versions above it
// do not apply.
// Unavailable files: no Landlock here (or `highest` 0); the process runs as before (signals then
// Unavailable too, version 0).
// Each refusal holds from the version that brought it (see landlock_version): on a kernel of
// versions 1 and 2 the process may still truncate any file it names, and so on.
// Errors: Invalid when the process has other threads, with or without Landlock (nothing was
// changed); System, with the errno, for a rule or the restriction refused by a kernel that has
// Landlock, prefixed by what was being done. The process must then stop.
[[nodiscard]] Result<FileConfinement> confine_file_access(int writable_folder, int readable_file, int highest = NEWEST_LANDLOCK);

}  // namespace skyloft::platform
