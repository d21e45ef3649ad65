/*
 * Runs a callable on a new POSIX thread with a chosen stack size and waits for it to finish, or
 * starts another program without waiting for it. The thread runner passes the callable to the
 * thread through a plain pointer, and the spawner gives the child its own session and points its
 * standard streams at /dev/null.
 */
#include "platform/program_launch.h"

#include "platform/linux/internal/spawn_setup.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace skyloft::platform {

namespace {

void* run_work(void* data)
{
    (*static_cast<const std::function<void()>*>(data))();
    return nullptr;
}

}  // namespace

std::expected<void, OsError> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work)
{
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0)
        return std::unexpected(OsError { error });
    // If the stack size is refused, pthread_create is skipped and that error is returned once the
    // attributes are destroyed.
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread {};
    if (error == 0)
        error = pthread_create(&thread, &attributes, run_work, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return std::unexpected(OsError { error });
    // Joining before returning keeps the caller's `work` alive for the whole time the thread uses
    // it.
    pthread_join(thread, nullptr);
    return {};
}

std::expected<void, OsError> start_detached(const std::filesystem::path& executable, const std::vector<std::string>& args)
{
    internal::ArgumentVector argv(executable, args);
    internal::SpawnSetup spawn;
    // A session of its own: the new program outlives this one and is not in its process group,
    // so a signal to the old program's group does not reach it.
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSID);
    // Streams 0, 1 and 2 all open /dev/null: input read-only, output and error write-only.
    for (int stream = 0; stream < 3; ++stream)
        posix_spawn_file_actions_addopen(&spawn.actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t child = 0;
    // posix_spawn does not search PATH, so the first argument entry is used as the path itself.
    if (int error = posix_spawn(&child, argv.get()[0], &spawn.actions, &spawn.attributes, argv.get(), environ); error != 0)
        return std::unexpected(OsError { error });
    return {};
}

}  // namespace skyloft::platform
