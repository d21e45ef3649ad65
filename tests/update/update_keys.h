#pragma once

// Key pairs made at run time with the minisign tool; no private key is kept anywhere else.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace skyloft::update {

struct KeyPair {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
};

inline KeyPair make_key_pair(const std::filesystem::path& folder, const std::string& name)
{
    KeyPair pair { folder / (name + ".pub"), folder / (name + ".key") };
    const std::string command = "minisign -G -W -p '" + pair.public_file.string() + "' -s '" + pair.secret_file.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return pair;
}

struct TestKeys {
    TestKeys()
        : good(make_key_pair(folder.path(), "good"))
        , wrong(make_key_pair(folder.path(), "wrong"))
    {
    }
    testing::TempDir folder;
    KeyPair good;
    KeyPair wrong;
};

inline const TestKeys& keys()
{
    static const TestKeys made;
    return made;
}

// Writes "{file}.minisig"; `mode` is "" (prehashed) or "-l" (legacy).
inline void sign(const KeyPair& pair, const std::filesystem::path& file, const std::string& mode)
{
    const std::string command = "minisign -S -W " + mode + " -s '" + pair.secret_file.string() + "' -m '" + file.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace skyloft::update
