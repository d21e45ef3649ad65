/*
 * Tests semantic-version parsing and ordering, and read_manifest. read_manifest reads JSON update
 * information against the running version and a platform key. The version helper parses a text and
 * records a failure when it is refused. manifest builds a JSON text with one "linux-x86_64" entry
 * whose extra fields and download address can be varied. Together they check that only a strictly
 * newer version yields an UpdateManifest, that malformed JSON, types, fields or addresses are
 * refused with a stated reason, and which addresses AllowLoopbackHttp admits.
 */
#include "main/update/manifest.h"

#include <gtest/gtest.h>

namespace skyloft::update {
namespace {

// On refusal it returns a default SemanticVersion, so the calling test keeps running after the
// failure is recorded.
SemanticVersion version(std::string_view text)
{
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(SemanticVersion {});
}

TEST(UpdateVersions, OrderFollowsSemanticVersionPrecedence)
{
    // Each is lower than the next.
    const char* ascending[] = { "0.1.6", "0.1.7-alpha", "0.1.7-alpha.1", "0.1.7-alpha.beta", "0.1.7-beta", "0.1.7-beta.2",
        "0.1.7-beta.11", "0.1.7-rc.1", "0.1.7", "0.1.8", "0.1.10", "0.2.0", "1.0.0", "10.0.0" };
    // Compares neighbouring pairs both ways, so < and > must agree; for example 0.1.7-beta.2 <
    // 0.1.7-beta.11 checks numeric, not text, ordering.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        EXPECT_LT(version(ascending[i]), version(ascending[i + 1]));
        EXPECT_GT(version(ascending[i + 1]), version(ascending[i]));
    }
    // Build metadata after "+" is ignored in comparison.
    EXPECT_EQ(version("0.1.7+build.5"), version("0.1.7"));
    // Refused forms include missing or extra parts, a "v" prefix, leading zeros, empty pre-release
    // identifiers, an empty "+" part, surrounding space, and a number too large for 64 bits.
    for (const char* refused : { "", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.x", "1.2.3+", " 1.2.3",
             "1.2.-3", "99999999999999999999.0.0" }) {
        SCOPED_TRACE(refused);
        auto parsed = parse_version(refused);
        ASSERT_FALSE(parsed);
        // The error quotes the refused text in backticks, including an empty one.
        EXPECT_EQ(parsed.error().text, "invalid version `" + std::string(refused) + "`");
    }
}

constexpr std::string_view PLATFORM = "linux-x86_64";

// The default extra ends in a comma so it joins before "platforms"; passing "" leaves out notes
// and date.
std::string manifest(std::string_view version, std::string_view extra = R"("notes":"  Fixes.\n ","date":"2026-12-01T00:00:00Z",)",
    std::string_view url = "https://skyloft.example/manager/skyloft-manager-0.1.8.tar.gz")
{
    return std::string(R"({"version":")") + std::string(version) + R"(",)" + std::string(extra)
        + R"("platforms":{"linux-x86_64":{"url":")" + std::string(url) + R"(","signature":"untrusted comment: x\nRUQ...\n"}}})";
}

TEST(UpdateManifest, NewerVersionGivesTheDownloadOfThisSystem)
{
    auto read = read_manifest(manifest("0.1.8"), version("0.1.7"), PLATFORM);
    ASSERT_TRUE(read) << read.error().text;
    // The outer result says the text was valid; the inner optional says whether there is an
    // update.
    ASSERT_TRUE(read->has_value());
    const UpdateManifest& update = **read;
    EXPECT_EQ(update.version, "0.1.8");
    // Surrounding spaces and the newline are trimmed from the notes.
    EXPECT_EQ(update.notes, "Fixes.");
    EXPECT_EQ(update.date, "2026-12-01T00:00:00Z");
    EXPECT_EQ(update.url, "https://skyloft.example/manager/skyloft-manager-0.1.8.tar.gz");
    EXPECT_EQ(update.signature, "untrusted comment: x\nRUQ...\n");

    // Notes of only spaces become nullopt, as does a missing date.
    auto bare = read_manifest(manifest("0.2.0", R"("notes":"   ",)"), version("0.1.7"), PLATFORM);
    ASSERT_TRUE(bare && bare->has_value());
    EXPECT_EQ((*bare)->notes, std::nullopt);
    EXPECT_EQ((*bare)->date, std::nullopt);
}

TEST(UpdateManifest, SameOrOlderVersionGivesNoUpdate)
{
    // Equal, older and a pre-release of the running version (lower than 0.1.7 itself) all give no
    // update.
    for (const char* listed : { "0.1.7", "0.1.6", "0.1.7-rc.1", "0.0.99" }) {
        SCOPED_TRACE(listed);
        auto read = read_manifest(manifest(listed), version("0.1.7"), PLATFORM);
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->has_value());
    }
    // An older release need not list this system.
    auto other = read_manifest(R"({"version":"0.1.0","platforms":{}})", version("0.1.7"), PLATFORM);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_value());
}

TEST(UpdateManifest, BrokenManifestsAreRefusedWithTheReason)
{
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string invalid = "The update information is not valid: ";
    // A missing platform entry gets its own message without the "not valid" prefix. Loopback http
    // is refused under the default rule.
    const Case cases[] = {
        { "", invalid + "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0" },
        { "[]", invalid + "invalid type: sequence, expected a map" },
        { R"({"platforms":{}})", invalid + "missing field `version`" },
        { R"({"version":1,"platforms":{}})", invalid + "invalid type: integer `1`, expected a string at `version`" },
        { R"({"version":"next","platforms":{}})", invalid + "invalid version `next`" },
        { R"({"version":"0.1.8"})", invalid + "missing field `platforms`" },
        { R"({"version":"0.1.8","notes":5,"platforms":{}})", invalid + "invalid type: integer `5`, expected a string at `notes`" },
        { R"({"version":"0.1.8","platforms":[]})", invalid + "invalid type: sequence, expected a map at `platforms`" },
        { R"({"version":"0.1.8","platforms":{"windows-x86_64":{"url":"https://a/b","signature":"s"}}})", "The update information has no download for this system." },
        { R"({"version":"0.1.8","platforms":{"linux-x86_64":{"signature":"s"}}})", invalid + "missing field `url`" },
        { R"({"version":"0.1.8","platforms":{"linux-x86_64":{"url":"https://a/b"}}})", invalid + "missing field `signature`" },
        { manifest("0.1.8", "", "http://skyloft.example/x.tar.gz"), invalid + "the download address `http://skyloft.example/x.tar.gz` is not an https address" },
        { manifest("0.1.8", "", "http://127.0.0.1:8080/x"), invalid + "the download address `http://127.0.0.1:8080/x` is not an https address" },
        { manifest("0.1.8", "", "file:///etc/passwd"), invalid + "the download address `file:///etc/passwd` is not an https address" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.text);
        auto read = read_manifest(entry.text, version("0.1.7"), PLATFORM);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text, entry.error);
    }
}

TEST(UpdateManifest, LoopbackHttpIsAllowedOnlyForADevelopmentEndpoint)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    // The scheme is compared without regard to case. The host must be exactly a loopback name or
    // address, so names merely starting with one are refused, as are other private addresses and
    // non-http schemes.
    const Case cases[] = {
        { "http://127.0.0.1:8080/x", true },
        { "http://localhost/x", true },
        { "http://[::1]:9/x", true },
        { "HTTPS://skyloft.example/x", true },
        { "http://localhost.evil.example/x", false },
        { "http://127.0.0.1.evil.example/x", false },
        { "http://10.0.0.1/x", false },
        { "ftp://127.0.0.1/x", false },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.url);
        EXPECT_EQ(is_allowed_update_address(entry.url, AddressRule::AllowLoopbackHttp), entry.allowed);
        // 0.1.8 is newer than 0.1.7, so read_manifest reaches the address check and must apply the
        // same rule.
        auto read = read_manifest(manifest("0.1.8", "", entry.url), version("0.1.7"), PLATFORM, AddressRule::AllowLoopbackHttp);
        EXPECT_EQ(read.has_value(), entry.allowed);
    }
}

}  // namespace
}  // namespace skyloft::update
