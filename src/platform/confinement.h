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

// What confine_file_access could apply.
struct FileConfinement {
    Sandbox files = Sandbox::Unavailable;    // Landlock's file-system rules
    Sandbox signals = Sandbox::Unavailable;  // Landlock's signal scope (newer kernels only)
};

// Confines this process and every thread it has or starts with the kernel's Landlock: from now
// on, by path, it may create, write, truncate, read, list and remove files and folders only
// beneath the folder open as `writable_folder` (no links, devices, pipes or sockets even there),
// read the file open as `readable_file` (reopened as /proc/self/fd/N, for instance) and open
// nothing else, neither for reading nor for writing; descriptors already open stay usable. Where
// the kernel scopes signals, it may no longer signal any process outside itself. Sets
// no_new_privs, as Landlock needs. Call it after everything the process loads by path later on
// its own (shared libraries, locale data) has been loaded.
// Unavailable files: no Landlock here; the process runs as before (signals then Unavailable too).
// Errors (System, with the errno): a rule or the restriction refused by a kernel that has
// Landlock, prefixed by what was being done; the process must then stop.
[[nodiscard]] Result<FileConfinement> confine_file_access(int writable_folder, int readable_file);

}  // namespace skyloft::platform
