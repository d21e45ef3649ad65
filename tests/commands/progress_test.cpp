/*
 * Checks progress events and outcome logging. MoveProgressEmitter sends move-progress through
 * AppHandle and uses the given clock to throttle, while emit_verify_progress sends each call.
 * Events pass through MainQueue and reach the shell only at run_pending. The last test checks the
 * summary line format and that log_outcome hands its outcome back while writing a log line.
 */
#include "main/commands/progress.h"

#include <gtest/gtest.h>

#include "commands/recording_shell.h"

#include "log/log.h"
#include "main/commands/outcome.h"
#include "support/process_log.h"
#include "support/temp_dir.h"

namespace skyloft::commands {
namespace {

using testing::RecordingShell;

TEST(MoveProgress, ThrottledButFirstAndLastAlwaysSent)
{
    MainQueue queue;
    RecordingShell shell;
    AppHandle app(shell, queue);
    testing::FakeClock clock;
    clock.monotonic += std::chrono::hours(1);
    MoveProgressEmitter emit(app, clock, "coastal-skimmer", 1, 2);
    emit(0, 300);  // first: sent
    clock.monotonic += std::chrono::milliseconds(99);
    emit(100, 300);  // too soon: dropped
    clock.monotonic += std::chrono::milliseconds(1);
    // The throttle counts from the last report sent: 99 + 1 = 100 ms is enough, 99 ms was not.
    emit(200, 300);  // 100 ms since the first: sent
    clock.monotonic += std::chrono::milliseconds(10);
    // Only 10 ms later, but done equals total, which bypasses the throttle.
    emit(300, 300);  // done equals total: sent
    MoveProgressEmitter empty(app, clock, "empty", 2, 2);
    // 0 equals 0, so both reports count as final and both are sent with no time between them.
    empty(0, 0);
    empty(0, 0);
    // Nothing reaches the shell until the queue runs.
    queue.run_pending();
    EXPECT_EQ(shell.delivered, (std::vector<std::string> {
                                R"(move-progress {"folder":"coastal-skimmer","index":1,"count":2,"doneBytes":0,"totalBytes":300})",
                                R"(move-progress {"folder":"coastal-skimmer","index":1,"count":2,"doneBytes":200,"totalBytes":300})",
                                R"(move-progress {"folder":"coastal-skimmer","index":1,"count":2,"doneBytes":300,"totalBytes":300})",
                                R"(move-progress {"folder":"empty","index":2,"count":2,"doneBytes":0,"totalBytes":0})",
                                R"(move-progress {"folder":"empty","index":2,"count":2,"doneBytes":0,"totalBytes":0})",
                            }));
}

TEST(MoveProgress, ALastReportThatMissesItsTotalIsThrottled)
{
    MainQueue queue;
    RecordingShell shell;
    AppHandle app(shell, queue);
    testing::FakeClock clock;
    MoveProgressEmitter emit(app, clock, "f", 1, 1);
    emit(0, 10);
    emit(12, 10);  // the files grew during the copy: done never equals total
    queue.run_pending();
    // The bypass needs done to equal total exactly; 12 > 10 does not count, and no time has passed
    // since the first report.
    EXPECT_EQ(shell.delivered.size(), 1u);
}

TEST(VerifyProgress, EveryCallIsSent)
{
    MainQueue queue;
    RecordingShell shell;
    AppHandle app(shell, queue);
    emit_verify_progress(app, 1, 2);
    emit_verify_progress(app, 1, 2);
    queue.run_pending();
    // The payload is a [done,total] array, and the repeat is not dropped.
    EXPECT_EQ(shell.delivered, (std::vector<std::string> { "verify-progress [1,2]", "verify-progress [1,2]" }));
}

TEST(Outcome, SummaryAndOutcomeLines)
{
    EXPECT_EQ(verify_summary_line(0, {}), "check: 0 packages, not complete: []");
    // Names are quoted and escaped as JSON strings: the quote, backslash and newline each gain a
    // backslash.
    EXPECT_EQ(verify_summary_line(3, { "a", "say \"hi\"", "back\\slash\n" }),
        R"(check: 3 packages, not complete: ["a", "say \"hi\"", "back\\slash\n"])");

    // Offset into the process log, so only lines written by this test are searched.
    std::size_t start = testing::process_log_text().size();
    Outcome ok;
    Outcome failed = std::unexpected(Error::system(0, "No storage folder is set."));
    // log_outcome returns the outcome it was given, so a success stays true and a failure keeps
    // its error text.
    EXPECT_TRUE(log_outcome("switch on coastal-skimmer", ok));
    EXPECT_EQ(log_outcome("move b to the storage folder", failed).error().text, "No storage folder is set.");
    std::string text = testing::process_log_text().substr(start);
    // A success is logged at INFO with ": done"; a failure at ERROR with the error text.
    EXPECT_NE(text.find("Z INFO  switch on coastal-skimmer: done\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Z ERROR move b to the storage folder: No storage folder is set.\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace skyloft::commands
