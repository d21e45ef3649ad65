/*
 * Tests the file logger and the text cleaning in front of it: most tests make a TempDir, fix the
 * time with clock_at, write through a Logger over some folder, and read manager.log back. Rotation
 * renames manager.log to manager.old.log once the file has reached LOG_ROTATE_BYTES, and a failed
 * rotation drops that write's line. The last test covers the process-wide log, whose folder can be
 * set once, and which writes nothing before that.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace skyloft {
namespace {

using testing::FakeClock;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A three-byte UTF-8 sequence that the cleaner puts where it cuts text; its three-byte length is
// what the boundary test relies on.
const std::string ELLIPSIS = "\xE2\x80\xA6";

// Only the system time is set, so every line of a test carries the same stamp; a negative count
// gives a time before the epoch.
FakeClock clock_at(std::int64_t seconds)
{
    FakeClock clock;
    clock.system = std::chrono::system_clock::time_point {} + std::chrono::seconds(seconds);
    return clock;
}

TEST(Log, LineFormatForEachLevel)
{
    TempDir dir;
    auto clock = clock_at(1741338301);
    Logger logger(dir / "logs", clock);
    logger.write(LogLevel::Info, "started 1.2.3");
    logger.write(LogLevel::Warn, "careful");
    logger.write(LogLevel::Error, "broken");
    // Text of white space alone cleans to empty, yet the line keeps the five-wide level field and
    // its separating space.
    logger.write(LogLevel::Info, " \t\n ");
    EXPECT_EQ(read_text(dir / "logs" / "manager.log"),
        "2025-03-07T09:05:01Z INFO  started 1.2.3\n"
        "2025-03-07T09:05:01Z WARN  careful\n"
        "2025-03-07T09:05:01Z ERROR broken\n"
        "2025-03-07T09:05:01Z INFO  \n");
}

TEST(Log, ClockBeforeTheEpoch)
{
    TempDir dir;
    auto clock = clock_at(-100);
    Logger(dir.path(), clock).write(LogLevel::Info, "x");
    // A time before the epoch is written as the epoch itself rather than as a negative date.
    EXPECT_EQ(read_text(dir / "manager.log"), "1970-01-01T00:00:00Z INFO  x\n");
}

TEST(Log, TextCleaning)
{
    struct Case {
        std::string input;
        std::string output;
    };
    // An address cut drops the rest of its word after the word's first question mark, so " done"
    // survives; a question mark in a word with no address is left alone.
    const Case cases[] = {
        { "a\tb\r\nc\n", "a b c" },
        { "  lead  and\u00A0\u3000trail \n", "lead and trail" },
        { "get https://h.example/p?token=1&x=2 done", "get https://h.example/p?" + ELLIPSIS + " done" },
        { "http://h/p?q", "http://h/p?" + ELLIPSIS },
        { "x=https://h/p?q", "x=https://h/p?" + ELLIPSIS },
        { "a?b=https://h/p?q", "a?" + ELLIPSIS },  // cut at the first question mark of the word
        { "HTTPS://h/p?token=t", "HTTPS://h/p?" + ELLIPSIS },  // schemes ignore case
        { "ftp://h/p?q", "ftp://h/p?" + ELLIPSIS },              // any "://" address, as the page cuts
        { "SKYLOFT-MANAGER://login?token=t", "SKYLOFT-MANAGER://login?" + ELLIPSIS },
        { "skyloft-manager:login?token=t", "skyloft-manager:login?" + ELLIPSIS },  // without "//"
        { "Skyloft-Manager:install?addon=1", "Skyloft-Manager:install?" + ELLIPSIS },
        { "https://h/p", "https://h/p" },
        { "what? no address", "what? no address" },
        { "skyloft-manager://login?token=secret&ref=r", "skyloft-manager://login?" + ELLIPSIS },
        { "SKYLOFT-Manager://login?token=secret", "SKYLOFT-Manager://login?" + ELLIPSIS },  // taken in any case, cut in any case
        { "x=Skyloft-manager://install?addon=1", "x=Skyloft-manager://install?" + ELLIPSIS },
        { "", "" },
        // Control characters from outside texts are escaped, so they cannot forge lines or
        // reach a terminal; line ends are white space and fold as always.
        { "server said: \x1b[2J\x1b]0;title\x07 ok", "server said: \\u{1b}[2J\\u{1b}]0;title\\u{7} ok" },
        { "fake\rline\x0b" "break\u0085and\u2028more", "fake line break and more" },
        { std::string("nul\0byte", 8) + " del\x7f c1\u009b", "nul\\u{0}byte del\\u{7f} c1\\u{9b}" },
        { "bad\xff byte", "bad\uFFFD byte" },
        { "https://h/p\x1b?token=t", "https://h/p\\u{1b}?" + ELLIPSIS },
    };
    // The trace names the input, so a failing row can be told apart from the others.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(clean_log_text(c.input), c.output);
    }
}

TEST(Log, LengthCapAtCharacterBoundary)
{
    // The cap is 2000 bytes: 2000 pass untouched, while 2001 are cut to 2000 and the three-byte
    // mark is added, giving 2003.
    std::string exact(2000, 'a');
    EXPECT_EQ(clean_log_text(exact), exact);
    EXPECT_EQ(clean_log_text(exact + "b"), exact + ELLIPSIS);
    // Byte 2000 falls inside a three-byte character: the cut is made before it.
    std::string split = std::string(1999, 'a') + ELLIPSIS;
    EXPECT_EQ(clean_log_text(split), std::string(1999, 'a') + ELLIPSIS);
    // Here 1999 + 3 + 1 = 2003 bytes; byte 2000 lies inside the three-byte character, so the cut
    // lands at 1999 and the mark is added.
    EXPECT_EQ(clean_log_text(split + "z"), std::string(1999, 'a') + ELLIPSIS);
    // The address rule runs first, so a long query never counts against the cap.
    std::string address = "https://h/p?" + std::string(5000, 'q');
    // The 5012-byte input shrinks to 15 bytes before the cap is checked.
    EXPECT_EQ(clean_log_text(address), "https://h/p?" + ELLIPSIS);
}

TEST(Log, RotationAtTheThreshold)
{
    TempDir dir;
    auto clock = clock_at(0);
    Logger logger(dir.path(), clock);
    write_text(dir / "manager.old.log", "older\n");
    // One byte under the threshold, so this write appends without rotating; 36 is the length of
    // "1970-01-01T00:00:00Z INFO  appended\n".
    write_text(dir / "manager.log", std::string(LOG_ROTATE_BYTES - 1, 'x'));
    logger.write(LogLevel::Info, "appended");
    EXPECT_EQ(read_text(dir / "manager.old.log"), "older\n");
    auto size = std::filesystem::file_size(dir / "manager.log");
    EXPECT_EQ(size, LOG_ROTATE_BYTES - 1 + 36);  // the line that crosses the threshold stays here

    // The file has now reached the threshold, so this write first rotates, replacing "older", then
    // starts a new manager.log.
    logger.write(LogLevel::Info, "fresh");
    EXPECT_EQ(std::filesystem::file_size(dir / "manager.old.log"), size);
    EXPECT_EQ(read_text(dir / "manager.log"), "1970-01-01T00:00:00Z INFO  fresh\n");
}

TEST(Log, FailedRotationLosesTheLineAndRetries)
{
    TempDir dir;
    auto clock = clock_at(0);
    Logger logger(dir.path(), clock);
    write_text(dir / "manager.log", std::string(LOG_ROTATE_BYTES, 'x'));
    // A non-empty folder named like the old log makes the delete and the rename fail.
    write_text(dir / "manager.old.log" / "blocker", "");
    // Rotation fails here, so this line is dropped and the log keeps its full size.
    logger.write(LogLevel::Info, "lost");
    EXPECT_EQ(std::filesystem::file_size(dir / "manager.log"), LOG_ROTATE_BYTES);

    std::filesystem::remove_all(dir / "manager.old.log");
    // With the obstacle gone, the next write rotates as usual.
    logger.write(LogLevel::Info, "kept");
    EXPECT_EQ(std::filesystem::file_size(dir / "manager.old.log"), LOG_ROTATE_BYTES);
    EXPECT_EQ(read_text(dir / "manager.log"), "1970-01-01T00:00:00Z INFO  kept\n");
}

TEST(Log, ManyThreadsWriteWholeLines)
{
    TempDir dir;
    auto clock = clock_at(0);
    Logger logger(dir.path(), clock);
    constexpr int THREADS = 8;
    constexpr int LINES = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < LINES; ++i)
                logger.write(LogLevel::Info, "thread " + std::to_string(t) + " line " + std::to_string(i) + std::string(100, 'p'));
        });
    }
    for (auto& t : threads)
        t.join();
    std::istringstream in(read_text(dir / "manager.log"));
    // A match per line shows that no two writes were interleaved, and the count shows that no line
    // was lost.
    std::regex whole("1970-01-01T00:00:00Z INFO  thread [0-9] line [0-9]+p{100}");
    int count = 0;
    for (std::string line; std::getline(in, line); ++count)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    EXPECT_EQ(count, THREADS * LINES);
}

TEST(Log, UnreachableFolderDropsTheLineSilently)
{
    TempDir dir;
    write_text(dir / "file", "");
    auto clock = clock_at(0);
    // The folder cannot be made below a regular file; the write returns quietly and creates
    // nothing.
    Logger(dir / "file" / "logs", clock).write(LogLevel::Error, "nowhere");
    EXPECT_FALSE(std::filesystem::exists(dir / "file" / "logs"));
}

TEST(Log, GlobalLogIsSilentUntilItsFolderIsSet)
{
    // The folder can be set only once per process, so this test needs to run before anything else
    // sets it.
    ASSERT_FALSE(log_folder().has_value());
    TempDir dir;
    write_log(LogLevel::Info, "too early");
    log_panic(std::source_location::current(), "too early");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    ASSERT_TRUE(set_log_folder(dir / "logs"));
    // A second set returns false and keeps the first folder.
    EXPECT_FALSE(set_log_folder(dir / "elsewhere"));
    EXPECT_EQ(log_folder(), dir / "logs");

    write_log(LogLevel::Warn, "now");
    // The newline is folded to a space; with nullopt the line ends after the source location.
    log_panic(std::source_location::current(), "index out of range\nsecond line");
    log_panic(std::source_location::current(), std::nullopt);
    std::string text = read_text(dir / "logs" / "manager.log");
    EXPECT_NE(text.find(" WARN  now\n"), std::string::npos);
    std::regex crash(" ERROR crash: panicked at [^\\n]*log_test\\.cpp:[0-9]+:[0-9]+: index out of range second line\\n");
    EXPECT_TRUE(std::regex_search(text, crash)) << text;
    std::regex bare(" ERROR crash: panicked at [^\\n]*log_test\\.cpp:[0-9]+:[0-9]+\\n");
    EXPECT_TRUE(std::regex_search(text, bare)) << text;
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace skyloft
