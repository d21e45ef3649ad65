/*
 * Tests detect_packages, which looks in an unpacked staging folder for folders holding a
 * manifest.json and names each one as a package. A manifest at the root makes the whole tree one
 * package named from the job. Otherwise the search goes three levels down, stops inside each
 * package, and sorts by bytes. It refuses duplicate or invalid names and does not follow links.
 * Each test builds its tree in a fresh TempDir.
 */
#include <gtest/gtest.h>

#include "install/archive_fixtures.h"
#include "install/unpack.h"
#include "support/temp_dir.h"

namespace skyloft::install {
namespace {

namespace fs = std::filesystem;
using skyloft::testing::TempDir;
using skyloft::testing::write_text;

// Builds a job with only the three fields these tests vary.
InstallJob job_with(std::string id, std::optional<std::string> hint, std::vector<std::string> replace)
{
    InstallJob job;
    job.id = std::move(id);
    job.folder_hint = std::move(hint);
    job.replace_folders = std::move(replace);
    return job;
}

// Keeps the names in the order returned, for tests that check order rather than source paths.
std::vector<std::string> folder_names(const std::vector<DetectedPackage>& packages)
{
    std::vector<std::string> names;
    for (const auto& package : packages)
        names.push_back(package.folder);
    return names;
}

TEST(DetectPackages, PackageAtTheRootIsNamedByHintThenReplacedFolderThenId)
{
    struct Case {
        const char* label;
        InstallJob job;
        std::optional<std::string> name;  // none: refused with 'invalid folder name'
    };
    // A hint, even an empty one, is used as it stands and never falls back. Without one, the first
    // replaced folder is used, then a cleaned id ("store:77" becomes "store_77"), then "addon" for
    // an empty id. Every refused case carries a hint or a replaced folder, so the message check
    // can read one of them.
    const Case cases[] = {
        { "hint", job_with("5:0", "my-hint", { "old-a", "old-b" }), "my-hint" },
        { "empty hint is used as it is", job_with("5:0", "", { "old-a" }), std::nullopt },
        { "hint failing the rule", job_with("5:0", "a:b", {}), std::nullopt },
        { "hint naming the work folder", job_with("5:0", ".SKYL-Manager", {}), std::nullopt },
        { "first replaced folder", job_with("5:0", std::nullopt, { "old-a", "old-b" }), "old-a" },
        { "replaced folder failing the rule", job_with("5:0", std::nullopt, { "x/y" }), std::nullopt },
        { "sanitised id", job_with("store:77", std::nullopt, {}), "store_77" },
        { "fallback", job_with("", std::nullopt, {}), "addon" },
    };
    TempDir dir;
    write_text(dir / "manifest.json", "{}");
    // With a manifest at the root, Inner is not reported on its own: the result is the root alone.
    write_text(dir / "Inner/manifest.json", "{}");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto packages = detect_packages(c.job, dir.path());
        if (!c.name) {
            ASSERT_FALSE(packages.has_value());
            EXPECT_EQ(packages.error().message(),
                "The archive could not be unpacked: invalid folder name \"" + (c.job.folder_hint ? *c.job.folder_hint : c.job.replace_folders.front()) + "\".");
            continue;
        }
        ASSERT_TRUE(packages.has_value()) << packages.error().message();
        EXPECT_EQ(*packages, (std::vector<DetectedPackage> { { dir.path(), *c.name } }));
    }
}

TEST(DetectPackages, SearchesThreeLevelsAndNeverInsideAPackage)
{
    TempDir dir;
    write_text(dir / "A/manifest.json", "{}");
    // A is level 1 and x/y/C level 3; A/Nested is skipped because A already is a package.
    write_text(dir / "A/Nested/manifest.json", "{}");
    write_text(dir / "x/y/C/manifest.json", "{}");
    write_text(dir / "x/y/z/B/manifest.json", "{}");  // depth 4
    write_text(dir / "docs/readme.txt", "");
    write_text(dir / "loose.txt", "");
    auto packages = detect_packages(job_with("1:0", std::nullopt, {}), dir.path());
    ASSERT_TRUE(packages.has_value()) << packages.error().message();
    // Each package is named by the last part of its own folder.
    EXPECT_EQ(*packages, (std::vector<DetectedPackage> { { dir / "A", "A" }, { dir.path() / "x/y/C", "C" } }));
}

TEST(DetectPackages, SortsByteWiseAndRefusesNamesEqualButForCase)
{
    struct Case {
        std::vector<std::string> folders;
        std::vector<std::string> order;  // empty: refused as two packages with the same name
    };
    // Byte order puts "B" (0x42) before "a" (0x61) and a name before its longer extensions. Names
    // equal but for case are refused even at different depths.
    const Case cases[] = {
        { { "a", "B" }, { "B", "a" } },
        { { "pkg-b", "pkg", "pkg-a" }, { "pkg", "pkg-a", "pkg-b" } },
        { { "Abc", "B", "abc" }, {} },
        { { "one/Livery", "two/LIVERY" }, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folders.front());
        TempDir dir;
        for (const auto& folder : c.folders)
            write_text(dir / folder / "manifest.json", "{}");
        auto packages = detect_packages(job_with("1:0", std::nullopt, {}), dir.path());
        if (c.order.empty()) {
            ASSERT_FALSE(packages.has_value());
            EXPECT_EQ(packages.error().message(), "The archive could not be unpacked: it contains two packages with the same folder name.");
        } else {
            ASSERT_TRUE(packages.has_value()) << packages.error().message();
            EXPECT_EQ(folder_names(*packages), c.order);
        }
    }
}

TEST(DetectPackages, EveryPackageNamePassesTheFolderNameRule)
{
    // Each bad name sits beside a valid package, so one invalid name fails the whole detection.
    // The work folder's name is refused in any mix of letter case.
    for (const char* name : { "bad|name", "bad:name", "tab\tname", "quote\"name", ".skyl-manager", ".Skyl-Manager" }) {
        SCOPED_TRACE(name);
        TempDir dir;
        write_text(dir / "good/manifest.json", "{}");
        write_text(dir / name / "manifest.json", "{}");
        auto packages = detect_packages(job_with("1:0", std::nullopt, {}), dir.path());
        ASSERT_FALSE(packages.has_value());
        EXPECT_EQ(packages.error().message(), std::string("The archive could not be unpacked: invalid folder name \"") + name + "\".");
    }
}

TEST(DetectPackages, NoPackageFound)
{
    TempDir dir;
    // A manifest four levels down is beyond the search, and a file with another name does not
    // count as a manifest.
    write_text(dir / "a/b/c/d/manifest.json", "{}");
    write_text(dir / "MANIFEST.JSON.txt", "");
    auto packages = detect_packages(job_with("1:0", std::nullopt, {}), dir.path());
    ASSERT_FALSE(packages.has_value());
    EXPECT_EQ(packages.error().message(), "The archive could not be unpacked: it contains no MSFS package (no manifest.json found).");
}

TEST(DetectPackages, NeverFollowsLinks)
{
    TempDir outside;
    write_text(outside / "Victim/manifest.json", "{}");
    write_text(outside / "manifest.json", "{}");
    TempDir dir;
    write_text(dir / "Real/manifest.json", "{}");
    // Linked and Deeper are directory links into a tree full of packages, and Fake's only manifest
    // is a file link: none of them may give a package.
    fs::create_directory_symlink(outside / "Victim", dir / "Linked");
    fs::create_directory_symlink(outside.path(), dir / "Deeper");
    fs::create_directories(dir / "Fake");
    fs::create_symlink(outside / "manifest.json", dir / "Fake/manifest.json");
    auto packages = detect_packages(job_with("1:0", std::nullopt, {}), dir.path());
    ASSERT_TRUE(packages.has_value()) << packages.error().message();
    EXPECT_EQ(folder_names(*packages), (std::vector<std::string> { "Real" }));

    // A linked manifest at the root does not make the tree one package either.
    TempDir root;
    fs::create_symlink(outside / "manifest.json", root / "manifest.json");
    auto none = detect_packages(job_with("1:0", std::nullopt, {}), root.path());
    ASSERT_FALSE(none.has_value());
    // Nothing real sits at the root, so detection fails as an unpack failure; only the kind is
    // checked here.
    EXPECT_EQ(none.error().kind, JobErrorKind::UnpackFailed);
}

TEST(DetectPackages, MissingStagingIsAWriteFailure)
{
    TempDir dir;
    auto packages = detect_packages(job_with("1:0", std::nullopt, {}), dir / "missing");
    ASSERT_FALSE(packages.has_value());
    // A staging folder that does not exist is reported as a write failure with the system's error
    // text, not as an archive without packages.
    EXPECT_EQ(packages.error().message(), "Could not write to the Community folder: No such file or directory (os error 2).");
}

}  // namespace
}  // namespace skyloft::install
