/*
 * Tests how parse_site_job reads the "job" entry of a command's arguments into a SiteJob. The
 * entry can be an object with named keys or a positional array. Optional fields that are absent,
 * null or empty get their defaults. A refusal carries PREFIX followed by a message naming the
 * first problem found. The tests also check how install_id builds an id from a parsed job, and
 * that site_hashes_from_value accepts only maps of strings.
 */
#include <gtest/gtest.h>

#include "install/site_job.h"

namespace skyloft::install {
namespace {

// Every error from parse_site_job starts with this text, so each refusal case compares against
// PREFIX plus its reason.
const std::string PREFIX = "invalid args `job` for command `install_from_site`: ";

// Wraps the job text as {"job": ...}, so that parse_site_job receives the same shape as real
// command arguments. For example, "[5]" becomes {"job": [5]}.
json::Value arguments_with_job(std::string_view job_text)
{
    auto job = json::parse(job_text);
    // EXPECT rather than ASSERT: a bad literal is reported without ending the test early.
    EXPECT_TRUE(job.has_value()) << job_text;
    json::Value arguments = json::Value::object();
    // If the literal did not parse, a default-constructed value is stored instead, so the test
    // still reaches parse_site_job.
    arguments["job"] = job ? *job : json::Value();
    return arguments;
}

// Sets only the two fields that the refusal cases show are required. Every other field keeps
// SiteJob's defaults, which the default cases compare against as a whole.
SiteJob minimal_job()
{
    SiteJob job;
    job.addon_id = 5;
    job.community_path = "C:\\Community";
    return job;
}

TEST(ParseSiteJob, ObjectWithEveryField)
{
    auto job = parse_site_job(arguments_with_job(R"({
        "store": false, "addonId": 42, "itemId": 7, "expectedBytes": 123456, "communityPath": "C:\\Community",
        "libraryPath": "D:\\Addons", "replaceFolders": ["a-pkg", "b-pkg"], "folderHint": "hint",
        "enabled": false, "expectedVersion": "1.2.0", "siteHashes": {"b-pkg": "bb", "a-pkg": "aa"}})"));
    // ASSERT stops the test before the dereferences below run on an error, and prints the refusal
    // text.
    ASSERT_TRUE(job.has_value()) << job.error().text;
    EXPECT_EQ(job->addon_id, 42u);
    EXPECT_EQ(job->item_id, 7u);
    EXPECT_EQ(job->expected_bytes, 123456u);
    EXPECT_EQ(job->community_path, "C:\\Community");
    EXPECT_EQ(job->library_path, "D:\\Addons");
    EXPECT_EQ(job->replace_folders, (std::vector<std::string> { "a-pkg", "b-pkg" }));
    EXPECT_EQ(job->folder_hint, "hint");
    EXPECT_FALSE(job->enabled);
    EXPECT_EQ(job->expected_version, "1.2.0");
    // The JSON lists b-pkg first and the expected value lists a-pkg first, yet the two must
    // compare equal.
    EXPECT_EQ(job->site_hashes, (SiteHashes { { "a-pkg", "aa" }, { "b-pkg", "bb" } }));
    EXPECT_FALSE(job->store);
    // With store false, the id joins addonId and itemId with a colon: 42 and 7 give "42:7".
    EXPECT_EQ(install_id(*job), "42:7");
}

TEST(ParseSiteJob, DefaultsAndEquivalentForms)
{
    struct Case {
        const char* job;
        SiteJob expected;
    };
    SiteJob store_job = minimal_job();
    store_job.store = true;
    SiteJob empty_library = minimal_job();
    // Checks that an explicit empty libraryPath ends up as the empty string in the parsed job.
    empty_library.library_path = "";
    // Nulls, an empty map and an empty list must all equal leaving the key out. The array forms
    // fill fields by position.
    const Case cases[] = {
        { R"({"addonId": 5, "communityPath": "C:\\Community"})", minimal_job() },
        // Unknown keys, also those that differ from a name only in case, change nothing.
        { R"({"addonId": 5, "communityPath": "C:\\Community", "AddonId": "x", "extra": [1], "enabled ": null})", minimal_job() },
        { R"({"addonId": 5, "communityPath": "C:\\Community", "libraryPath": null, "folderHint": null,
              "expectedBytes": null, "expectedVersion": null, "siteHashes": {}, "replaceFolders": []})", minimal_job() },
        { R"({"addonId": 5, "communityPath": "C:\\Community", "store": true})", store_job },
        { R"({"addonId": 5, "communityPath": "C:\\Community", "libraryPath": ""})", empty_library },
        { R"([5, 0, null, "C:\\Community"])", minimal_job() },
        { R"([5, 0, null, "C:\\Community", null, [], null, true, null, {}, false])", minimal_job() },
    };
    for (const auto& c : cases) {
        // All cases share one loop, so the trace labels any failure with the job text that caused
        // it.
        SCOPED_TRACE(c.job);
        auto job = parse_site_job(arguments_with_job(c.job));
        ASSERT_TRUE(job.has_value()) << job.error().text;
        EXPECT_EQ(*job, c.expected);
    }
    // With store true, the id is "store:" followed by addonId, and itemId plays no part: addonId 5
    // gives "store:5".
    EXPECT_EQ(install_id(store_job), "store:5");
}

TEST(ParseSiteJob, RefusalsNameTheFirstProblem)
{
    struct Case {
        const char* job;
        const char* reason;
    };
    // Only the first problem is reported. {} names addonId and not communityPath. A float, a
    // negative number or null in a u64 field each get their own wording.
    const Case cases[] = {
        { R"({"communityPath": "C:\\C"})", "missing field `addonId`" },
        { R"({"addonId": 5})", "missing field `communityPath`" },
        { R"({})", "missing field `addonId`" },
        // Keys are read in byte order: addonId's problem is seen before communityPath's.
        { R"({"communityPath": 3, "addonId": "5"})", "invalid type: string \"5\", expected u64" },
        { R"({"addonId": -1, "communityPath": "C"})", "invalid value: integer `-1`, expected u64" },
        { R"({"addonId": 5.0, "communityPath": "C"})", "invalid type: floating point `5.0`, expected u64" },
        { R"({"addonId": null, "communityPath": "C"})", "invalid type: null, expected u64" },
        { R"({"addonId": 5, "communityPath": null})", "invalid type: null, expected a string" },
        { R"({"addonId": 5, "communityPath": "C", "expectedBytes": 1.5})", "invalid type: floating point `1.5`, expected u64" },
        { R"({"addonId": 5, "communityPath": "C", "enabled": null})", "invalid type: null, expected a boolean" },
        { R"({"addonId": 5, "communityPath": "C", "store": "yes"})", "invalid type: string \"yes\", expected a boolean" },
        { R"({"addonId": 5, "communityPath": "C", "libraryPath": 1})", "invalid type: integer `1`, expected a string" },
        { R"({"addonId": 5, "communityPath": "C", "replaceFolders": null})", "invalid type: null, expected a sequence" },
        { R"({"addonId": 5, "communityPath": "C", "replaceFolders": ["a", 2]})", "invalid type: integer `2`, expected a string" },
        { R"({"addonId": 5, "communityPath": "C", "siteHashes": {"a": 1}})", "invalid type: integer `1`, expected a string" },
        { R"({"addonId": 5, "communityPath": "C", "siteHashes": ["a"]})", "invalid type: sequence, expected a map" },
        { R"(null)", "invalid type: null, expected struct SiteJob" },
        { R"("job")", "invalid type: string \"job\", expected struct SiteJob" },
        { R"([])", "invalid length 0, expected struct SiteJob with 11 elements" },
        { R"([5])", "invalid length 3, expected struct SiteJob with 11 elements" },
        { R"([5, 0, null])", "invalid length 3, expected struct SiteJob with 11 elements" },
        { R"([5, "x"])", "invalid type: string \"x\", expected u64" },
        { R"([5, 0, null, "C", null, [], null, true, null, {}, false, 1])", "invalid length 12, expected fewer elements in array" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        auto job = parse_site_job(arguments_with_job(c.job));
        // Stops this case before error() is read on a result that holds a value.
        ASSERT_FALSE(job.has_value());
        EXPECT_EQ(job.error().text, PREFIX + c.reason);
    }
}

TEST(ParseSiteJob, MissingJobKey)
{
    // A missing key, a key that differs only in case ("Job") and arguments that are not an object
    // all give one and the same message.
    for (const char* arguments : { R"({})", R"({"Job": {}})", R"(null)" }) {
        SCOPED_TRACE(arguments);
        auto job = parse_site_job(*json::parse(arguments));
        ASSERT_FALSE(job.has_value());
        EXPECT_EQ(job.error().text, PREFIX + "command install_from_site missing required key job");
    }
}

TEST(SiteHashesFromValue, MapsOfStringsOnly)
{
    // Keys given as b then a must equal the pairs listed as a then b.
    auto hashes = site_hashes_from_value(*json::parse(R"({"b": "2", "a": "1"})"));
    ASSERT_TRUE(hashes.has_value());
    EXPECT_EQ(*hashes, (SiteHashes { { "a", "1" }, { "b", "2" } }));
    // These errors have no PREFIX: only parse_site_job adds it.
    EXPECT_EQ(site_hashes_from_value(*json::parse("null")).error().text, "invalid type: null, expected a map");
    EXPECT_EQ(site_hashes_from_value(*json::parse(R"({"a": true})")).error().text, "invalid type: boolean `true`, expected a string");
}

}  // namespace
}  // namespace skyloft::install
