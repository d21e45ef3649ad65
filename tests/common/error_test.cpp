/*
 * Tests how Result and the TRY macro pass errors up and how Error::prefixed extends a message.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace skyloft {
namespace {

Result<std::unique_ptr<int>> owned(bool ok)
{
    if (!ok)
        return std::unexpected(Error::system(2, "No such file or directory (os error 2)"));
    return std::make_unique<int>(7);
}

Result<void> step(bool ok)
{
    if (!ok)
        return std::unexpected(Error::busy("Another operation is changing this add-on."));
    return {};
}

// Runs both kinds of early return in order; `trace` shows how far it got.
Result<int> both(bool first_ok, bool second_ok, std::string& trace)
{
    // TRY yields the value on success and otherwise returns the error from both at once, so later
    // steps never run.
    auto value = TRY(owned(first_ok));  // a move-only value comes out whole
    trace += "first;";
    // On a Result<void> it only checks, with no value to take.
    TRY(step(second_ok));
    trace += "second;";
    return *value;
}

TEST(Error, TryPassesTheFirstFailureUpUnchangedAndGoesOnAfterSuccess)
{
    struct Case {
        bool first_ok;
        bool second_ok;
        Result<int> expected;
        std::string trace;
    };
    // The trace shows where both stopped: nothing after the first failure, "first;" after the
    // second.
    const Case cases[] = {
        { true, true, 7, "first;second;" },
        { false, true, std::unexpected(Error::system(2, "No such file or directory (os error 2)")), "" },
        { true, false, std::unexpected(Error::busy("Another operation is changing this add-on.")), "first;" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace);
        std::string trace;
        EXPECT_EQ(both(c.first_ok, c.second_ok, trace), c.expected);
        EXPECT_EQ(trace, c.trace);
    }
}

TEST(Error, PrefixKeepsKindAndCode)
{
    // prefixed adds text before the message only; kind and code stay as given.
    auto error = Error::system(13, "Permission denied (os error 13)").prefixed("Could not read state.json: ");
    EXPECT_EQ(error.kind, ErrorKind::System);
    EXPECT_EQ(error.code, 13);
    EXPECT_EQ(error.text, "Could not read state.json: Permission denied (os error 13)");
}

}  // namespace
}  // namespace skyloft
