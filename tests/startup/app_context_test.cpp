/*
 * Tests build_app_context, which turns a set of embedded front-end files into window settings, an
 * origin and a policy string. The first test builds from a fixture page and checks that every hash
 * of /index.html sits inside its matching directive, with no 'unsafe-eval' and frames forbidden.
 * The other two check that the program's own files build and that files without /index.html stop
 * the build with a fixed message.
 */
#include "main/startup/app_context.h"

#include <gtest/gtest.h>

#include "main/embedded/frontend_files.h"

namespace skyloft::embedded {
// Declared here so the first test can call it; it yields the fixture file set.
EmbeddedFiles fixture_page_files();
}

namespace skyloft::startup {
namespace {

TEST(AppContext, ThePolicyCarriesEveryHashOfThePageAndNoInlineAllowance)
{
    const embedded::EmbeddedFiles files = embedded::fixture_page_files();
    auto context = build_app_context(files);
    ASSERT_TRUE(context) << context.error().text;
    EXPECT_EQ(context->window.width, 1180);
    EXPECT_EQ(context->window.height, 760);
    EXPECT_FALSE(context->window.decorations);
    EXPECT_EQ(context->origin, "skyloft://localhost");
    const auto hashes = files.hashes("/index.html");
    ASSERT_FALSE(hashes.empty());
    for (const auto& hash : hashes) {
        SCOPED_TRACE(hash.text);
        // Script hashes must appear in script-src and every other kind in style-src. Only the text
        // from the directive name to the next semicolon is searched, so a hash elsewhere in the
        // policy does not pass.
        const std::string_view directive = hash.kind == embedded::HashKind::Script ? "script-src " : "style-src ";
        const auto start = context->policy.find(directive);
        ASSERT_NE(start, std::string::npos);
        const auto end = context->policy.find(';', start);
        EXPECT_NE(context->policy.substr(start, end - start).find(hash.text), std::string::npos);
    }
    EXPECT_EQ(context->policy.find("'unsafe-eval'"), std::string::npos);
    EXPECT_NE(context->policy.find("frame-src 'none'"), std::string::npos);
}

TEST(AppContext, TheProgramsOwnFrontEndHasItsPage)
{
    auto context = build_app_context(embedded::frontend_files());
    ASSERT_TRUE(context) << context.error().text;
}

TEST(AppContext, AFrontEndWithoutItsPageStopsTheStart)
{
    // Three empty arguments give a file set with no entries, so /index.html is missing.
    const embedded::EmbeddedFiles empty({}, {}, {});
    auto context = build_app_context(empty);
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().text, "the front end has no page /index.html");
}

}  // namespace
}  // namespace skyloft::startup
