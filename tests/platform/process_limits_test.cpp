/*
 * Tests that raise_open_file_limit lifts the soft open-file limit up to the hard limit and leaves
 * the hard limit unchanged.
 */
#include "platform/process_limits.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace skyloft::platform {
namespace {

TEST(ProcessLimits, SoftLimitOfOpenFilesIsRaisedToTheHardOne)
{
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // The soft limit is first lowered to 64, so the hard limit must exceed 64 for the raise to
    // show.
    ASSERT_GT(before.rlim_max, 64u);
    struct rlimit lowered = before;
    lowered.rlim_cur = 64;  // a desktop's soft limit, far below the hard one
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    raise_open_file_limit();
    struct rlimit after {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
    (void)::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace skyloft::platform
