#include "support/concurrency.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace skyloft::testing {

bool wait_until(const std::function<bool()>& done, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Gate::arrive()
{
    std::unique_lock lock(m_mutex);
    m_arrived = true;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_open; });
}

void Gate::wait_arrived()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_arrived; });
}

void Gate::open()
{
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

PausingFileSystem::PausingFileSystem(std::string prefix, std::size_t nth, std::function<void()> pause)
{
    before_call = [this, prefix = std::move(prefix), nth, pause = std::move(pause)](std::size_t, const std::string& line) {
        if (!line.starts_with(prefix))
            return;
        if (++m_seen == nth)
            pause();
    };
}

namespace {

bool read_byte(int fd)
{
    char byte = 0;
    ssize_t got = 0;
    do {
        got = ::read(fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1;
}

void write_byte(int fd)
{
    char byte = 'x';
    (void)!::write(fd, &byte, 1);
}

}  // namespace

PausedChild::PausedChild(std::string prefix, std::size_t nth, std::function<int(platform::FileSystem&)> body)
{
    int paused[2];
    int resume[2];
    if (::pipe(paused) != 0 || ::pipe(resume) != 0)
        return;
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(paused[0]);
        ::close(resume[1]);
        PausingFileSystem fs(prefix, nth, [&] {
            write_byte(paused[1]);
            read_byte(resume[0]);
        });
        int code = body(fs);
        ::_exit(code);
    }
    ::close(paused[1]);
    ::close(resume[0]);
    m_paused_fd = paused[0];
    m_resume_fd = resume[1];
}

PausedChild::~PausedChild()
{
    if (m_resume_fd >= 0)
        ::close(m_resume_fd);
    if (m_paused_fd >= 0)
        ::close(m_paused_fd);
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool PausedChild::wait_paused()
{
    return read_byte(m_paused_fd);
}

void PausedChild::resume()
{
    write_byte(m_resume_fd);
}

int PausedChild::wait()
{
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Spawned spawn_process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& out,
    const std::filesystem::path& err)
{
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = env;
    std::vector<char*> argv_pointers;
    for (auto& a : arguments)
        argv_pointers.push_back(a.data());
    argv_pointers.push_back(nullptr);
    std::vector<char*> env_pointers;
    for (auto& e : environment)
        env_pointers.push_back(e.data());
    env_pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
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
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got != pid)
        return false;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

int wait_process(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool lock_has_waiter(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // Lines of blocked waiters read "N: -> FLOCK  ADVISORY  WRITE pid maj:min:inode 0 EOF".
    std::ifstream locks("/proc/locks");
    std::string line;
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

bool drop_file_overrides()
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER }) {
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
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        std::string result = body();
        const char* data = result.data();
        std::size_t left = result.size();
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
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    return wait_process(pid) == 0 ? result : "child failed: " + result;
}

}  // namespace skyloft::testing
