/*
 * Tests the site commands end to end against the recording fake site of SiteTest. Each task reads
 * the token from store, sends requests through context and reshapes the answers, and most log done
 * or the error under the command's name. Cases set the site's replies with reply_json or a handler
 * that answers by page number. They then check the requests sent, the value or error returned and
 * the new log text. The paging of the site library and of purchases is traced page by page,
 * including stops, caps and failures.
 */
#include "site/account_tasks.h"
#include "site/store.h"

#include "site_fixture.h"

#include "site_values.h"

namespace skyloft::site {
namespace {

using skyloft::testing::json_reply;
using skyloft::testing::RecordedRequest;
using skyloft::testing::Reply;

// A JSON array of count objects with file_ids counting up from first, e.g. items_json(5, 2) gives
// [{"file_id":5},{"file_id":6}].
std::string items_json(std::size_t first, std::size_t count)
{
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i)
        out += (i ? ",{\"file_id\":" : "{\"file_id\":") + std::to_string(first + i) + "}";
    return out + "]";
}

class Commands : public SiteTest {};

TEST_F(Commands, SignInStoresTheTokenOnlyWhenTheSiteAcceptsIt)
{
    ASSERT_TRUE(store.remove());
    // The site refuses the token, so nothing is stored and the log shows the error.
    reply_json("GET", api("/user/me"), "{}", 401);
    auto refused = sign_in_task(context, "new-token");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, "unauthorized");
    EXPECT_FALSE(*store.read());
    EXPECT_NE(new_log().find("ERROR sign in: Your sign-in is no longer valid.\n"), std::string::npos);

    // Once the site accepts, the token is stored and sent as a bearer header, and it never appears
    // in the log.
    reply_json("GET", api("/user/me"), ME);
    auto accepted = sign_in_task(context, "new-token");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(json::to_compact(user_json(*accepted)),
        R"({"userId":7,"username":"ann","avatar":null,"cover":null,"profileUrl":null,"premium":null,"downloadQuota":null})");
    EXPECT_EQ(**store.read(), "new-token");
    EXPECT_EQ(site->requests().back().header("authorization"), "Bearer new-token");
    EXPECT_EQ(new_log().find("new-token"), std::string::npos);

    // When storing fails after the site accepted, the command fails as kind other with the storage
    // text. The log gains only the site step's done line, checked by counting one newline.
    store.fail_with(Error::system(1, "Platform secure storage failure: locked"));
    std::size_t before = new_log().size();
    auto unstored = sign_in_task(context, "other-token");
    ASSERT_FALSE(unstored);
    EXPECT_EQ(unstored.error().kind, "other");
    EXPECT_EQ(unstored.error().message, "The sign-in could not be stored: Platform secure storage failure: locked");
    std::string lines = new_log().substr(before);
    EXPECT_NE(lines.find("INFO  sign in: done\n"), std::string::npos);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
}

TEST_F(Commands, EveryStoredTokenBodyFailsWithoutATokenAndSendsNothing)
{
    ASSERT_TRUE(store.remove());
    // Each task that needs the stored token. Without one, each fails as unauthorized with the same
    // JSON form before sending a request or logging.
    std::vector<std::pair<const char*, std::function<std::optional<CommandError>()>>> bodies = {
        { "current_user", [&] { auto r = current_user_task(context); return r ? std::nullopt : std::optional(r.error()); } },
        { "fetch_addon", [&] { auto r = fetch_addon_task(context, 1); return r ? std::nullopt : std::optional(r.error()); } },
        { "fetch_install_info", [&] { auto r = fetch_install_info_task(context, 1); return r ? std::nullopt : std::optional(r.error()); } },
        { "skip_update", [&] { auto r = skip_update_task(context, 1); return r ? std::nullopt : std::optional(r.error()); } },
        { "remove_download", [&] { auto r = remove_download_task(context, 1); return r ? std::nullopt : std::optional(r.error()); } },
        { "fetch_store", [&] { auto r = fetch_store_task(context, "Nope"); return r ? std::nullopt : std::optional(r.error()); } },
        { "fetch_purchases", [&] { auto r = fetch_purchases_task(context); return r ? std::nullopt : std::optional(r.error()); } },
        { "fetch_feed", [&] { auto r = fetch_feed_task(context); return r ? std::nullopt : std::optional(r.error()); } },
        { "fetch_follows", [&] { auto r = fetch_follows_task(context); return r ? std::nullopt : std::optional(r.error()); } },
    };
    for (const auto& [name, body] : bodies) {
        SCOPED_TRACE(name);
        auto error = body();
        ASSERT_TRUE(error);
        EXPECT_EQ(json::to_compact(error->to_json()), R"({"kind":"unauthorized","message":"Your sign-in is no longer valid.","resetAt":null,"retryAfter":null})");
    }
    EXPECT_TRUE(site->requests().empty());
    EXPECT_EQ(new_log(), "");

    // A stored token with a blank in it counts as unusable: the same refusal, and still no
    // request.
    ASSERT_TRUE(store.write("has blank"));
    auto malformed = current_user_task(context);
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().kind, "unauthorized");
    EXPECT_TRUE(site->requests().empty());
}

TEST_F(Commands, SiteLibraryPagingStopsAndCaps)
{
    struct Case {
        const char* name;
        std::function<std::optional<Reply>(int page)> page;
        std::size_t requests;
        std::size_t items;
        std::optional<std::string> problem;
        const char* failure;  // kind of a failed read, or nullptr
    };
    // A full page: 200 items with file_ids from page*1000 up, announcing the given total_pages.
    auto full = [](int page, int total) { return json_reply(R"({"downloads":)" + items_json(page * 1000, 200) + R"(,"meta":{"total_pages":)" + std::to_string(total) + "}}"); };
    // An empty page stops reading, and a smaller later total_pages lowers the page count. No meta
    // or a total of 0 means one page, and reading stops at 100 pages. A failed or unreadable page
    // gives an empty library with a problem text, while a 401 fails the whole read.
    const Case cases[] = {
        { "empty first page", [](int) { return json_reply(R"({"downloads":[],"meta":{"total_pages":5}})"); }, 1, 0, std::nullopt, nullptr },
        { "empty page 2", [&](int page) { return page == 2 ? json_reply(R"({"downloads":[],"meta":{"total_pages":5}})") : full(page, 5); }, 3, 200,
            std::nullopt, nullptr },
        { "fewer pages announced later", [&](int page) { return full(page, page == 1 ? 5 : 2); }, 3, 400, std::nullopt, nullptr },
        { "no meta", [](int) { return json_reply(R"({"downloads":)" + items_json(1, 200) + "}"); }, 1, 200, std::nullopt, nullptr },
        { "three pages", [&](int page) { return full(page, 3); }, 3, 600, std::nullopt, nullptr },
        { "total 0 is one page", [&](int page) { return full(page, 0); }, 1, 200, std::nullopt, nullptr },
        { "capped at 100 pages", [&](int page) { return full(page, 150); }, 100, 20000, std::nullopt, nullptr },
        { "page 3 fails", [&](int page) { return page == 3 ? json_reply("{}", 500) : full(page, 5); }, 3, 0,
            "Skyloft sent an unexpected answer: status 500.", nullptr },
        // Page 3 is asked for while page 2 is read (page 1 announced it); its answer is dropped.
        { "page 2 unreadable", [&](int page) { return page == 2 ? json_reply(R"({"downloads":[{"title":"x"}]})") : full(page, 5); }, 3, 0,
            "Skyloft sent an unexpected answer: Failed to read JSON: missing field `file_id` at line 1 column 27.", nullptr },
        { "page 2 signs out", [&](int page) { return page == 2 ? json_reply("{}", 401) : full(page, 5); }, 2, 0, std::nullopt, "unauthorized" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site->clear_requests();
        auto page_of = c.page;
        site->set_handler([page_of](const RecordedRequest& request) -> std::optional<Reply> {
            if (request.path != "/api/v1/user/downloads")
                return std::nullopt;
            auto at = request.target.find("page=");
            // For "?page=3&per_page=200", find hits the first "page=", skipping its five
            // characters leaves "3&per_page=200", and stoi stops at & giving 3.
            return page_of(std::stoi(request.target.substr(at + 5)));
        });
        auto library = read_site_library(context.config, TOKEN);
        auto requests = site->requests();
        ASSERT_EQ(requests.size(), c.requests);
        for (std::size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].target, "/api/v1/user/downloads?page=" + std::to_string(i + 1) + "&per_page=200");
        if (c.failure) {
            ASSERT_FALSE(library);
            EXPECT_EQ(library.error().kind, c.failure);
            continue;
        }
        ASSERT_TRUE(library);
        EXPECT_EQ(library->items.size(), c.items);
        // A failed page drops every item and names the failure in problem instead of failing the
        // read.
        EXPECT_EQ(library->problem, c.problem);
    }
    // Reading the library writes nothing to the log.
    EXPECT_EQ(new_log(), "");
}

TEST_F(Commands, SiteLibraryKeepsOrderAndAppliesThePaywareRule)
{
    // The payware item loses its author's donation links and the free one keeps them; items keep
    // the site's order.
    reply_json("GET", api("/user/downloads?page=1&per_page=200"),
        R"({"downloads":[{"file_id":2,"is_payware":true,"author":{"name":"A","donation":[{"provider":"paypal","url":"https://p.example/a"}]}},)"
        R"({"file_id":1,"author":{"name":"A","donation":[{"provider":"paypal","url":"https://p.example/a"}]}}],"meta":{"total_pages":1}})");
    auto library = read_site_library(context.config, TOKEN);
    ASSERT_TRUE(library);
    ASSERT_EQ(library->items.size(), 2u);
    EXPECT_EQ(library->items[0].file_id, 2u);
    EXPECT_TRUE(library->items[0].author->donation.empty());
    EXPECT_EQ(library->items[1].author->donation.size(), 1u);
    // The summary puts the counts and the library problem into one line.
    EXPECT_EQ(sync_summary_line(3, 2, 1, std::string("Skyloft sent an unexpected answer: status 500")),
        "sync: 3 packages on disk, 2 add-ons in the library, 1 to ask about; library not loaded: Skyloft sent an unexpected answer: status 500");
}

TEST_F(Commands, InstallInfoReshapesTheAddonAnswer)
{
    struct Case {
        const char* answer;
        const char* outcome;  // latest version, or the error message
    };
    // The answer for add-on 5 becomes an item for file 5 whatever ids it carries, with version and
    // update_available cleared. latest_version is used, or version when it is null or absent:
    // {"version":"1.2","latest_version":null} gives 1.2.
    const Case cases[] = {
        { R"({"id":99,"version":"1.2","update_available":true})", "latest 1.2" },
        { R"({"version":"1.2","latest_version":null})", "latest 1.2" },
        { R"({"latest_version":null})", "latest none" },
        { R"({"version":"1.2","latest_version":"2.0"})", "latest 2.0" },
        { R"({"version":3})", "Skyloft sent an unexpected answer: the add-on's details could not be read: invalid type: integer `3`, expected a string." },
        { R"("x")", "Skyloft sent an unexpected answer: the add-on's details could not be read: invalid type: string \"x\", expected struct LibraryItem." },
        { R"({"file_id":1,"file_id":2,"version":"1"})", "latest 1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        reply_json("GET", api("/addon/5"), c.answer);
        auto item = fetch_install_info_task(context, 5);
        std::string got = !item ? item.error().message : "latest " + item->latest_version.value_or("none");
        EXPECT_EQ(got, c.outcome);
        if (item) {
            EXPECT_EQ(item->file_id, 5u);
            EXPECT_FALSE(item->version);
            EXPECT_FALSE(item->update_available);
        }
    }
    std::string log = new_log();
    EXPECT_NE(log.find("INFO  install link for add-on 5: done\n"), std::string::npos);
    EXPECT_NE(log.find("ERROR install link for add-on 5: Skyloft sent an unexpected answer: the add-on's details could not be read: "), std::string::npos);
}

TEST_F(Commands, AddonDetailsAndChangesOfTheLibrary)
{
    reply_json("GET", api("/addon/5"),
        R"({"id":5,"title":"T","is_payware":true,"author":{"name":"A","donation":[{"provider":"paypal","url":"https://p.example/a"}]},"changelog":{"entries":[{"version":"2","date":"d","content":"c"}]}})");
    // A payware add-on's author loses donation links, and changelog entries given in an object
    // come through.
    auto details = fetch_addon_task(context, 5);
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->author->donation.empty());
    EXPECT_EQ(details->changelog.size(), 1u);

    // An empty answer to a skip reads as false.
    reply_json("POST", api("/user/downloads-skip-update"), "{}");
    auto skipped = skip_update_task(context, 8);
    ASSERT_TRUE(skipped);
    EXPECT_FALSE(*skipped);

    // A 404 on remove counts as success; a 403 fails with the site's error text.
    reply_json("POST", api("/user/downloads-remove"), R"({"error":"gone"})", 404);
    EXPECT_TRUE(remove_download_task(context, 8));
    reply_json("POST", api("/user/downloads-remove"), R"({"error":"no"})", 403);
    auto refused = remove_download_task(context, 9);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Skyloft does not allow this: no.");

    auto requests = site->requests();
    // Four requests: the add-on, one skip and two removes; each POST body carries the file id as
    // JSON.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].body, R"({"file_id":8})");
    EXPECT_EQ(requests[3].body, R"({"file_id":9})");
    std::string log = new_log();
    EXPECT_NE(log.find("INFO  skip update of 8: done\n"), std::string::npos);
    EXPECT_NE(log.find("INFO  remove 8 from the library: done\n"), std::string::npos);
    EXPECT_NE(log.find("ERROR remove 9 from the library: Skyloft does not allow this: no.\n"), std::string::npos);
}

TEST_F(Commands, RateLimitReachesTheFrontEndWithItsTimes)
{
    // A 429 with Retry-After 120 and a reset_at becomes kind rate_limited, carrying both times to
    // the front end.
    Reply limited = json_reply(R"({"error":"slow","reset_at":"2026-12-14T00:00:00Z"})", 429);
    limited.headers.push_back({ "Retry-After", "120" });
    site->set("GET", api("/user/feed"), limited);
    auto feed = fetch_feed_task(context);
    ASSERT_FALSE(feed);
    EXPECT_EQ(json::to_compact(feed.error().to_json()),
        R"({"kind":"rate_limited","message":"The daily download limit of your free account is used up.","resetAt":"2026-12-14T00:00:00Z","retryAfter":120})");
}

TEST_F(Commands, StoreListsFeedAndFollows)
{
    // Store list names are checked before any request: "New" is refused, while "new" below is
    // accepted.
    auto refused = fetch_store_task(context, "New");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, "other");
    EXPECT_EQ(refused.error().message, "Skyloft sent an unexpected answer: there is no store list \"New\".");
    EXPECT_TRUE(site->requests().empty());

    // Ten products; the one at index 1 has no link.
    std::string data = "[";
    for (int i = 0; i < 10; ++i)
        data += std::string(i ? "," : "") + (i == 1 ? R"({"name":"broken"})" : R"({"name":"P)" + std::to_string(i) + R"(","link":"https://x/"})");
    data += "]";
    std::string link = site->origin() + "/p";
    for (std::size_t at = data.find("https://x/"); at != std::string::npos; at = data.find("https://x/"))
        data.replace(at, 10, link);
    reply_json("GET", api("/store/new?per_page=6"), R"({"data":)" + data + "}");
    auto store_list = fetch_store_task(context, "new");
    ASSERT_TRUE(store_list);
    // Six are kept, P0 and P2 to P6, after the linkless product is dropped.
    ASSERT_EQ(store_list->size(), 6u);
    EXPECT_EQ(store_list->front().name, "P0");
    EXPECT_EQ(store_list->back().name, "P6");

    // The second feed item, with no title or link, is dropped, leaving one.
    reply_json("GET", api("/user/feed?limit=20&page=1"), R"({"items":[{"file_id":1,"title":"T","link":")" + site->origin() + R"(/f"},{"file_id":2}]})");
    auto feed = fetch_feed_task(context);
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->size(), 1u);

    reply_json("GET", api("/user/follows"), R"({"categories":[],"creators":["Ann"],"meta":{"new_since":"2026-01-01"}})");
    auto follows = fetch_follows_task(context);
    ASSERT_TRUE(follows);
    EXPECT_EQ(follows->creators.size(), 1u);
    EXPECT_EQ(follows->new_since, "2026-01-01");
}

TEST_F(Commands, PurchasesPaging)
{
    struct Case {
        const char* name;
        std::function<Reply(int page)> page;
        std::size_t requests;
        std::optional<std::size_t> purchases;  // none: the command fails
    };
    std::string product = R"({"name":"P","link":")" + site->origin() + R"(/p"})";
    // Each page holds two products with links and one without; that one is dropped, so each page
    // adds 2.
    auto page_with = [product](const std::string& meta) { return json_reply(R"({"data":[)" + product + "," + product + R"(,{"name":"x"}])" + meta + "}"); };
    // Three announced pages give 6, no meta means one page, and an empty page stops reading.
    // Reading stops at 40 pages (80 purchases), and unlike the library a failed page fails the
    // whole command.
    const Case cases[] = {
        { "three announced", [&](int) { return page_with(R"(,"meta":{"total_pages":3})"); }, 3, 6 },
        { "no meta", [&](int) { return page_with(""); }, 1, 2 },
        { "empty data stops", [&](int page) { return page == 2 ? json_reply(R"({"data":[],"meta":{"total_pages":9}})") : page_with(R"(,"meta":{"total_pages":9})"); }, 2, 2 },
        { "capped at 40", [&](int) { return page_with(R"(,"meta":{"total_pages":100})"); }, 40, 80 },
        { "page 2 fails all", [&](int page) { return page == 2 ? json_reply("{}", 500) : page_with(R"(,"meta":{"total_pages":3})"); }, 2, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site->clear_requests();
        auto page_of = c.page;
        site->set_handler([page_of](const RecordedRequest& request) -> std::optional<Reply> {
            auto at = request.target.find("&page=");
            // Searching for "&page=" skips "per_page=" in "?auto_install=1&per_page=50&page=1";
            // the number starts six characters after the match.
            return page_of(std::stoi(request.target.substr(at + 6)));
        });
        auto purchases = fetch_purchases_task(context);
        auto requests = site->requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].target, "/api/v1/store/purchases?auto_install=1&per_page=50&page=1");
        EXPECT_EQ(purchases.has_value(), c.purchases.has_value());
        if (purchases && c.purchases) {
            EXPECT_EQ(purchases->size(), *c.purchases);
        }
    }
}

}  // namespace
}  // namespace skyloft::site
