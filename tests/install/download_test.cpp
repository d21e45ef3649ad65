#include "install/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "install/job_scene.h"
#include "log/log.h"
#include "standin/standin_site.h"
#include "support/concurrency.h"
#include "support/process_log.h"
#include "temp_dir.h"
#include "install/test_names.h"

namespace skyloft::install {
namespace {

using namespace skyloft::install::test_names;

// The whole process log so far; tests remember its length and search only what was added after it.
std::string log_text()
{
    return skyloft::testing::process_log_text();
}

// Letters only, the same for the same size. The i / 251 term shifts the sequence every 251 bytes,
// so it repeats only every 3,263 bytes (13 × 251), and bytes put at a wrong offset by a resume
// almost always change the file.
std::string pattern(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

// A clock whose sleeps set the cancel flag once a number of them has passed.
class CancellingClock final : public Clock {
public:
    // The fake time starts at the clock's epoch and moves only by the sleeps asked for. With
    // sleeps_before_cancel at 0 or below, the countdown never reaches zero and the flag is never
    // set.
    CancellingClock(std::atomic<bool>& flag, int sleeps_before_cancel)
        : m_flag(flag)
        , m_left(sleeps_before_cancel)
    {
    }
    std::chrono::system_clock::time_point system_now() const override { return {}; }
    std::chrono::steady_clock::time_point monotonic_now() const override { return m_now; }
    // The members are mutable because the Clock interface declares sleep_for const.
    void sleep_for(std::chrono::milliseconds duration) const override
    {
        m_now += duration;
        ++sleeps;
        if (--m_left == 0)
            m_flag.store(true);
    }
    // Read back by sleeps_until_cancelled once the run has ended.
    mutable int sleeps = 0;

private:
    std::atomic<bool>& m_flag;
    mutable int m_left;
    mutable std::chrono::steady_clock::time_point m_now {};
};

class DownloadTest : public ::testing::Test, protected testing::JobScene {
protected:
    // release hands the started site to a raw pointer that TearDownTestSuite deletes.
    static void SetUpTestSuite()
    {
        auto started = StandInSite::start();
        ASSERT_TRUE(started) << started.error();
        site = started->release();
        (void)skyloft::testing::process_log_folder();
    }
    static void TearDownTestSuite()
    {
        delete site;
        site = nullptr;
    }

    DownloadTest()
        : JobScene("7_0")
    {
        // The site outlives every test, so the previous test's handler and requests are dropped
        // here.
        site->clear();
        site->clear_requests();
        job.id = "7:0";
        job.url = site->origin() + "/files/addon.zip";
        job.site_origin = site->origin();
        job.site_host = "skyloft.example";
        job.extra_ca_file = site->ca_file();
        // Created so the job has a folder to write the download into.
        fs::create_directories(download.parent_path());
    }

    // Replies in turn: request n gets replies[min(n, last)].
    void serve_in_turn(std::vector<Reply> replies)
    {
        // The replies, the count and the lock live in shared_ptrs so every copy of the handler
        // shares them. The mutex keeps each increment and pick together when requests arrive at
        // once. With {503, file}, request 0 gets the 503 and every later request the file.
        auto shared = std::make_shared<std::vector<Reply>>(std::move(replies));
        auto count = std::make_shared<std::size_t>(0);
        auto lock = std::make_shared<std::mutex>();
        site->set_handler([shared, count, lock](const RecordedRequest& request) -> std::optional<Reply> {
            // Requests for other paths get no reply from this handler and are left to the site.
            if (request.path != "/files/addon.zip")
                return std::nullopt;
            std::lock_guard guard(*lock);
            std::size_t n = std::min((*count)++, shared->size() - 1);
            return (*shared)[n];
        });
    }

    // Runs the download with the scene's context built on the given clock; the form without an
    // argument uses the scene's fake clock.
    std::expected<void, JobError> run(const Clock& use_clock) { return download_archive(context(use_clock)); }
    std::expected<void, JobError> run() { return run(clock); }

    // Runs the job with a clock that sets the cancel flag during its `nth` sleep; the job must
    // end as cancelled. The sleeps it took.
    int sleeps_until_cancelled(int nth)
    {
        CancellingClock cancelling(cancel, nth);
        auto result = run(cancelling);
        // Expectations rather than assertions let the sleep count come back even when the job did
        // not end as cancelled.
        EXPECT_FALSE(result) << "the job did not end when cancelled";
        if (!result) {
            EXPECT_EQ(result.error(), JobError::cancelled());
        }
        return cancelling.sleeps;
    }

    std::vector<RecordedRequest> file_requests() const
    {
        std::vector<RecordedRequest> out;
        for (auto& request : site->requests()) {
            if (request.path == "/files/addon.zip")
                out.push_back(request);
        }
        return out;
    }

    std::chrono::milliseconds waited() const
    {
        // Tests start with the fake clock at its epoch, so its monotonic time is the total waited
        // during the run.
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic - std::chrono::steady_clock::time_point {});
    }

    inline static StandInSite* site = nullptr;
};

Reply file_reply(const std::string& body)
{
    Reply reply;
    reply.body = body;
    return reply;
}

Reply status_reply(int status)
{
    Reply reply;
    reply.status = status;
    reply.body = "busy";
    return reply;
}

TEST_F(DownloadTest, RetriesWhatMayPassAndWaitsTwoSecondsBeforeTheSecondAttempt)
{
    const std::string body = pattern(5000);
    // Each status is its own case: requests, records and the fake clock are reset, so counts and
    // waits are per case. The failure message calls run() again, which happens only after the
    // check has failed.
    for (int status : { 408, 429, 500, 502, 503, 599 }) {
        SCOPED_TRACE(status);
        site->clear_requests();
        records.clear();
        clock.monotonic = {};
        serve_in_turn({ status_reply(status), file_reply(body) });
        ASSERT_TRUE(run()) << run().error().message();
        EXPECT_EQ(skyloft::testing::read_text(download), body);
        EXPECT_EQ(file_requests().size(), 2u);
        EXPECT_EQ(waited(), std::chrono::seconds(2));
        ASSERT_FALSE(records.empty());
        // The last record belongs to the second attempt, complete at 5000 of 5000 bytes.
        EXPECT_EQ(records.back(), (InstallProgress { "7:0", "downloading", 5000, 5000, 2 }));
    }
}

TEST_F(DownloadTest, AServerErrorOnEveryAttemptWaitsTwoFourAndSixSeconds)
{
    serve_in_turn({ status_reply(503) });
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), JobError::download_failed("the server answered with status 503"));
    // Four attempts with waits of 2, 4 and 6 seconds between them, 12 seconds in all; the last
    // answer's status becomes the error.
    EXPECT_EQ(file_requests().size(), 4u);
    EXPECT_EQ(waited(), std::chrono::seconds(12));
}

TEST_F(DownloadTest, NoAnswerIsRetriedFourTimesAndSaidInPlainWords)
{
    // Nothing listens on port 1; the job allows the loopback host itself.
    job.url = "https://127.0.0.1:1/files/addon.zip";
    job.allowed_hosts = { "127.0.0.1" };
    // Only log text written after this length belongs to this run.
    std::size_t logged = log_text().size();
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), JobError::download_failed("no connection could be made"));
    EXPECT_EQ(result.error().message(), "Download failed: no connection could be made.");
    EXPECT_EQ(waited(), std::chrono::seconds(12));
    // The HTTP library's own account goes to the log, once per attempt.
    std::string log = log_text().substr(logged);
    for (int attempt = 1; attempt <= 4; ++attempt)
        EXPECT_NE(log.find("WARN  download 7:0: attempt " + std::to_string(attempt) + " of 4: "), std::string::npos) << log;
    // The library's numeric error code is kept in the logged text.
    EXPECT_NE(log.find("(curl error 7)"), std::string::npos) << log;
}

// The row says "Connection lost. Try n of 4" from the moment attempt n is due, not once its
// body begins (a server that keeps failing never sends one).
TEST_F(DownloadTest, EachNewAttemptIsReportedBeforeItsWait)
{
    serve_in_turn({ status_reply(503) });
    // The flag is set during the first sleep of the wait before attempt 2: what was reported by
    // then is what the user saw while the job waited.
    sleeps_until_cancelled(1);
    // By then the only record is attempt 2, with no bytes and no known total.
    EXPECT_EQ(records, (std::vector<InstallProgress> { { "7:0", "downloading", 0, std::nullopt, 2 } }));

    // After a body broke off, the record of the next attempt keeps the bytes a resume keeps.
    records.clear();
    cancel.store(false);
    // The first reply breaks off after 30,000 bytes with ranges offered; the second sends the
    // whole file.
    Reply cut = file_reply(pattern(100000));
    cut.ranges = true;
    cut.cut_after = 30000;
    serve_in_turn({ cut, file_reply(pattern(100000)) });
    ASSERT_TRUE(run());
    auto second = std::find_if(records.begin(), records.end(), [](const InstallProgress& r) { return r.attempt == 2; });
    ASSERT_NE(second, records.end());
    // The attempt-2 record starts from the 30,000 bytes kept for the resume, before any total is
    // known.
    EXPECT_EQ(*second, (InstallProgress { "7:0", "downloading", 30000, std::nullopt, 2 }));
}

// A server that keeps the job waiting: before its answer's head, or after the head and the
// body's first byte. The limits give the server an hour, so only the cancel can end the job; the generous
// wait below only keeps a job that ignores the flag from hanging the test.
TEST_F(DownloadTest, CancelEndsTheJobWhileTheServerStalls)
{
    Reply before_head = file_reply(pattern(5000));
    // One reply waits ten minutes before its head; the other sends its first body byte and then
    // waits ten minutes.
    before_head.stall_before_head = std::chrono::minutes(10);
    Reply in_body = file_reply(pattern(5000));
    in_body.stall_at = 1;
    in_body.stall_after_bytes = std::chrono::minutes(10);
    struct Case {
        const char* name;
        Reply reply;
        bool head_first;  // cancel once the body has begun, else once the request arrived
    };
    const Case cases[] = { { "waiting for the answer", before_head, false }, { "waiting for the body", in_body, true } };
    limits.low_speed_window = std::chrono::hours(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cancel.store(false);
        site->clear_requests();
        std::atomic<bool> body_begun { false };
        // The first progress record marks the start of the body, which is when the second case
        // cancels.
        on_record = [&body_begun](const InstallProgress&) { body_begun.store(true); };
        serve_in_turn({ c.reply });
        // The job runs on its own thread so this one can wait for the stall and then set the flag.
        auto job_run = std::async(std::launch::async, [this] { return run(); });
        skyloft::testing::StallsReleased released { *site, cancel };
        ASSERT_TRUE(skyloft::testing::wait_until(c.head_first ? "the body to begin" : "the file request to reach the site",
            [&] { return c.head_first ? body_begun.load() : !file_requests().empty(); }));
        cancel.store(true);
        const bool ended = job_run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        // Releasing the stalls lets a job that ignored the flag finish, so get() cannot hang;
        // `ended` still records the failure.
        site->release_stalls();
        auto result = job_run.get();
        EXPECT_TRUE(ended) << "the job waited for the server";
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), JobError::cancelled());
        // No retry follows a cancel: the site saw a single file request.
        EXPECT_EQ(file_requests().size(), 1u);
    }
    // Cleared because the handler refers to body_begun, which no longer exists after the loop.
    on_record = nullptr;
}

// A server that drips the file a byte at a time would hold the job for good: each attempt fails
// once a whole window passed far below the limits, and the retries apply as to any lost
// connection.
TEST_F(DownloadTest, ADripFarBelowAUsableSpeedFailsEachAttempt)
{
    Reply drip = file_reply(pattern(100000));
    // A piece every 50 ms against a window that asks for 1024 bytes each second.
    drip.drip_every = std::chrono::milliseconds(50);
    serve_in_turn({ drip });
    limits.low_speed_bytes = 1024;
    limits.low_speed_window = std::chrono::seconds(1);
    auto result = run();
    site->release_stalls();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), JobError::download_failed("the download became too slow"));
    EXPECT_EQ(file_requests().size(), 4u);
    // All four attempts fail the same way, with the usual 12 seconds of waits between them.
    EXPECT_EQ(waited(), std::chrono::seconds(12));
}

TEST_F(DownloadTest, FatalAnswersEndTheJobAfterOneRequest)
{
    struct Case {
        int status;
        std::string text;
    };
    // 401 and 403 name the file server and say the account was accepted, 404 has its own text, and
    // other statuses get the generic text; none of them is retried.
    const Case cases[] = {
        { 401, "the file server (127.0.0.1) refused the download link with status 401. Your account was accepted; the link itself was turned down" },
        { 403, "the file server (127.0.0.1) refused the download link with status 403. Your account was accepted; the link itself was turned down" },
        { 404, "the file was not found on the server" },
        { 400, "the server answered with status 400" },
        { 410, "the server answered with status 410" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        site->clear_requests();
        Reply reply;
        reply.status = c.status;
        // The body carries control characters and is longer than what the log keeps.
        reply.body = std::string("denied\n\tby policy") + std::string(1000, 'x');
        reply.headers = { { "Server", "cdn-edge" } };
        serve_in_turn({ reply });
        auto result = run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), JobError::download_failed(c.text));
        EXPECT_EQ(file_requests().size(), 1u);
    }
    std::string log = log_text();
    // In the log the newline and tab are dropped and the body is cut to 300 characters: "deniedby
    // policy" is 15 of them, leaving 285 x's. The next check makes sure no run of 286 appears
    // anywhere.
    EXPECT_NE(log.find("download 7:0: 127.0.0.1 answered 403 (server: cdn-edge): deniedby policy" + std::string(285, 'x') + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(std::string(286, 'x')), std::string::npos);
}

TEST_F(DownloadTest, ABodyCutShortIsResumedWithRangeAndIfRangeWhenTaggedAndRangeAloneWhenNot)
{
    const std::string body = pattern(200000);
    // With a tag the ETag goes back as If-Range; without one Range is sent alone.
    for (bool tagged : { true, false }) {
        SCOPED_TRACE(tagged);
        site->clear_requests();
        Reply cut;
        cut.body = body;
        cut.ranges = true;
        if (tagged)
            cut.headers = { { "ETag", "\"v1\"" } };
        cut.cut_after = 70000;
        // The second reply is the first without the cut, so it keeps ranges and any ETag.
        Reply whole = cut;
        whole.cut_after.reset();
        serve_in_turn({ cut, whole });
        ASSERT_TRUE(run());
        EXPECT_EQ(skyloft::testing::read_text(download), body);
        auto sent = file_requests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_FALSE(sent[0].header("range"));
        // The resume asks for the bytes from 70,000 on, the count the cut left in the file, and
        // sends the site's origin as Referer.
        EXPECT_EQ(sent[1].header("range"), "bytes=70000-");
        EXPECT_EQ(sent[1].header("if-range"), tagged ? std::optional<std::string>("\"v1\"") : std::nullopt);
        EXPECT_EQ(sent[1].header("referer"), site->origin() + "/");
    }
}

TEST_F(DownloadTest, ATwoHundredAnswerToAResumeStartsTheFileOver)
{
    const std::string body = pattern(100000);
    Reply cut;
    cut.body = body;
    cut.ranges = true;
    cut.cut_after = 30000;
    // The resume gets a plain 200 with the whole file. The file must equal the body, not the
    // 30,000 kept bytes followed by 100,000 more.
    serve_in_turn({ cut, file_reply(body) });
    ASSERT_TRUE(run());
    EXPECT_EQ(skyloft::testing::read_text(download), body);
}

TEST_F(DownloadTest, ARangeRefusedWith416IsFetchedWholeWithoutRange)
{
    const std::string body = pattern(100000);
    Reply cut;
    cut.body = body;
    cut.ranges = true;
    cut.cut_after = 30000;
    // Cut, then 416 to the resume, then the whole file: three requests, the last without Range.
    serve_in_turn({ cut, status_reply(416), file_reply(body) });
    ASSERT_TRUE(run());
    EXPECT_EQ(skyloft::testing::read_text(download), body);
    auto sent = file_requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[1].header("range"));
    EXPECT_FALSE(sent[2].header("range"));
}

TEST_F(DownloadTest, APartialAnswerThatDoesNotContinueTheFileIsDiscarded)
{
    const std::string body = pattern(100000);
    Reply cut;
    cut.body = body;
    cut.ranges = true;
    cut.cut_after = 30000;
    struct Case {
        const char* name;
        std::string content_range;
    };
    // Partial answers that do not start at the 30,000 kept bytes, or carry no Content-Range, are
    // dropped, and the file is then fetched whole.
    const Case cases[] = {
        { "starts at zero", "bytes 0-99999/100000" },
        { "starts later", "bytes 40000-99999/100000" },
        { "missing", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site->clear_requests();
        Reply wrong;
        wrong.status = 206;
        // The body of the later-start case matches its header, so only the offset is wrong.
        wrong.body = c.content_range.starts_with("bytes 40000") ? body.substr(40000) : body;
        if (!c.content_range.empty())
            wrong.headers = { { "Content-Range", c.content_range } };
        serve_in_turn({ cut, wrong, file_reply(body) });
        ASSERT_TRUE(run());
        EXPECT_EQ(skyloft::testing::read_text(download), body);
        auto sent = file_requests();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_FALSE(sent[2].header("range"));
    }
    // A partial answer nobody asked for is never taken as the file either.
    site->clear_requests();
    Reply unasked;
    unasked.status = 206;
    unasked.body = body.substr(50000);
    unasked.headers = { { "Content-Range", "bytes 50000-99999/100000" } };
    // The first request carries no Range, so a 206 to it is refused and the next attempt brings
    // the whole file.
    serve_in_turn({ unasked, file_reply(body) });
    ASSERT_TRUE(run());
    EXPECT_EQ(skyloft::testing::read_text(download), body);
}

TEST_F(DownloadTest, RedirectChains)
{
    const std::string body = pattern(1000);
    const std::string origin = site->origin();
    struct Case {
        const char* name;
        std::vector<std::string> locations;  // answered in turn before the file
        std::optional<std::string> error;
    };
    // Five redirects are followed and a sixth fails, as does a 302 without Location. A target that
    // is not https or not an allowed host fails at once, with its host lowercased in the message.
    const Case cases[] = {
        { "absolute path keeps scheme, host and port", { "/files/hop?x=1" }, std::nullopt },
        { "five hops", { "/files/hop1", "/files/hop2", "/files/hop3", "/files/hop4", "/files/hop5" }, std::nullopt },
        { "six hops", { "/files/hop1", "/files/hop2", "/files/hop3", "/files/hop4", "/files/hop5", "/files/hop6" },
            "the server kept redirecting" },
        { "scheme-relative", { "//127.0.0.1/files/x" }, "the download link points to an address that is not https, which is not Skyloft" },
        { "bare file name", { "other.zip" }, "the download link points to an address that is not https, which is not Skyloft" },
        { "another host", { "https://Mirror.Evil.test/files/x" }, "the download link points to mirror.evil.test, which is not Skyloft" },
        { "plain http", { "http://127.0.0.1:" + std::to_string(site->port()) + "/files/x" },
            "the download link points to an address that is not https, which is not Skyloft" },
        { "no location", { "" }, "the server kept redirecting" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site->clear_requests();
        auto hops = std::make_shared<std::vector<std::string>>(c.locations);
        auto served = std::make_shared<std::size_t>(0);
        // This handler counts every request whatever its path, so hops and file are served in
        // order.
        site->set_handler([hops, served, body](const RecordedRequest&) -> std::optional<Reply> {
            std::size_t n = (*served)++;
            if (n < hops->size()) {
                Reply reply;
                reply.status = 302;
                if (!(*hops)[n].empty())
                    reply.headers = { { "Location", (*hops)[n] } };
                return reply;
            }
            return file_reply(body);
        });
        auto result = run();
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), JobError::download_failed(*c.error));
            // A zero wait shows that no further attempt was made.
            EXPECT_EQ(waited(), std::chrono::milliseconds(0)) << "no further attempt";
        } else {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(skyloft::testing::read_text(download), body);
            auto sent = site->requests();
            // One request per hop plus the file.
            ASSERT_EQ(sent.size(), c.locations.size() + 1);
            // The first hop's request target is the Location exactly as sent, query included, on
            // the same scheme, host and port.
            EXPECT_EQ(sent[1].target, c.locations[0]);
        }
    }
}

TEST(HostRule, AcceptsTheSitesHostsAndTheJobsExtraHostsOverHttpsOnly)
{
    InstallJob job;
    job.site_origin = "https://skyloft.example";
    job.site_host = "skyloft.example";
    job.allowed_hosts = { "Downloads.Cdn.test" };
    struct Case {
        const char* url;
        bool allowed;
    };
    // Subdomains of the site host pass with any numeric port. Extra hosts pass only as named, in
    // any letter case, and their parent domains do not. The scheme must be exactly lowercase
    // https. User info, backslashes, IPv6 literals and an empty host are refused.
    const Case cases[] = {
        { "https://skyloft.example/files/a.zip", true },
        { "https://skyloft.example", true },
        { "https://skyloft.example.evil.test/a.zip", false },
        { "https://dl.skyloft.example/a.zip", true },
        { "https://DL.SKYLOFT.EXAMPLE:8443/a.zip", true },
        { "https://dl.skyloft.example:abc/a.zip", false },
        { "https://evilskyloft.example/a.zip", false },
        { "https://downloads.cdn.test/a.zip", true },
        { "https://downloads.cdn.test:443/a.zip", true },
        { "https://cdn.test/a.zip", false },
        { "http://skyloft.example/a.zip", false },
        { "HTTPS://skyloft.example/a.zip", false },
        { "https://user@skyloft.example/a.zip", false },
        { "https://skyloft.example\\@evil.test/a.zip", false },
        { "https://[::1]/a.zip", false },
        { "https:///a.zip", false },
        { "ftp://skyloft.example/a.zip", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(download_address_allowed(job, c.url), c.allowed);
    }
    // https_host lowercases the host and drops port, path, query and fragment; an empty port is
    // accepted, a port with letters is not.
    EXPECT_EQ(https_host("https://Host.Example:8080/x?y#z"), "host.example");
    EXPECT_EQ(https_host("https://host.example:/x"), "host.example");
    EXPECT_EQ(https_host("https://host.example:80a/x"), std::nullopt);
}

TEST(PrintablePrefix, DropsControlCharactersAndCountsCharacters)
{
    // Carriage return, newline, tab and DEL are dropped. The limit counts characters, so two
    // two-byte characters keep four bytes. The two-byte control between x and y is dropped too.
    EXPECT_EQ(printable_prefix("a\r\nb\tc\x7f" "d", 300), "abcd");
    EXPECT_EQ(printable_prefix("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
    EXPECT_EQ(printable_prefix("x\xc2\x85y", 300), "xy");
    EXPECT_EQ(printable_prefix(std::string(10000, 'q'), 300), std::string(300, 'q'));
    const unsigned char bytes[] = { 0x00, 0x0f, 0xa0, 0xff };
    // Two lowercase digits per byte, leading zeros kept.
    EXPECT_EQ(hex_lower(bytes), "000fa0ff");
}

TEST_F(DownloadTest, TheSizeCheckComparesTheFileWithTheAnnouncedSize)
{
    // 990 bytes arrive for 1000 announced; size_mismatch takes the expected size first, then the
    // received one.
    serve_in_turn({ file_reply(pattern(990)) });
    job.expected_bytes = 1000;
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), JobError::size_mismatch(1000, 990));
    EXPECT_EQ(result.error().message(), "The downloaded file is incomplete or was changed on the server (990 of 1000 bytes).");
    job.expected_bytes = 990;
    // The same answer passes once the announced size matches.
    EXPECT_TRUE(run());
}

// A server that announces more than the site did is not read at all: the job fails at the head
// with the size error, without a retry and without writing the body.
TEST_F(DownloadTest, AnAnswerLongerThanTheAnnouncedSizeIsNotRead)
{
    serve_in_turn({ file_reply(pattern(8 * 1024 * 1024)) });
    job.expected_bytes = 5000;
    auto result = run();
    ASSERT_FALSE(result);
    // The error reports the length the answer announced, although no body byte was written.
    EXPECT_EQ(result.error(), JobError::size_mismatch(5000, 8 * 1024 * 1024));
    EXPECT_EQ(file_requests().size(), 1u);
    EXPECT_EQ(fs::exists(download) ? fs::file_size(download) : 0u, 0u);
}

TEST_F(DownloadTest, TheChecksumIsTestedWhenTheJobCarriesOne)
{
    serve_in_turn({ file_reply("abc") });
    // Surrounding spaces and upper case in the expected digest are accepted; the second digest
    // differs only in its last digit and fails.
    job.expected_sha256 = "  BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD ";
    ASSERT_TRUE(run());
    // A verifying record with no byte counts marks the check, on attempt 1.
    EXPECT_NE(std::find(records.begin(), records.end(), InstallProgress { "7:0", "verifying", 0, std::nullopt, 1 }), records.end());
    job.expected_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ae";
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), JobError::checksum_mismatch());
}

TEST_F(DownloadTest, AnAnswerWithoutLengthThatEndsCleanlyIsComplete)
{
    // A gzip reply leaves the stand-in's length on the compressed bytes; what counts is what
    // arrives. The file keeps the bytes as sent.
    Reply reply = file_reply(pattern(4000));
    reply.gzip = true;
    serve_in_turn({ reply });
    ASSERT_TRUE(run());
    // The file holds the compressed bytes; the job does not decode them.
    EXPECT_EQ(skyloft::testing::read_text(download), skyloft::testing::gzip_compress(pattern(4000)));
}

TEST_F(DownloadTest, ProgressStartsAtTheBodyIsPacedAndEndsWithTheWholeFile)
{
    const std::string body = pattern(3 * 1024 * 1024);
    serve_in_turn({ file_reply(body) });
    ASSERT_TRUE(run());
    ASSERT_GE(records.size(), 2u);
    // The first record comes when the body starts, with the total already known from the answer.
    EXPECT_EQ(records.front(), (InstallProgress { "7:0", "downloading", 0, body.size(), 1 }));
    EXPECT_EQ(records.back(), (InstallProgress { "7:0", "downloading", body.size(), body.size(), 1 }));
    // The fake clock never moves during the body: only the start and the end are sent.
    EXPECT_EQ(records.size(), 2u);
}

TEST_F(DownloadTest, CancellingDuringTheBodyStopsBeforeTheNextPiece)
{
    serve_in_turn({ file_reply(pattern(4 * 1024 * 1024)) });
    // Cancels at the first record, the start of the body, so the job stops before the whole 4 MiB
    // is written.
    on_record = [this](const InstallProgress&) { cancel.store(true); };
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), JobError::cancelled());
    EXPECT_LT(fs::file_size(download), 4u * 1024 * 1024);
}

TEST_F(DownloadTest, CancellingDuringTheWaitBeforeAttemptThreeEndsWithinOneSleep)
{
    serve_in_turn({ status_reply(503) });
    // 20 sleeps of 100 ms wait out the 2 seconds before attempt 2; the flag is set during the
    // fifth sleep of the wait before attempt 3.
    const int sleeps = sleeps_until_cancelled(25);
    // The cancel during that wait ends the job there: no third request follows.
    EXPECT_EQ(file_requests().size(), 2u);
    EXPECT_EQ(sleeps, 25);
}

}  // namespace
}  // namespace skyloft::install
