/*
 * Helpers for tests that race two operations: a gate between threads, a file system that stops at
 * a chosen changing call, a copy of the test program started as a child that stops there too, and
 * helpers for spawning and waiting on processes, reading the lock table and dropping capabilities.
 * Every wait runs against WAIT_LIMIT, through wait_until's polling or read_some's poll, and turns
 * a timeout into a test failure. A PausedChild and its child talk over two pipes: the child writes
 * one byte at the pause, then blocks until the parent writes one back or closes its end. The
 * parent calls wait_paused, then resume, then wait.
 */
#include "support/concurrency.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <map>
#include <poll.h>
#include <span>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace skyloft::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Only whole seconds of the limit appear: 120 s gives "waited 120 s for ...", and a limit of 0.5 s
// prints 0.
std::string waited_for(std::chrono::duration<double> limit, std::string_view what)
{
    return "waited " + std::to_string(static_cast<long long>(limit.count())) + " s for " + std::string(what);
}

// Reads what has come of `fd` into `into`, waiting for it until `deadline`. Data: `got` bytes
// came; Ended: the other end was closed (or the read failed); Late: nothing came in time.
enum class Read { Data, Ended, Late };

// Polls before reading so the wait keeps to the deadline; an interrupted or timed-out poll loops,
// and the next round returns Late once no time is left.
Read read_some(int fd, std::span<char> into, std::size_t& got, Clock::time_point deadline)
{
    for (;;) {
        // Rounded up, so 0.3 ms left still polls for 1 ms instead of giving up early with 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Read::Late;
        pollfd ready { fd, POLLIN, 0 };
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR)
            return Read::Ended;
        if (polled <= 0)
            continue;
        // An interrupted read retries, while 0 (writer closed) or any other error reports Ended.
        const ssize_t n = ::read(fd, into.data(), into.size());
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return Read::Data;
        }
        if (n == 0 || errno != EINTR)
            return Read::Ended;
    }
}

// One byte serves as a signal between the test and a paused child; its value is ignored.
Read read_byte(int fd, Clock::time_point deadline)
{
    char byte = 0;
    std::size_t got = 0;
    return read_some(fd, std::span(&byte, 1), got, deadline);
}

// Retries only when a signal interrupted the write; any other failure is dropped.
void write_byte(int fd)
{
    char byte = 'x';
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// The exit code of a process that has ended, -1 for a signal; none while it runs.
std::optional<int> ended(pid_t pid)
{
    int status = 0;
    pid_t got = 0;
    // WNOHANG makes waitpid return 0 at once while the child still runs; only interruption
    // retries.
    do {
        got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0)
        return std::nullopt;
    if (got != pid)
        return -1;  // not our child, or already collected: nothing to wait for
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The texts' pointers as exec takes them, ending in a null pointer. `texts` must outlive them.
std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    // Non-const data() gives the char* that exec's argument arrays take.
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child: the write end of "paused" and the read end of "resume".
constexpr int PAUSED_FD = 3;
// 3 and 4 are the first numbers after standard input, output and error.
constexpr int RESUME_FD = 4;
constexpr std::string_view PAUSED_CHILD_ARGUMENT = "--skyloft-paused-child";

// A function-local static is constructed on first use, so registrations made while other files
// initialise their statics find it ready whatever their order.
std::map<std::string, ChildOperation>& child_operations()
{
    static std::map<std::string, ChildOperation> operations;
    return operations;
}

}  // namespace

::testing::AssertionResult wait_until(std::string_view what, const std::function<bool()>& done, std::chrono::duration<double> limit)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    // done is checked before the deadline, so a condition already true succeeds without sleeping.
    while (!done()) {
        if (Clock::now() > deadline)
            return ::testing::AssertionFailure() << waited_for(limit, what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::testing::AssertionSuccess();
}

void Gate::arrive()
{
    std::unique_lock lock(m_mutex);
    // Notifies before waiting so a blocked wait_arrived wakes; the predicate copes with spurious
    // wakeups and with open having come first. Neither flag is ever reset, so after one opening
    // every later arrive passes straight through.
    m_arrived = true;
    m_changed.notify_all();
    if (!m_changed.wait_for(lock, WAIT_LIMIT, [&] { return m_open; }))
        ADD_FAILURE() << waited_for(WAIT_LIMIT, "the test to open the gate the paused thread stopped at");
}

::testing::AssertionResult Gate::wait_arrived()
{
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, WAIT_LIMIT, [&] { return m_arrived; }))
        return ::testing::AssertionFailure() << waited_for(WAIT_LIMIT, "a thread to arrive at the gate");
    return ::testing::AssertionSuccess();
}

void Gate::open()
{
    // Setting m_open under the mutex orders it with the waiter's predicate check, so the
    // notification cannot be lost.
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

PausingFileSystem::PausingFileSystem(std::string prefix, std::size_t nth, std::function<void()> pause)
{
    // Counts only changing calls whose line starts with prefix and pauses at exactly the nth:
    // prefix "move", nth 2 pauses at the second move and lets the first and third through. nth 0
    // never matches.
    before_call = [this, prefix = std::move(prefix), nth, pause = std::move(pause)](std::size_t, const std::string& line) {
        if (!line.starts_with(prefix))
            return;
        if (++m_seen == nth)
            pause();
    };
}

bool register_child_operation(const std::string& name, ChildOperation operation)
{
    // emplace leaves an existing entry alone, so a second registration under the same name returns
    // false and the first operation stays.
    return child_operations().emplace(name, std::move(operation)).second;
}

std::optional<int> run_paused_child(int argc, char** argv)
{
    // Comparing argv[1] with the string_view compares text, not pointers.
    if (argc < 2 || argv[1] != PAUSED_CHILD_ARGUMENT)
        return std::nullopt;
    // Expected layout: marker, operation, prefix, nth, then the operation's own arguments; 125
    // marks a usage error rather than an operation's result.
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s %s OPERATION PREFIX NTH [ARGUMENT]...\n", argv[0], argv[1]);
        return 125;
    }
    const auto found = child_operations().find(argv[2]);
    if (found == child_operations().end()) {
        std::fprintf(stderr, "%s: no operation \"%s\" is registered for a paused child\n", argv[0], argv[2]);
        return 125;
    }
    // An nth that is not a number parses as 0, which never pauses. The pause announces itself with
    // one byte on PAUSED_FD before blocking on RESUME_FD.
    PausingFileSystem fs(argv[3], std::strtoull(argv[4], nullptr, 10), [] {
        write_byte(PAUSED_FD);
        // Goes on when told to, or when the test has gone (its end of the pipe closed).
        (void)read_byte(RESUME_FD, Clock::now() + WAIT_LIMIT);
    });
    return found->second(std::vector<std::string>(argv + 5, argv + argc), fs);
}

namespace {

// Starts this test program as a paused child with `arguments` after the program's path, the
// pipe ends `paused` and `resume` as PAUSED_FD and RESUME_FD and standard input on /dev/null.
// Gives its process id, or -1 with the reason in `error`.
pid_t start_this_program(std::vector<std::string> arguments, int paused, int resume, std::string& error)
{
    std::error_code no_path;
    // /proc/self/exe names the running binary, so the child is the same test program.
    arguments.insert(arguments.begin(), std::filesystem::read_symlink("/proc/self/exe", no_path).string());
    if (no_path) {
        error = "/proc/self/exe: " + no_path.message();
        return -1;
    }
    std::vector<char*> argv = pointers_to(arguments);
    posix_spawn_file_actions_t actions;
    // Actions run in order in the child: stdin on /dev/null, the pipe ends copied to 3 and 4, then
    // every descriptor from 5 up closed, originals included. dup2 clears close-on-exec on the
    // copies, so 3 and 4 survive exec.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, paused, PAUSED_FD);
    posix_spawn_file_actions_adddup2(&actions, resume, RESUME_FD);
    posix_spawn_file_actions_addclosefrom_np(&actions, RESUME_FD + 1);
    pid_t pid = -1;
    // posix_spawn reports failure as its return value, not in errno, hence strerror(failed).
    if (const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ); failed != 0) {
        error = argv[0] + std::string(": ") + std::strerror(failed);
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

PausedChild::PausedChild(const std::string& operation, const std::vector<std::string>& arguments, std::string prefix, std::size_t nth)
    : m_child("the child running \"" + operation + "\"")
    , m_pause("call " + std::to_string(nth) + " of \"" + prefix + "\"")
{
    int paused[2];
    int resume[2];
    // Close-on-exec keeps any other process started meanwhile from inheriting these ends.
    if (::pipe2(paused, O_CLOEXEC) != 0) {
        m_start_error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    if (::pipe2(resume, O_CLOEXEC) != 0) {
        m_start_error = std::string("pipe: ") + std::strerror(errno);
        ::close(paused[0]);
        ::close(paused[1]);
        return;
    }
    // The parent keeps the read end of paused and the write end of resume.
    m_paused_fd = paused[0];
    m_resume_fd = resume[1];
    // The child's ends are first moved above the numbers they are to take in the child, so that
    // putting one in place there can never overwrite the other.
    const int child_paused = ::fcntl(paused[1], F_DUPFD_CLOEXEC, RESUME_FD + 1);
    const int child_resume = ::fcntl(resume[0], F_DUPFD_CLOEXEC, RESUME_FD + 1);
    ::close(paused[1]);
    ::close(resume[0]);
    if (child_paused < 0 || child_resume < 0) {
        m_start_error = std::string("fcntl: ") + std::strerror(errno);
    } else {
        // Becomes the child's argv after the program path, in the order run_paused_child reads.
        std::vector<std::string> texts = { std::string(PAUSED_CHILD_ARGUMENT), operation, std::move(prefix), std::to_string(nth) };
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        m_pid = start_this_program(std::move(texts), child_paused, child_resume, m_start_error);
    }
    // Only the child holds its ends now: when it ends, the read here sees the end.
    for (int fd : { child_paused, child_resume }) {
        if (fd >= 0)
            ::close(fd);
    }
}

PausedChild::~PausedChild()
{
    // Closing resume lets a child blocked in its pause see the end; it is then killed and reaped
    // so no zombie stays.
    if (m_resume_fd >= 0)
        ::close(m_resume_fd);
    if (m_paused_fd >= 0)
        ::close(m_paused_fd);
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

::testing::AssertionResult PausedChild::wait_paused()
{
    if (m_pid <= 0)
        return ::testing::AssertionFailure() << "could not start " << m_child << ": " << m_start_error;
    // A byte means the child reached the pause; an ended pipe means it exited first, so wait reaps
    // it for the exit code in the message.
    switch (read_byte(m_paused_fd, Clock::now() + WAIT_LIMIT)) {
    case Read::Data:
        return ::testing::AssertionSuccess();
    case Read::Ended:
        return ::testing::AssertionFailure() << m_child << " ended before it paused at " << m_pause << " (exit code " << wait() << ")";
    case Read::Late:
        break;
    }
    return ::testing::AssertionFailure() << waited_for(WAIT_LIMIT, m_child + " to pause at " + m_pause);
}

void PausedChild::resume()
{
    if (m_resume_fd >= 0)
        write_byte(m_resume_fd);
}

int PausedChild::wait()
{
    if (m_pid <= 0)
        return -1;
    const int code = wait_process(m_pid, m_child);
    // Clearing m_pid keeps the destructor from killing a reaped pid, which may already belong to
    // another process.
    m_pid = -1;
    return code;
}

Spawned spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& out,
    const std::filesystem::path& err)
{
    // Copies give the mutable strings pointers_to needs, alive until posix_spawn returns.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = env;
    std::vector<char*> argv_pointers = pointers_to(arguments);
    std::vector<char*> env_pointers = pointers_to(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output files are created or truncated with mode 0644; argv[0] is taken as a path, with no
    // PATH search.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Spawned spawned { -1, out, err };
    if (posix_spawn(&spawned.pid, argv_pointers[0], &actions, nullptr, argv_pointers.data(), env_pointers.data()) != 0)
        spawned.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

bool process_ended(pid_t pid, int& code)
{
    int status = 0;
    // Returns false while the process runs and also when waitpid fails.
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got != pid)
        return false;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

int wait_process(pid_t pid, std::string_view what)
{
    std::optional<int> code;
    // The lambda stores the exit code as it polls, so success leaves code set; on timeout the
    // process is killed and reaped before the failure is recorded.
    if (wait_until(what, [&] { return (code = ended(pid)).has_value(); }))
        return *code;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ADD_FAILURE() << waited_for(WAIT_LIMIT, what) << " (process " << pid << ") to end; it was killed";
    return -1;
}

bool lock_has_waiter(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // Lines of blocked waiters read "N: -> FLOCK  ADVISORY  WRITE pid maj:min:inode 0 EOF".
    std::ifstream locks("/proc/locks");
    std::string line;
    // The colon and trailing space pin the whole inode field, so inode 12 does not match a line
    // for inode 123 or 412.
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

bool drop_file_overrides()
{
    // Version 3 capability sets span two 32-bit words, hence the two-element array; pid 0 names
    // the caller.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER }) {
        // Capability cap sits in word cap / 32 at bit cap % 32: CAP_FOWNER, 3, is mask 1u << 3 = 8
        // in word 0. Clearing permitted too means it cannot be raised again.
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

std::string in_child(const std::function<std::string()>& body)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return "pipe failed";
    // The child sends body's result through the pipe and leaves with _exit, skipping atexit
    // handlers and static destructors of the copied process.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        std::string result = body();
        const char* data = result.data();
        std::size_t left = result.size();
        // A pipe write may take only part of the text, so it loops; a failed write stops with what
        // was sent.
        while (left > 0) {
            ssize_t n = ::write(ends[1], data, left);
            if (n <= 0)
                break;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string result;
    const auto deadline = Clock::now() + WAIT_LIMIT;
    char buffer[4096];
    std::size_t got = 0;
    Read read = Read::Data;
    // Reads until the child's end closes; a child that crashed mid-write leaves partial text,
    // returned after "child failed: ".
    while ((read = read_some(ends[0], buffer, got, deadline)) == Read::Data)
        result.append(buffer, got);
    if (read == Read::Late) {
        ::close(ends[0]);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return "child failed: " + waited_for(WAIT_LIMIT, "its answer");
    }
    ::close(ends[0]);
    // Any nonzero exit, or -1 for a signal, prefixes the text with "child failed: ".
    return wait_process(pid, "the forked child") == 0 ? result : "child failed: " + result;
}

}  // namespace skyloft::testing
