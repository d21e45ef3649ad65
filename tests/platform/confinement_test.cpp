// Landlock as confine_file_access applies it, alone (no system-call filter in the way), run in a
// child process of this test for each version of Landlock it tells apart.

#include "platform/confinement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/linux/internal/unique_fd.h"
#include "support/temp_dir.h"

namespace skyloft::platform {
namespace {

namespace fs = std::filesystem;
using internal::UniqueFd;
using skyloft::testing::read_text;
using skyloft::testing::TempDir;
using skyloft::testing::write_text;

// Exit codes of the child besides an attempt's errno.
constexpr int NOT_CONFINED = 200;
constexpr int OTHER_VERSION = 201;

// Runs `body` in a child process and returns its exit code (-1 when it did not exit).
int in_child(const std::function<int()>& body)
{
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    if (pid < 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when the call succeeded, its errno otherwise.
int outcome(int rc)
{
    return rc >= 0 ? 0 : errno;
}

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A listening socket of this process: TCP on the loopback address, or UNIX in the abstract name
// space.
struct Listener {
    UniqueFd tcp { ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) };
    UniqueFd unix_socket { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) };
    std::uint16_t port = 0;
    sockaddr_un abstract {};
    socklen_t abstract_size = 0;

    Listener()
    {
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(tcp.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(tcp.get(), 64), 0);
        EXPECT_EQ(::getsockname(tcp.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
        port = ntohs(address.sin_port);
        abstract.sun_family = AF_UNIX;
        std::string name = "skyloft-confinement-" + std::to_string(::getpid());
        std::copy(name.begin(), name.end(), abstract.sun_path + 1);  // sun_path[0] == 0: abstract
        abstract_size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        EXPECT_EQ(::bind(unix_socket.get(), reinterpret_cast<sockaddr*>(&abstract), abstract_size), 0);
        EXPECT_EQ(::listen(unix_socket.get(), 64), 0);
    }
};

int connect_to(int family, const sockaddr* address, socklen_t size)
{
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return errno;
    return outcome(::connect(fd.get(), address, size));
}

// What a confined process may still do and what it may not, for each Landlock version the
// confinement tells apart: a version refuses what it knows, and a version below leaves it as
// without Landlock. Rows: opening outside the folder (1), truncating by path outside it (3), TCP
// binding and connecting (4), signalling the parent and connecting to its abstract UNIX socket
// (6); inside the folder and on the readable file, everything works at every version.
TEST(Confinement, EachLandlockVersionRefusesWhatItKnows)
{
    TempDir dir;
    const fs::path folder = dir / "staging";
    const fs::path readable = dir / "archive";
    const fs::path outside = dir / "outside";
    fs::create_directories(folder);
    write_text(readable, "archive");
    Listener listener;
    ASSERT_NE(listener.port, 0);

    constexpr int NEVER = 99;
    struct Case {
        const char* label;
        int refused_from;  // the first version that refuses it (NEVER: none)
        int refusal;       // its errno
        std::function<int()> attempt;
    };
    const Case cases[] = {
        { "read outside", 1, EACCES, [&] { return outcome(::open(outside.c_str(), O_RDONLY | O_CLOEXEC)); } },
        { "write outside", 1, EACCES, [&] { return outcome(::open(outside.c_str(), O_WRONLY | O_CLOEXEC)); } },
        { "make outside", 1, EACCES, [&] { return outcome(::open((dir / "made").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); } },
        { "truncate outside", 3, EACCES, [&] { return outcome(::truncate(outside.c_str(), 0)); } },
        { "bind TCP", 4, EACCES,
            [] {
                UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                sockaddr_in address = loopback(0);
                return outcome(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
            } },
        { "connect TCP", 4, EACCES,
            [&] {
                sockaddr_in address = loopback(listener.port);
                return connect_to(AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address);
            } },
        { "signal the parent", 6, EPERM, [] { return outcome(::kill(::getppid(), 0)); } },
        { "connect to the parent's abstract socket", 6, EPERM,
            [&] { return connect_to(AF_UNIX, reinterpret_cast<const sockaddr*>(&listener.abstract), listener.abstract_size); } },
        { "write inside", NEVER, 0,
            [&] { return outcome(::open((folder / "inside").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)); } },
        { "truncate inside", NEVER, 0, [&] { return outcome(::truncate((folder / "inside").c_str(), 0)); } },
        { "read the readable file", NEVER, 0, [&] { return outcome(::open(readable.c_str(), O_RDONLY | O_CLOEXEC)); } },
    };

    const int kernel = landlock_version();
    std::cout << "[ landlock ] this kernel offers Landlock version " << kernel << std::endl;
    for (int asked = 0; asked <= NEWEST_LANDLOCK; ++asked) {
        const int version = std::min(kernel, asked);
        SCOPED_TRACE("as on a kernel of Landlock version " + std::to_string(asked) + ", run with version " + std::to_string(version));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            write_text(outside, "the user's");
            write_text(folder / "inside", "unpacked");
            int exit_code = in_child([&] {
                UniqueFd writable(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                UniqueFd file(::open(readable.c_str(), O_RDONLY | O_CLOEXEC));
                auto confined = confine_file_access(writable.get(), file.get(), asked);
                if (!confined)
                    return NOT_CONFINED;
                const bool applied = confined->files == Sandbox::Applied;
                if (confined->version != version || applied != (version > 0)
                    || (confined->signals == Sandbox::Applied) != (version >= 6))
                    return OTHER_VERSION;
                return c.attempt();
            });
            EXPECT_EQ(exit_code, version >= c.refused_from ? c.refusal : 0);
        }
        if (version >= 3) {
            EXPECT_EQ(read_text(outside), "the user's");
        }
    }
    // This process, never confined, may do all of it.
    EXPECT_EQ(::kill(::getpid(), 0), 0);
    EXPECT_EQ(::access(outside.c_str(), R_OK | W_OK), 0);
}

// Landlock confines the calling thread and what it starts later, never a thread already running:
// a process with a second thread is refused, and nothing is confined.
TEST(Confinement, ProcessWithOtherThreadsIsRefused)
{
    TempDir dir;
    write_text(dir / "archive", "archive");
    int exit_code = in_child([&] {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            return 1;
        // Runs until the child ends: it waits for bytes that never come.
        std::thread waiting([fd = pipe_fds[0]] {
            char byte = 0;
            (void)::read(fd, &byte, 1);
        });
        waiting.detach();
        UniqueFd writable(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        UniqueFd file(::open((dir / "archive").c_str(), O_RDONLY | O_CLOEXEC));
        auto confined = confine_file_access(writable.get(), file.get());
        if (confined || confined.error().kind != ErrorKind::Invalid)
            return 2;
        // Nothing was confined: a file beside the folder still opens.
        return outcome(::open("/etc/passwd", O_RDONLY | O_CLOEXEC)) == 0 ? 0 : 3;
    });
    EXPECT_EQ(exit_code, 0);
}

}  // namespace
}  // namespace skyloft::platform
