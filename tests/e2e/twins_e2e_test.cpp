// Two add-ons whose folders differ only in case, "ALPHA" and "alpha", through the program's own
// commands against the stand-in site: whatever "ALPHA" goes through (a sync and the update the
// window then sends, an uninstall, the choice of its site file, the finishing of an uninstall cut
// short), "alpha" keeps its files, its record and its link, wherever it lives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "e2e/invoke_tool.h"
#include "layout/journal.h"
#include "layout/locks.h"
#include "layout/package.h"
#include "layout/registry.h"
#include "support/fake_file_system.h"
#include "support/packages.h"

namespace skyloft {
namespace {

namespace fs = std::filesystem;
using e2e::InvokeEndToEnd;
using e2e::ToolRun;
using layout::Entry;
using layout::Registry;
using testing::make_package;
using testing::snapshot_tree;

// Where an add-on lives: plain in the Community folder, switched off, in the storage folder
// (switched off), or in a folder of its own elsewhere, switched off (known only by its link).
enum class Place { Community, SwitchedOff, Storage, ExternalOff };

constexpr std::uint64_t ALPHA_FILE = 777;
constexpr std::uint64_t OTHER_FILE = 101;
constexpr std::uint64_t SITE_FILE = 500;

class Twins : public InvokeEndToEnd {
public:
    using InvokeEndToEnd::community;
    using InvokeEndToEnd::invoke;
    using InvokeEndToEnd::site;
    using InvokeEndToEnd::storage;

    // A fresh folder set for one case, below the test's folder.
    void start_case(const std::string& name)
    {
        root = dir / name;
        community = root / "Community";
        storage = root / "Storage";
        fs::create_directories(community);
        fs::create_directories(storage);
    }

    [[nodiscard]] layout::Folders folders() const { return { community, storage }; }
    [[nodiscard]] fs::path work() const { return root / ".skyl-manager"; }

    [[nodiscard]] fs::path folder_of(const std::string& name, Place place) const
    {
        switch (place) {
        case Place::Community: return community / name;
        case Place::SwitchedOff: return work() / "disabled" / name;
        case Place::Storage: return storage / name;
        case Place::ExternalOff: return root / "elsewhere" / name;
        }
        return {};
    }

    // The add-on `name` in its place, with content and a layout of its own (a file named after
    // it: twins of one layout would both match a package's layout hash); a switched-off external
    // one also gets its link in `registry`.
    void lay_out(const std::string& name, Place place, Registry& registry)
    {
        make_package(folder_of(name, place), name, name + ".txt=" + name);
        if (place == Place::ExternalOff)
            registry.links[name] = folder_of(name, place).string();
    }

    [[nodiscard]] Registry records() const { return layout::load_registry(folders()); }

    ToolRun run(const std::string& command, json::Value args)
    {
        args[command == "scan_community" ? "path" : "community"] = community.string();
        args["library"] = storage.string();
        return invoke({ command, json::to_compact(args) });
    }

    fs::path root;
};

// The other add-on's record, as each case starts and expects it.
Entry other_record()
{
    return Entry { OTHER_FILE, 0, "1", { "alpha" }, {}, {}, 1 };
}

// What happens to "ALPHA" in one case; checks its own outcome and returns the records expected
// of "ALPHA" afterwards (the other add-on's are checked by the caller).
struct Operation {
    const char* label;
    Place alpha_place;
    bool other_recorded;  // the other add-on has a record before
    std::function<std::vector<Entry>(Twins&, const Registry&)> run;
};

std::vector<Entry> uninstall(Twins& t, const Registry&, bool files_kept)
{
    ToolRun run = t.run("uninstall_addons", { { "folders", json::Value::array({ "ALPHA" }) } });
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, std::string(R"([{"folder":"ALPHA","error":null,"filesKept":)") + (files_kept ? "true" : "false") + "}]\n");
    return {};
}

std::vector<Entry> choose_file(Twins& t, const Registry&)
{
    ToolRun run = t.run("choose_file", { { "folder", "ALPHA" }, { "fileId", 888 }, { "itemId", 0 } });
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "null\n");
    const Registry after = t.records();
    auto chosen = std::ranges::find(after.entries, 888u, &Entry::file_id);
    return { Entry { 888, 0, "", { "ALPHA" }, {}, {}, chosen == after.entries.end() ? 0 : chosen->installed_at } };
}

// An uninstall of "ALPHA" cut short after its folder went to the backup, as its journal tells;
// the next command that reads the folders finishes it.
std::vector<Entry> finish_journal(Twins& t, const Registry&)
{
    const fs::path backup = t.work() / "backup" / "removed-ALPHA";
    fs::create_directories(backup.parent_path());
    fs::rename(t.community / "ALPHA", backup);
    const layout::Journal journal { "uninstall", { "ALPHA" }, { { layout::StepKind::Move, t.community / "ALPHA", backup } }, { backup }, {},
        { "ALPHA" }, {}, {} };
    EXPECT_TRUE(layout::start_journal(t.folders(), "uninstall-" + layout::addon_lock_key("ALPHA"), journal));
    ToolRun run = t.run("scan_community", json::Value::object());
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find(R"("folder":"ALPHA")"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(fs::is_empty(t.work() / "journal"));
    return {};
}

// A sync while neither folder has a record, then the update of the site file the sync tied
// "ALPHA" to, replacing the folders recorded for it, as the window sends it.
std::vector<Entry> sync_then_update(Twins& t, bool with_hash)
{
    const std::string hash = *layout::layout_hash(t.community / "ALPHA");
    const std::string package = with_hash ? R"({"folder":"ALPHA","layout_hash":")" + hash + R"("})" : R"({"folder":"ALPHA"})";
    t.site->set("GET", "/api/v1/user/downloads?page=1&per_page=200",
        testing::json_reply(R"({"downloads":[{"file_id":500,"title":"Alpha","items":[{"item_id":0,"latest_version":"2.0","packages":[)" + package
            + R"(]}]}],"meta":{"total_pages":1}})"));
    ToolRun run = t.run("sync_addons", json::Value::object());
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const Registry synced = t.records();
    auto adopted = std::ranges::find(synced.entries, SITE_FILE, &Entry::file_id);
    EXPECT_NE(adopted, synced.entries.end());
    if (adopted == synced.entries.end())
        return {};
    EXPECT_EQ(adopted->folders, std::vector<std::string> { "ALPHA" });

    const fs::path source = t.root / "source";
    make_package(source / "ALPHA", "ALPHA", "mine.txt=new");
    const fs::path archive = t.root / "alpha.zip";
    EXPECT_EQ(std::system(("cd '" + source.string() + "' && zip -q -r '" + archive.string() + "' ALPHA").c_str()), 0);
    testing::Reply file;
    file.body_file = archive;
    t.site->set("GET", "/files/alpha.zip", file);
    t.site->set("GET", "/api/v1/addon/500/download",
        testing::json_reply(R"({"url":")" + t.site->origin() + R"(/files/alpha.zip","version":"2.0","format":"zip"})"));
    json::Value job = { { "addonId", SITE_FILE }, { "itemId", 0 }, { "communityPath", t.community.string() },
        { "libraryPath", t.storage.string() }, { "replaceFolders", adopted->folders }, { "enabled", true } };
    run = t.invoke({ "install_from_site", json::to_compact(json::Value { { "job", job } }) });
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(testing::read_text(t.community / "ALPHA" / "mine.txt"), "new");

    const Registry after = t.records();
    auto updated = std::ranges::find(after.entries, SITE_FILE, &Entry::file_id);
    if (updated == after.entries.end())
        return {};
    EXPECT_EQ(updated->version, "2.0");
    EXPECT_EQ(updated->folders, std::vector<std::string> { "ALPHA" });
    return { *updated };
}

const Operation OPERATIONS[] = {
    { "uninstall", Place::Community, true, [](Twins& t, const Registry& r) { return uninstall(t, r, false); } },
    { "uninstall, itself switched-off external", Place::ExternalOff, true, [](Twins& t, const Registry& r) { return uninstall(t, r, true); } },
    { "choose_file", Place::Community, true, choose_file },
    { "choose_file, itself switched-off external", Place::ExternalOff, true, choose_file },
    { "journal finishing an uninstall", Place::Community, true, finish_journal },
    { "sync by name, then update", Place::Community, false, [](Twins& t, const Registry&) { return sync_then_update(t, false); } },
    { "sync by layout hash, then update", Place::Community, false, [](Twins& t, const Registry&) { return sync_then_update(t, true); } },
};

struct OtherPlace {
    const char* label;
    Place place;
};

constexpr OtherPlace OTHER_PLACES[] = {
    { "alpha in Community", Place::Community },
    { "alpha switched off", Place::SwitchedOff },
    { "alpha in the storage folder", Place::Storage },
    { "alpha switched-off external", Place::ExternalOff },
};

TEST_F(Twins, EachKeepsItsFilesItsRecordAndItsLinkWhateverTheOtherGoesThrough)
{
    int number = 0;
    for (const Operation& operation : OPERATIONS) {
        for (const OtherPlace& other : OTHER_PLACES) {
            SCOPED_TRACE(std::string(operation.label) + ", " + other.label);
            start_case("case" + std::to_string(++number));
            Registry before;
            lay_out("ALPHA", operation.alpha_place, before);
            lay_out("alpha", other.place, before);
            if (operation.other_recorded) {
                before.entries.push_back(Entry { ALPHA_FILE, 0, "1", { "ALPHA" }, {}, {}, 1 });
                before.entries.push_back(other_record());
            }
            ASSERT_TRUE(layout::save_registry(before, folders()));
            const auto other_files = snapshot_tree(folder_of("alpha", other.place));
            const auto alpha_target = snapshot_tree(folder_of("ALPHA", Place::ExternalOff));

            const std::vector<Entry> alpha_records = operation.run(*this, layout::load_registry(folders()));

            EXPECT_EQ(snapshot_tree(folder_of("alpha", other.place)), other_files);
            const Registry after = records();
            std::vector<Entry> expected;
            if (operation.other_recorded)
                expected.push_back(other_record());
            expected.insert(expected.end(), alpha_records.begin(), alpha_records.end());
            EXPECT_EQ(after.entries, expected);
            layout::TextMap links;
            if (other.place == Place::ExternalOff)
                links["alpha"] = folder_of("alpha", other.place).string();
            if (operation.alpha_place == Place::ExternalOff && std::string(operation.label).starts_with("choose_file"))
                links["ALPHA"] = folder_of("ALPHA", Place::ExternalOff).string();
            EXPECT_EQ(after.links, links);
            // A switched-off external "ALPHA" loses at most its link, never its files.
            EXPECT_EQ(snapshot_tree(folder_of("ALPHA", Place::ExternalOff)), alpha_target);

            // The scan shows the other add-on with its own record.
            // (Failures here leave the other cases to run.)
            ToolRun scan = run("scan_community", json::Value::object());
            EXPECT_EQ(scan.code, 0) << scan.out << scan.err;
            auto rows = json::parse(scan.out);
            if (!rows || !rows->is_array()) {
                ADD_FAILURE() << scan.out;
                continue;
            }
            auto row = std::find_if(rows->begin(), rows->end(), [](const json::Value& r) { return r["folder"] == "alpha"; });
            if (row == rows->end()) {
                ADD_FAILURE() << "no row of alpha: " << scan.out;
                continue;
            }
            if (operation.other_recorded) {
                EXPECT_EQ((*row)["fileId"], OTHER_FILE) << scan.out;
            } else {
                EXPECT_TRUE((*row)["fileId"].is_null()) << scan.out;
            }
        }
    }
}

}  // namespace
}  // namespace skyloft
