/*
 * Checks start-up argument parsing, the Content-Security-Policy builder and the filter on
 * addresses passed to the system opener. Argument cases are in argv order, so index 0 is the
 * program slot: the minimized flag is matched anywhere in the list, a deep link only after it. The
 * image-origin test sets the variable in a ScopedEnv per case, and since the results differ case
 * by case, development_image_sources reads the environment on each call.
 */
#include "main/config/config.h"
#include "main/config/launch.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace skyloft::config {
namespace {

TEST(LaunchArguments, MinimizedOnlyForTheExactFlagAnywhereInTheList)
{
    struct Case {
        std::vector<std::string> args;
        bool minimized;
    };
    // Matching is an exact, case-sensitive compare: a case change, a value suffix, a leading space
    // or a single dash all fail, and an empty list is not minimized.
    const Case cases[] = {
        { { "/opt/skyloft-manager", "--minimized" }, true },
        { { "--minimized" }, true },  // even as the program path
        { { "/opt/skyloft-manager", "x", "--minimized" }, true },
        { { "/opt/skyloft-manager" }, false },
        { { "/opt/skyloft-manager", "--Minimized" }, false },
        { { "/opt/skyloft-manager", "--minimized=1" }, false },
        { { "/opt/skyloft-manager", " --minimized" }, false },
        { { "/opt/skyloft-manager", "-minimized" }, false },
        { {}, false },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(::testing::PrintToString(entry.args));
        EXPECT_EQ(is_minimized_start(entry.args), entry.minimized);
    }
}

TEST(LaunchArguments, DeepLinkNeedsExactlyOneUrlOfTheSchemeAfterTheProgram)
{
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> link;
    };
    // The one argument after the program must start with the scheme, compared ignoring ASCII case,
    // and have something after the colon; a second link, a link in the program slot, or a space,
    // control character or invalid byte gives no link, as does a longer scheme name.
    const Case cases[] = {
        { { "prog", "skyloft-manager://install?addon=1&item=2" }, "skyloft-manager://install?addon=1&item=2" },
        { { "prog", "skyloft-manager://login?token=abc&ref=x" }, "skyloft-manager://login?token=abc&ref=x" },
        { { "prog", "SKYLOFT-MANAGER://install?addon=1" }, "SKYLOFT-MANAGER://install?addon=1" },
        { { "prog", "skyloft-manager:x" }, "skyloft-manager:x" },
        { { "prog" }, std::nullopt },
        { { "prog", "skyloft-manager://install?addon=1", "skyloft-manager://install?addon=2" }, std::nullopt },
        { { "prog", "--minimized" }, std::nullopt },
        { { "prog", "https://skyloft.example/install?addon=1" }, std::nullopt },
        { { "prog", "skyloft-managerx://install" }, std::nullopt },
        { { "prog", "skyloft-manager:" }, std::nullopt },
        { { "prog", "skyloft-manager" }, std::nullopt },
        { { "prog", "skyloft-manager://install?addon=1 --evil" }, std::nullopt },
        { { "prog", "skyloft-manager://install\n" }, std::nullopt },
        { { "prog", "skyloft-manager://\xFF" }, std::nullopt },
        { { "skyloft-manager://install?addon=1" }, std::nullopt },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(::testing::PrintToString(entry.args));
        EXPECT_EQ(deep_link_from_arguments(entry.args), entry.link);
    }
}

TEST(ContentSecurityPolicy, TenDirectivesWithTheHashesAppendedToTheirSources)
{
    // With no hashes the policy is the fixed ten directives; the first argument's hashes go to
    // script-src and the second's to style-src, each after the fixed sources, in order, separated
    // by single spaces.
    EXPECT_EQ(content_security_policy({}),
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https://images.skyloft.example; "
        "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'none'; frame-src 'none'");
    const std::string a = "'sha256-" + std::string(43, 'A') + "='";
    const std::string b = "'sha256-" + std::string(43, 'B') + "='";
    const std::string policy = content_security_policy({ a, b }, { "'sha256-style='" });
    EXPECT_NE(policy.find("; script-src 'self' " + a + " " + b + "; "), std::string::npos);
    EXPECT_NE(policy.find("; style-src 'self' 'unsafe-inline' 'sha256-style='; "), std::string::npos);
}

TEST(ContentSecurityPolicy, ImageSourcesJoinImgSrcOnly)
{
    // The third argument extends img-src only; the second find proves the origin appears nowhere
    // from font-src on.
    const std::string policy = content_security_policy({}, {}, { "https://127.0.0.1:8443" });
    EXPECT_NE(policy.find("; img-src 'self' data: https://images.skyloft.example https://127.0.0.1:8443; font-src"), std::string::npos)
        << policy;
    EXPECT_EQ(policy.find("8443", policy.find("font-src")), std::string::npos);
}

TEST(ContentSecurityPolicy, OnlyAPlainHttpsOriginOfTheDevelopmentRunIsAnImageSource)
{
    // Only an https origin with a host and no path, space or semicolon is kept, so the variable
    // cannot add directives or keywords to the policy; IPv4 with port, a host name and bracketed
    // IPv6 all pass.
    const std::pair<const char*, bool> cases[] = {
        { "https://127.0.0.1:8443", true },
        { "https://images.example.org", true },
        { "https://[::1]:8443", true },
        { "http://127.0.0.1:8443", false },
        { "https://", false },
        { "https://a.example; script-src *", false },
        { "https://a.example/path", false },
        { "https://a.example 'unsafe-eval'", false },
        { "", false },
    };
    for (const auto& [value, kept] : cases) {
        SCOPED_TRACE(value);
        testing::ScopedEnv env;
        env.set("SKYLOFT_IMAGE_ORIGIN", value);
        EXPECT_EQ(development_image_sources(), kept ? std::vector<std::string> { value } : std::vector<std::string> {});
    }
    testing::ScopedEnv env;
    // Unsetting is checked apart from the empty value above; both give no sources.
    env.clear("SKYLOFT_IMAGE_ORIGIN");
    EXPECT_TRUE(development_image_sources().empty());
}

TEST(Opener, OnlyWebMailAndPhoneAddressesMayBeOpened)
{
    // Only http, https, mailto and tel pass, the scheme matched ignoring case, and http(s) needs
    // something after the slashes; a leading space, local paths, file, script and the program's
    // own schemes are refused.
    const std::pair<const char*, bool> cases[] = {
        { "https://skyloft.example/addon/5", true },
        { "http://example.org", true },
        { "HTTPS://EXAMPLE.ORG", true },
        { "mailto:help@skyloft.example", true },
        { "tel:+4912345", true },
        { "https://", false },
        { "file:///etc/passwd", false },
        { "/home/pilot", false },
        { "javascript:alert(1)", false },
        { "skyloft-manager://install?addon=1", false },
        { "skyloft://localhost/index.html", false },
        { "smb://server/share", false },
        { " https://example.org", false },
        { "", false },
    };
    for (const auto& [address, allowed] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(is_openable_address(address), allowed);
    }
}

}  // namespace
}  // namespace skyloft::config
