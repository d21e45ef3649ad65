/*
 * Tests start_single_instance, which makes the first caller for an instance name the owner of a
 * private folder under the runtime folder and lets later callers pass their arguments and working
 * folder to it over a Unix socket in that folder. Owners are started with a Received collector
 * whose callback records what arrives. Later starts pass no callback and report whether the owner
 * took their message. Other tests write raw bytes to the socket with send_raw to check that bad,
 * slow, oversized or other-user messages are dropped without stopping the owner, and that the
 * folder, lock and socket rules hold.
 */
#include "platform/single_instance.h"

#include <atomic>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace skyloft::platform {

// Field-wise equality lets EXPECT_EQ compare received messages, and whole vectors of them, with
// what was sent; it sits in the type's namespace so lookup finds it.
bool operator==(const InstanceMessage& a, const InstanceMessage& b)
{
    return a.args == b.args && a.cwd == b.cwd;
}

namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Instance name; each owner's folder is runtime / ID, which holds instance.sock and instance.lock.
constexpr const char* ID = "skyloft.manager";

// Collects what an owner's callback is given. The callback runs on the owner's thread while the
// test reads, so both sides go through the mutex.
struct Received {
    std::mutex lock;
    std::vector<InstanceMessage> messages;

    SecondStartCallback callback()
    {
        // Captures this, so a Received must outlive the owner it is given to; each test declares
        // it before the owner, so it is destroyed after it.
        return [this](InstanceMessage message) {
            std::lock_guard guard(lock);
            messages.push_back(std::move(message));
        };
    }
    // Returns a copy made under the lock, so the caller can inspect it while more messages may
    // still arrive.
    std::vector<InstanceMessage> taken()
    {
        std::lock_guard guard(lock);
        return messages;
    }
};

// Sends raw bytes to the owner's socket; true when the owner answered.
bool send_raw(const fs::path& folder, std::string_view bytes)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path = (folder / "instance.sock").string();
    // sun_path ends in a NUL only because address was zeroed and the path is shorter than
    // sun_path.
    path.copy(address.sun_path, path.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    // send may take only part of the bytes, so the loop runs until all are gone or a send fails;
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    // After the write side is shut, the owner sees end of input and either answers with one byte
    // or closes; in that case recv returns 0 or fails and the result is false.
    char reply = 0;
    ssize_t n = ::recv(fd, &reply, 1, 0);
    ::close(fd);
    return n == 1;
}

// lstat looks at the entry itself, so a link gives its own mode, not its target's. The mask keeps
// the permission bits, e.g. 040700 gives 0700; a failed lstat leaves the zeroed info and gives 0.
mode_t mode_of(const fs::path& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(SingleInstance, SecondStartHandsItsArgumentsAndFolderToTheFirst)
{
    // A link-style argument, a flag, a program alone, and empty, spaced, UTF-8 and invalid UTF-8
    // arguments, plus a working folder with a space: all must arrive unchanged.
    const InstanceMessage cases[] = {
        { { "/opt/skyloft/skyloft-manager", "skyloft-manager://install?addon=1&item=2" }, "/home/pilot" },
        { { "/opt/skyloft/skyloft-manager", "--minimized" }, "/" },
        { { "/opt/skyloft/skyloft-manager" }, "/tmp" },
        { { "prog", "", "two words", "caf\xC3\xA9 \xE2\x80\xA6", "\xFF not utf-8" }, "/home/a b" },
    };
    TempDir runtime;
    Received received;
    // The first start gets a callback and becomes the owner, held in first->first; it must stay
    // alive for the later starts to find a listener.
    auto first = start_single_instance(ID, { { "first" }, "/" }, received.callback(), runtime.path());
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_TRUE(first->first);
    // The instance folder is created private to the user.
    EXPECT_EQ(mode_of(runtime / ID), 0700u);

    for (const auto& message : cases) {
        SCOPED_TRACE(message.args.back());
        // A later start needs no callback; handed_over reports that the owner took the message.
        auto second = start_single_instance(ID, message, nullptr, runtime.path());
        ASSERT_TRUE(second);
        EXPECT_FALSE(second->first);
        EXPECT_TRUE(second->second.handed_over);
    }
    // Equal vectors mean each message came through once and in sending order, as each start
    // finishes before the next begins.
    EXPECT_EQ(received.taken(), std::vector<InstanceMessage>(std::begin(cases), std::end(cases)));
}

TEST(SingleInstance, ASecondProcessHandsOverAndTheOwnerIsReleasedOnDestruction)
{
    TempDir runtime;
    Received received;
    auto first = start_single_instance(ID, { { "first" }, "/" }, received.callback(), runtime.path());
    ASSERT_TRUE(first && first->first);

    // The forked child is a real second process. _exit keeps it from running the rest of the test
    // and the destructor of its copy of the owner, which removes the socket, as checked below.
    pid_t child = ::fork();
    if (child == 0) {
        auto second = start_single_instance(ID, { { "prog", "skyloft-manager://login?token=t" }, "/work" }, nullptr, runtime.path());
        ::_exit(second && !second->first && second->second.handed_over ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // By the time the child has exited, its message has already reached the callback.
    ASSERT_EQ(received.taken().size(), 1u);
    EXPECT_EQ(received.taken()[0].args.back(), "skyloft-manager://login?token=t");

    // Destroying the owner removes its socket and gives up ownership, so the next start becomes
    // owner again.
    first->first.reset();
    EXPECT_FALSE(fs::exists(runtime / ID / "instance.sock"));
    auto again = start_single_instance(ID, { { "again" }, "/" }, nullptr, runtime.path());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->first);
}

TEST(SingleInstance, SocketLeftByACrashedOwnerIsReplaced)
{
    TempDir runtime;
    const auto folder = runtime / ID;
    fs::create_directories(folder);
    // Private like a folder the owner creates, so only the leftovers differ from a normal start.
    fs::permissions(folder, fs::perms::owner_all);
    // A crashed owner leaves its lock file and a bound socket that nobody listens on.
    testing::write_text(folder / "instance.lock", "");
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::string path = (folder / "instance.sock").string();
        path.copy(address.sun_path, path.size());
        // bind creates the socket file; closing the descriptor leaves that file on disk with
        // nothing listening.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    Received received;
    // The leftovers do not keep this start from becoming owner. The second start reaching the
    // callback shows the dead socket was replaced by a listening one.
    auto first = start_single_instance(ID, { { "first" }, "/" }, received.callback(), runtime.path());
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_TRUE(first->first);
    auto second = start_single_instance(ID, { { "prog", "x" }, "/" }, nullptr, runtime.path());
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->second.handed_over);
    EXPECT_EQ(received.taken().size(), 1u);
}

TEST(SingleInstance, MalformedAndOversizedMessagesAreDroppedAndServingGoesOn)
{
    TempDir runtime;
    Received received;
    auto first = start_single_instance(ID, { { "first" }, "/" }, received.callback(), runtime.path());
    ASSERT_TRUE(first && first->first);

    // A single argument as long as INSTANCE_MESSAGE_MAX_BYTES pushes the encoded message past the
    // limit.
    const InstanceMessage big { { "prog", std::string(INSTANCE_MESSAGE_MAX_BYTES, 'a') }, "/" };
    const std::string bad[] = {
        "",
        "hello",
        std::string("skyloft-instance-1\0/cwd", 23),  // no closing NUL
        std::string("skyloft-instance-2\0/\0p\0", 23),
        encode_instance_message(big),
        std::string(INSTANCE_MESSAGE_MAX_BYTES * 4, 'x'),
    };
    for (const auto& bytes : bad) {
        SCOPED_TRACE(bytes.size());
        // send_raw gives false when the owner closes without its one-byte answer, so each of these
        // must have been dropped.
        EXPECT_FALSE(send_raw(runtime / ID, bytes));
    }
    EXPECT_TRUE(received.taken().empty());

    const InstanceMessage fits { { "prog", "ok" }, "/" };
    // A good message after all the bad ones is still answered and delivered, so dropping a client
    // does not stop serving.
    EXPECT_TRUE(send_raw(runtime / ID, encode_instance_message(fits)));
    ASSERT_EQ(received.taken().size(), 1u);
    EXPECT_EQ(received.taken()[0], fits);
}

// A monotonic clock the test moves; read by the owner's thread.
class SteppedClock final : public Clock {
public:
    // The wall clock always reads the epoch.
    std::chrono::system_clock::time_point system_now() const override { return {}; }
    std::chrono::steady_clock::time_point monotonic_now() const override
    {
        // The counter counts milliseconds from the steady clock's epoch, e.g. 300 after three
        // sleep_for(100 ms) calls.
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_ms.load()));
    }
    // Sleeping does not wait. It moves the counter forward, so whoever calls it advances the time
    // the owner sees.
    void sleep_for(std::chrono::milliseconds duration) const override { m_ms += duration.count(); }

private:
    // Atomic because the test thread writes it while the owner's thread reads it; mutable so the
    // const members can change it.
    mutable std::atomic<long long> m_ms { 0 };
};

// A same-user client that sends one byte at a time, never finishing its message, is dropped
// once the message's deadline has passed on the owner's clock, however it paces its bytes; a
// real second start is then served.
TEST(SingleInstance, AClientThatTricklesItsMessageIsDroppedAtTheDeadline)
{
    TempDir runtime;
    Received received;
    SteppedClock clock;
    auto first = start_single_instance(ID, { { "first" }, "/" }, received.callback(), runtime.path(), clock);
    ASSERT_TRUE(first && first->first);

    // Connects by hand rather than through send_raw, so bytes can be sent one at a time with the
    // connection left open.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path = (runtime / ID / "instance.sock").string();
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A 5000-byte argument makes the message longer than 5000 bytes, over 500 s at 100 ms per byte
    // on the owner's clock.
    const std::string message = encode_instance_message({ { "prog", std::string(5000, 'a') }, "/" });
    bool dropped = false;
    // Each byte comes 100 ms later on the owner's clock; the pause between them only paces the
    // loop, the outcome does not depend on it.
    for (std::size_t i = 0; i < message.size() && !dropped; ++i) {
        // A failed send also means the owner has closed the connection.
        if (::send(fd, &message[i], 1, MSG_NOSIGNAL) != 1) {
            dropped = true;
            break;
        }
        clock.sleep_for(std::chrono::milliseconds(100));
        pollfd closed { fd, POLLIN, 0 };
        // With the message unfinished, the socket only turns readable when the owner closes or
        // answers; the 5 ms wait keeps each round short.
        dropped = ::poll(&closed, 1, 5) == 1;
    }
    ::close(fd);
    EXPECT_TRUE(dropped) << "the owner read the whole trickled message";
    EXPECT_TRUE(received.taken().empty());

    // After the drop the owner still serves a normal second start.
    auto second = start_single_instance(ID, { { "prog", "x" }, "/" }, nullptr, runtime.path());
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->second.handed_over);
    ASSERT_EQ(received.taken().size(), 1u);
}

TEST(SingleInstance, InstanceFolderMustBeAPrivateFolderOfTheUser)
{
    {
        TempDir runtime;
        // A folder that already exists and is open to everyone is accepted and tightened to 0700.
        fs::create_directories(runtime / ID);
        fs::permissions(runtime / ID, fs::perms::all);
        auto start = start_single_instance(ID, { { "p" }, "/" }, nullptr, runtime.path());
        ASSERT_TRUE(start);
        EXPECT_EQ(mode_of(runtime / ID), 0700u);
    }
    struct Refused {
        const char* name;
        void (*prepare)(const fs::path& folder);
        const char* reason;
    };
    // A link to another folder and a plain file in the folder's place are both refused, each with
    // its own reason in the error text.
    const Refused refused[] = {
        { "link", [](const fs::path& folder) { fs::create_directory(folder.parent_path() / "elsewhere"); fs::create_directory_symlink(folder.parent_path() / "elsewhere", folder); }, "it is a link" },
        { "file", [](const fs::path& folder) { testing::write_text(folder, "x"); }, "it is not a folder" },
    };
    for (const auto& entry : refused) {
        SCOPED_TRACE(entry.name);
        TempDir runtime;
        entry.prepare(runtime / ID);
        auto start = start_single_instance(ID, { { "p" }, "/" }, nullptr, runtime.path());
        ASSERT_FALSE(start);
        EXPECT_EQ(start.error().text, "the instance folder " + (runtime / ID).string() + " cannot be used: " + entry.reason);
    }
}

TEST(SingleInstance, RuntimeFolderFollowsTheEnvironment)
{
    // Both variables are saved and put back at the end, since the environment is shared by the
    // whole test process.
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    std::string saved_value = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(instance_folder(ID), fs::path("/run/user/1000/skyloft.manager"));
    // Without it, the user's own state folder: never a shared temporary folder, where another
    // user could create the folder first.
    const char* saved_state = std::getenv("XDG_STATE_HOME");
    std::string saved_state_value = saved_state ? saved_state : "";
    ::setenv("XDG_STATE_HOME", "/home/pilot/.local/state", 1);
    ::setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    EXPECT_EQ(instance_folder(ID), fs::path("/home/pilot/.local/state/skyloft.manager/instance"));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(instance_folder(ID), fs::path("/home/pilot/.local/state/skyloft.manager/instance"));
    // XDG_RUNTIME_DIR, unset just above, stays unset when it had no value before.
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    if (saved_state)
        ::setenv("XDG_STATE_HOME", saved_state_value.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

TEST(SingleInstance, MessagesFromAnotherUserAreRefused)
{
    // Only root can switch to another user id.
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    TempDir runtime;
    Received received;
    auto first = start_single_instance(ID, { { "first" }, "/" }, received.callback(), runtime.path());
    ASSERT_TRUE(first && first->first);
    // Open the folder and socket to everyone so that only the peer check stands in the way.
    fs::permissions(runtime.path(), fs::perms::all);
    fs::permissions(runtime / ID, fs::perms::all);
    fs::permissions(runtime / ID / "instance.sock", fs::perms::all);

    pid_t child = ::fork();
    if (child == 0) {
        // Exit 2 marks a failed switch, 1 a message the owner answered, 0 a refused one.
        if (::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(send_raw(runtime / ID, encode_instance_message({ { "prog", "x" }, "/" })) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The refused message also never reached the callback.
    EXPECT_TRUE(received.taken().empty());
}

}  // namespace
}  // namespace skyloft::platform
