/*
 * Exercises sync_addons_task from start to finish against a site handler that pages the user's
 * downloads library. The fixture builds a Community folder with packages X, Y and Z. Page one ties
 * X to a file by layout hash, and page two ties Y by folder name and offers Z to two files, so one
 * run covers hash, name and ambiguous matches. Each test runs the sync, then checks the requests
 * sent, the registry written under the simulator folder, the JSON answer and the log. Other tests
 * turn a page into a server error or a refused sign-in, break the checks made before any request,
 * or fail the records write through a faulty file system.
 */
#include "adopt/sync_task.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "layout/registry.h"
#include "site/site_fixture.h"
#include "support/fake_file_system.h"
#include "support/packages.h"

namespace skyloft::adopt {
namespace {

using layout::Entry;
using skyloft::testing::json_reply;
using skyloft::testing::RecordedRequest;
using skyloft::testing::Reply;
using skyloft::testing::TempDir;
namespace fs = std::filesystem;

// A Community folder holding the packages X, Y and Z, beside a stand-in site.
class Sync : public site::SiteTest {
protected:
    void SetUp() override
    {
        site::SiteTest::SetUp();
        for (const char* name : { "X", "Y", "Z" })
            skyloft::testing::make_package(community / name, name, std::string(name) + ".bin=x");
        // The hash is read from disk so that page one can name X only by this hash, under the
        // unrelated folder "Other".
        x_hash = *layout::layout_hash(community / "X");
    }

    // Serves `pages` (bodies by page number from 1); other pages answer 404.
    void serve_pages(std::vector<Reply> pages)
    {
        site->set_handler([pages](const RecordedRequest& request) -> std::optional<Reply> {
            if (request.path != "/api/v1/user/downloads")
                return std::nullopt;
            // std::stoul reads digits after "page=" and stops at "&", so "page=2&per_page=200"
            // gives 2.
            std::size_t page = std::stoul(request.target.substr(request.target.find("page=") + 5));
            // Page 0 or any page past the list answers 404 with an empty object.
            if (page < 1 || page > pages.size())
                return json_reply("{}", 404);
            return pages[page - 1];
        });
    }

    // Page 1 ties X to file 1 by hash; page 2 ties Y to file 2 by name and offers Z to two files.
    std::vector<Reply> two_pages() const
    {
        // Page two names "y" in lower case, yet the first test expects Y adopted. File 4 is listed
        // before file 3, so the tests can see the library keep wire order while the candidates
        // come out sorted.
        return {
            json_reply(R"({"downloads":[{"file_id":1,"title":"One","items":[{"item_id":0,"latest_version":"1.0","packages":[{"folder":"Other","layout_hash":")"
                + x_hash + R"("}]}]}],"meta":{"total_pages":2}})"),
            json_reply(R"({"downloads":[{"file_id":2,"items":[{"item_id":0,"packages":[{"folder":"y"}]}]},)"
                       R"({"file_id":4,"items":[{"item_id":0,"packages":[{"folder":"Z"}]}]},)"
                       R"({"file_id":3,"items":[{"item_id":0,"packages":[{"folder":"Z"}]}]}],"meta":{"total_pages":2}})"),
        };
    }

    [[nodiscard]] std::vector<std::string> requested_targets() const
    {
        std::vector<std::string> out;
        for (const auto& request : site->requests())
            out.push_back(request.target);
        return out;
    }

    // The new log lines without their time stamps.
    [[nodiscard]] std::vector<std::string> log_lines() const
    {
        std::vector<std::string> out;
        std::istringstream lines(new_log());
        for (std::string line; std::getline(lines, line);)
            out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }

    [[nodiscard]] fs::path records() const { return dir / "sim" / ".skyl-manager" / "installed.json"; }

    TempDir dir;
    fs::path community = dir / "sim" / "Community";
    std::string x_hash;
};

TEST_F(Sync, ReadsEveryPageAdoptsAndAnswersTheWholeResult)
{
    serve_pages(two_pages());
    auto result = sync_addons_task(context, community.string(), std::nullopt);
    ASSERT_TRUE(result) << result.error().message;

    // Pages are read from 1 up to total_pages, 200 per page, in order.
    EXPECT_EQ(requested_targets(), (std::vector<std::string> { "/api/v1/user/downloads?page=1&per_page=200", "/api/v1/user/downloads?page=2&per_page=200" }));
    for (const auto& request : site->requests())
        EXPECT_EQ(request.header("authorization"), "Bearer " + std::string(TOKEN));

    auto registry = layout::load_registry(layout::Folders { community, std::nullopt });
    EXPECT_EQ(registry.entries.size(), 2u);
    // installed_at is copied from the entry itself because it records the time of the run. X keeps
    // its hash because it was matched by hash.
    EXPECT_EQ(registry.entries.at(0), (Entry { 1, 0, "1.0", { "X" }, { { "X", x_hash } }, {}, registry.entries.at(0).installed_at }));
    // File 2 gets an empty version since page two gives no latest_version, and no hash since Y was
    // matched by name.
    EXPECT_EQ(registry.entries.at(1), (Entry { 2, 0, "", { "Y" }, {}, {}, registry.entries.at(1).installed_at }));

    json::Value answer = result->to_json();
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items())
        keys.push_back(key);
    // The keys come out in this order, which the text checked below depends on.
    EXPECT_EQ(keys, (std::vector<std::string> { "installed", "library", "ambiguous", "libraryProblem" }));
    ASSERT_EQ(answer["installed"].size(), 3u);
    EXPECT_EQ(answer["installed"][0]["folder"], "X");
    EXPECT_EQ(answer["installed"][0]["fileId"], 1);
    EXPECT_EQ(answer["installed"][1]["fileId"], 2);
    // Z stays without a file because two files claim it.
    EXPECT_TRUE(answer["installed"][2]["fileId"].is_null());
    ASSERT_EQ(answer["library"].size(), 4u);
    EXPECT_EQ(result->library_size, 4u);
    EXPECT_EQ(answer["library"][3]["fileId"], 3);
    // Candidates are ordered by fileId, 3 before 4, although the library lists 4 first.
    EXPECT_EQ(json::to_compact(answer["ambiguous"]), R"([{"folder":"Z","candidates":[{"fileId":3,"itemId":0},{"fileId":4,"itemId":0}]}])");
    EXPECT_TRUE(answer["libraryProblem"].is_null());
    // The command's answer is the same text, finished once; the result is left empty.
    std::vector<std::uint8_t> text = result->take_json_text();
    EXPECT_EQ(std::string(text.begin(), text.end()), json::to_compact(answer));
    EXPECT_TRUE(std::string(text.begin(), text.end()).starts_with(R"({"installed":[{"folder":"X",)"));
    // take_json_text moves the text out, leaving installed and answer empty.
    EXPECT_TRUE(result->installed.empty());
    EXPECT_TRUE(result->answer.empty());

    // The bearer token must never reach the log.
    EXPECT_EQ(new_log().find(TOKEN), std::string::npos);
    EXPECT_EQ(log_lines(), (std::vector<std::string> { "INFO  read folders: done", "INFO  sync: 3 packages on disk, 4 add-ons in the library, 1 to ask about" }));
}

TEST_F(Sync, SiteFailureOtherThanSignInStillAdoptsWithAnEmptyLibrary)
{
    auto pages = two_pages();
    pages.push_back(json_reply("{}", 500));
    for (Reply& page : pages)
        page.body = std::regex_replace(page.body, std::regex(R"("total_pages":2)"), R"("total_pages":3)");
    serve_pages(pages);
    auto result = sync_addons_task(context, community.string(), std::nullopt);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(site->requests().size(), 3u);
    // One failed page drops the pages already read, so nothing is matched or ambiguous; the disk
    // scan still reports all three packages.
    EXPECT_EQ(result->library_size, 0u);
    EXPECT_EQ(json::to_compact(result->to_json()["library"]), "[]");
    EXPECT_TRUE(result->ambiguous.empty());
    EXPECT_EQ(result->installed.size(), 3u);
    EXPECT_EQ(result->library_problem, "Skyloft sent an unexpected answer: status 500.");
    // With no library entries nothing is adopted, so no records file is written.
    EXPECT_FALSE(fs::exists(records()));
    // The dropped pages leave no text of their own: the answer has its keys in the wire order.
    std::vector<std::uint8_t> bytes = result->take_json_text();
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_TRUE(text.starts_with(R"({"installed":[{"folder":"X",)")) << text;
    EXPECT_TRUE(text.ends_with(R"(}],"library":[],"ambiguous":[],"libraryProblem":"Skyloft sent an unexpected answer: status 500."})")) << text;
    EXPECT_EQ(log_lines(), (std::vector<std::string> { "INFO  read folders: done",
                               "INFO  sync: 3 packages on disk, 0 add-ons in the library, 0 to ask about; "
                               "library not loaded: Skyloft sent an unexpected answer: status 500." }));
}

TEST_F(Sync, SignInRefusedDuringTheSyncEndsItWithoutAdoption)
{
    // Page one succeeds and page two answers 401, so the refusal comes midway through paging.
    serve_pages({ two_pages()[0], json_reply(R"({"error":"expired"})", 401) });
    auto result = sync_addons_task(context, community.string(), std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(json::to_compact(result.error().to_json()),
        R"({"kind":"unauthorized","message":"Your sign-in is no longer valid.","resetAt":null,"retryAfter":null})");
    EXPECT_EQ(site->requests().size(), 2u);
    EXPECT_FALSE(fs::exists(records()));
    // A refused sign-in ends the task before it logs anything.
    EXPECT_EQ(new_log(), "");
}

TEST_F(Sync, FoldersAndTokenAreCheckedBeforeAnyRequest)
{
    struct Case {
        const char* name;
        std::string community;
        std::optional<std::string> library;
        bool token;
        const char* kind;
        std::string message;
    };
    const std::string inside = (community / "Storage").string();
    const Case cases[] = {
        { "storage folder inside the Community folder, no token", community.string(), inside, false, "other",
            "The storage folder must be outside the Community folder, otherwise the simulator loads every add-on in it." },
        { "missing Community folder", (dir / "nowhere").string(), std::nullopt, true, "other", (dir / "nowhere").string() + " does not exist" },
        { "no token", community.string(), std::nullopt, false, "unauthorized", "Your sign-in is no longer valid." },
    };
    serve_pages(two_pages());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.token)
            ASSERT_TRUE(store.write(TOKEN));
        else
            ASSERT_TRUE(store.remove());
        auto result = sync_addons_task(context, c.community, c.library ? std::optional<std::string_view>(*c.library) : std::nullopt);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().message, c.message);
    }
    // None of the three cases sent a request, wrote records, created the storage folder or logged.
    EXPECT_TRUE(site->requests().empty());
    EXPECT_FALSE(fs::exists(records()));
    EXPECT_FALSE(fs::exists(community / "Storage"));
    EXPECT_EQ(new_log(), "");
}

TEST_F(Sync, RecordsThatCannotBeWrittenFailTheSyncAfterItsLogLine)
{
    serve_pages(two_pages());
    // Which change writes the records, from a sync of a copy of the same folders.
    TempDir copy;
    // The dry run works on a copy so it cannot write records into dir. The copy holds the same
    // folders, so the call sequence should match.
    fs::copy(dir.path(), copy.path(), fs::copy_options::recursive);
    skyloft::testing::FaultyFileSystem dry;
    ASSERT_TRUE(sync_addons_task(context, (copy / "sim" / "Community").string(), std::nullopt, dry));
    auto write = std::ranges::find_if(dry.calls, [](const std::string& call) { return call.starts_with("write_file") && call.ends_with("installed.json"); });
    ASSERT_NE(write, dry.calls.end());
    // Moving log_offset to the end hides the dry run's lines from log_lines below.
    log_offset = log_text().size();

    skyloft::testing::FaultyFileSystem files;
    files.error_code = EACCES;
    // fail_calls counts calls from 1, hence the +1 on the zero-based index of the records write.
    files.fail_calls = { static_cast<std::size_t>(write - dry.calls.begin()) + 1 };
    auto result = sync_addons_task(context, community.string(), std::nullopt, files);
    ASSERT_FALSE(result);
    // Checks that the call made to fail really was the write of installed.json.
    EXPECT_EQ(files.calls.at(*files.fail_calls.begin() - 1), "write_file " + records().string());
    EXPECT_EQ(json::to_compact(result.error().to_json()),
        R"J({"kind":"other","message":"Permission denied (os error 13)","resetAt":null,"retryAfter":null})J");
    EXPECT_FALSE(fs::exists(records()));
    // The failed write is reported with only one ERROR line, and no INFO summary is logged.
    EXPECT_EQ(log_lines(), std::vector<std::string> { "ERROR read folders: Permission denied (os error 13)" });
}

}  // namespace
}  // namespace skyloft::adopt
