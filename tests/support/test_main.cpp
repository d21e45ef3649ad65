// The main of the modules' test programs: GoogleTest's, except that the program started again
// as a paused child (support/concurrency.h) runs that child's operation instead of the tests.

#include <gtest/gtest.h>

#include "support/concurrency.h"

int main(int argc, char** argv)
{
    if (auto code = skyloft::testing::run_paused_child(argc, argv))
        return *code;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
