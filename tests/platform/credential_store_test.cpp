#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace skyloft::platform {
namespace {

TEST(MemoryCredentialStore, ReadWriteRemoveAndInjectedFailure)
{
    MemoryCredentialStore store;
    EXPECT_FALSE(*store.read());
    ASSERT_TRUE(store.write("one"));
    ASSERT_TRUE(store.write("two"));
    EXPECT_EQ(**store.read(), "two");
    ASSERT_TRUE(store.remove());
    ASSERT_TRUE(store.remove());
    EXPECT_FALSE(*store.read());
    store.fail_with(Error::system(3, "broken"));
    EXPECT_EQ(store.read().error().text, "broken");
    EXPECT_FALSE(store.write("x"));
    EXPECT_FALSE(store.remove());
}

TEST(WipeSecret, LeavesAnEmptyText)
{
    std::string secret = "token";
    wipe_secret(secret);
    EXPECT_TRUE(secret.empty());
}

TEST(SystemCredentialStore, NoSessionBusIsAClearFailure)
{
    // A bus address that cannot exist: the keyring is out of reach, and every call says so.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/skyloft-test-bus", 1);
    auto store = system_credential_store("Skyloft Manager", "user-token");
    auto read = store->read();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text.substr(0, 41), "Couldn't access platform secure storage: ");
    auto written = store->write("secret-token");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text.find("secret-token"), std::string::npos);
}

}  // namespace
}  // namespace skyloft::platform
