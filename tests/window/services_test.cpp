#include "main/window/services.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace skyloft::window {
namespace {

using testing::TempDir;
using testing::write_text;

// The Content-Security-Policy value expected on HTML answers only.
constexpr std::string_view POLICY = "default-src 'self'; frame-src 'none'";

// Lays out a temporary site: the served root is "www", and secret.txt sits one level above it so
// that escapes can be tested.
struct Site {
    TempDir dir;
    FileSource serve;

    Site()
    {
        write_text(dir / "www" / "index.html", "<p>page</p>");
        write_text(dir / "www" / "assets" / "app.js", "let x = 1;");
        // The upper-case extension is expected to map to "text/css", so the type lookup must
        // ignore case.
        write_text(dir / "www" / "assets" / "style.CSS", "p {}");
        write_text(dir / "www" / "licenses.json", "[]");
        write_text(dir / "secret.txt", "outside");
        serve = folder_source(dir / "www", std::string(POLICY));
    }
};

TEST(FolderSource, ServesFilesWithTheirTypesAndThePolicyOnPages)
{
    Site site;
    struct Case {
        std::string_view path;
        std::string_view body;
        std::string_view type;
    };
    // The empty path, "/" and unknown routes all fall back to index.html. The query and fragment
    // are dropped, doubled slashes and "." segments are collapsed, and backslashes count as
    // separators.
    const Case cases[] = {
        { "/index.html", "<p>page</p>", "text/html" },
        { "/", "<p>page</p>", "text/html" },
        { "", "<p>page</p>", "text/html" },
        { "/settings", "<p>page</p>", "text/html" },  // the one page answers every route
        { "/index.html?x=1#top", "<p>page</p>", "text/html" },
        { "/assets//./app.js", "let x = 1;", "text/javascript" },
        { "\\assets\\app.js", "let x = 1;", "text/javascript" },
        { "/assets/style.CSS", "p {}", "text/css" },
        { "/licenses.json", "[]", "application/json" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ServedFile file = site.serve(c.path);
        EXPECT_EQ(file.status, 200);
        EXPECT_EQ(file.body, c.body);
        EXPECT_EQ(file.content_type, c.type);
        // The policy must be the first header, with exactly POLICY as its value.
        const bool has_policy = !file.headers.empty() && file.headers[0].first == "Content-Security-Policy" && file.headers[0].second == POLICY;
        EXPECT_EQ(has_policy, c.type == "text/html");
    }
}

TEST(FolderSource, NothingOutsideTheFolderIsServed)
{
    Site site;
    // Both links sit inside www but point outside it, so serving must resolve links before
    // checking containment.
    std::filesystem::create_symlink(site.dir / "secret.txt", site.dir / "www" / "link.txt");
    std::filesystem::create_directory_symlink(site.dir.path(), site.dir / "www" / "up");
    // Covers plain and backslash traversal, both symlinks, and a missing file; each must give the
    // same 404.
    for (std::string_view path : { "/../secret.txt", "/assets/../../secret.txt", "/..\\secret.txt", "/link.txt", "/up/secret.txt",
             "/missing.js" }) {
        SCOPED_TRACE(path);
        ServedFile file = site.serve(path);
        EXPECT_EQ(file.status, 404);
        EXPECT_TRUE(file.body.empty());
    }
}

TEST(Services, StandInsRejectWithOneText)
{
    auto autostart = unavailable_autostart();
    auto updater = unavailable_updater();
    EXPECT_EQ(autostart->is_enabled().error().text, NOT_AVAILABLE_TEXT);
    EXPECT_EQ(autostart->enable().error().text, NOT_AVAILABLE_TEXT);
    EXPECT_EQ(updater->check().error().text, NOT_AVAILABLE_TEXT);
    EXPECT_EQ(updater->download([](const UpdateProgress&) {}).error().text, NOT_AVAILABLE_TEXT);
    EXPECT_EQ(updater->relaunch().error().text, NOT_AVAILABLE_TEXT);
}

}  // namespace
}  // namespace skyloft::window
