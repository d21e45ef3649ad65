// Runs against a real Secret Service (gnome-keyring in a private D-Bus session started by
// tests/platform/with_keyring.sh); skipped when started without one.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/credential_store.h"

namespace skyloft::platform {
namespace {

TEST(SecretServiceStore, StoresReadsAndDeletesTheToken)
{
    if (!std::getenv("SKYLOFT_PRIVATE_KEYRING"))
        GTEST_SKIP() << "needs the private keyring of with_keyring.sh";
    auto store = system_credential_store("Skyloft Manager", "user-token");
    ASSERT_TRUE(store->remove());
    auto empty = store->read();
    ASSERT_TRUE(empty) << empty.error().text;
    EXPECT_FALSE(*empty);

    for (std::string token : { std::string("first-token"), std::string(512, '~'), std::string("!#$%&'()*+,-./:;<=>?@[\\]^_`{|}") }) {
        SCOPED_TRACE(token.substr(0, 20));
        auto written = store->write(token);
        ASSERT_TRUE(written) << written.error().text;
        auto read = store->read();
        ASSERT_TRUE(read) << read.error().text;
        ASSERT_TRUE(*read);
        EXPECT_EQ(**read, token);
    }
    // Another store object for the same entry sees the same token: it lives in the keyring.
    auto other = system_credential_store("Skyloft Manager", "user-token");
    EXPECT_EQ(**other->read(), "!#$%&'()*+,-./:;<=>?@[\\]^_`{|}");
    auto unrelated = system_credential_store("Skyloft Manager", "someone-else");
    EXPECT_FALSE(*unrelated->read());

    ASSERT_TRUE(store->remove());
    ASSERT_TRUE(store->remove());
    EXPECT_FALSE(*store->read());
}

}  // namespace
}  // namespace skyloft::platform
