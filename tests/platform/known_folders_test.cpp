/*
 * Tests that data_folder and log_folder_location follow the XDG base directory variables, falling
 * back below HOME when a variable is unset or relative. The fixture saves HOME, XDG_CONFIG_HOME
 * and XDG_STATE_HOME before each test. Afterwards it restores or unsets them, so the changes made
 * here don't reach other tests.
 */
#include "platform/known_folders.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace skyloft::platform {
namespace {

class KnownFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME" }) {
            const char* value = std::getenv(name);
            // nullopt records that the variable was unset, so TearDown unsets it rather than
            // setting it to an empty value.
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(KnownFolders, FollowTheBaseDirectoryVariables)
{
    ::setenv("HOME", "/home/pilot", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    ::setenv("XDG_STATE_HOME", "/state", 1);
    EXPECT_EQ(data_folder().value(), "/cfg/skyloft.manager");
    EXPECT_EQ(log_folder_location().value(), "/state/skyloft.manager/logs");

    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("XDG_STATE_HOME", "relative/state", 1);  // relative values do not count
    EXPECT_EQ(data_folder().value(), "/home/pilot/.config/skyloft.manager");
    EXPECT_EQ(log_folder_location().value(), "/home/pilot/.local/state/skyloft.manager/logs");
}

}  // namespace
}  // namespace skyloft::platform
