#pragma once

// Runs the developer tool skyloft-invoke, one process per command, against a stand-in site and
// real folders in a temporary folder: the program's whole road from a command's JSON arguments
// to its answer, its events and what it leaves on disk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "standin/standin_site.h"
#include "support/temp_dir.h"

namespace skyloft::e2e {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

struct ToolRun {
    int code = -1;
    int signal = 0;  // the signal that ended the tool, 0 when it exited
    std::string out;
    std::string err;
};

class InvokeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto started = testing::StandInSite::start();
        ASSERT_TRUE(started) << started.error();
        site = std::move(*started);
        fs::create_directories(community);
        fs::create_directories(storage);
    }

    // Runs skyloft-invoke with the given arguments in a clean environment of its own (and the
    // variables of `extra_env`).
    ToolRun invoke(std::vector<std::string> arguments, const std::vector<std::string>& extra_env = {})
    {
        std::vector<std::string> env = {
            "HOME=" + (dir / "home").string(),
            "XDG_CONFIG_HOME=" + (dir / "config").string(),
            "XDG_STATE_HOME=" + (dir / "state").string(),
            "SKYLOFT_SITE_ORIGIN=" + site->origin(),
            "SKYLOFT_CA_FILE=" + site->ca_file().string(),
            "SKYLOFT_TOKEN=secret-token-1",
            "PATH=/usr/bin:/bin",
        };
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        arguments.insert(arguments.begin(), { INVOKE_TOOL, "--approve", community.string(), "--approve", storage.string() });
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        fs::path out = dir / "out.txt";
        fs::path err = dir / "err.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        ToolRun run;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        run.out = read_text(out);
        run.err = read_text(err);
        return run;
    }

    json::Value records()
    {
        auto parsed = json::parse(read_text(dir / ".skyl-manager" / "installed.json"));
        return parsed ? *parsed : json::Value();
    }

    TempDir dir;
    fs::path community = dir / "Community";
    fs::path storage = dir / "Storage";
    std::unique_ptr<testing::StandInSite> site;
};

}  // namespace skyloft::e2e
