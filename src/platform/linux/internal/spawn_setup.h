#pragma once

// The owners of posix_spawn's attributes and file actions, and its argument vector.

#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace skyloft::platform::internal {

struct SpawnSetup {
    posix_spawnattr_t attributes {};
    posix_spawn_file_actions_t actions {};
    SpawnSetup()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The program's path followed by its arguments, with the pointers posix_spawn takes (ending in
// a null pointer). Keep the object alive while the pointers are used.
class ArgumentVector {
public:
    ArgumentVector(const std::filesystem::path& program, const std::vector<std::string>& arguments)
    {
        m_texts.push_back(program.string());
        m_texts.insert(m_texts.end(), arguments.begin(), arguments.end());
        for (auto& text : m_texts)
            m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    [[nodiscard]] char* const* get() { return m_pointers.data(); }

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};

}  // namespace skyloft::platform::internal
