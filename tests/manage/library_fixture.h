#pragma once

// A Community folder, a storage folder on the same volume and a folder elsewhere, with helpers
// that lay out one add-on in each of its possible states and describe where an add-on is now.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "layout/folders.h"
#include "layout/registry.h"
#include "support/fake_file_system.h"
#include "support/packages.h"
#include "support/temp_dir.h"

namespace skyloft::testing {

class Library {
public:
    TempDir dir;
    std::filesystem::path community = dir / "sim" / "Community";
    std::filesystem::path store = dir / "Store";
    std::filesystem::path elsewhere = dir / "Elsewhere";
    layout::Folders folders { community, store };

    explicit Library(std::optional<std::filesystem::path> storage = std::nullopt)
    {
        if (storage) {
            store = *storage;
            folders.library = store;
            m_own_store = true;
            std::filesystem::remove_all(store);
        }
        std::filesystem::create_directories(community);
        std::filesystem::create_directories(store);
        std::filesystem::create_directories(elsewhere);
        std::filesystem::create_directories(disabled());
        fill(dir / "reference" / "pkg");
        m_reference = snapshot_tree(dir / "reference" / "pkg");
        fill_new(dir / "reference" / "new");
        m_new_reference = snapshot_tree(dir / "reference" / "new");
    }

    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library()
    {
        // A storage folder outside the temporary folder (on another volume) goes too.
        std::error_code ignored;
        if (m_own_store)
            std::filesystem::remove_all(store, ignored);
    }

    [[nodiscard]] std::filesystem::path work() const { return dir / "sim" / ".skyl-manager"; }
    [[nodiscard]] std::filesystem::path disabled() const { return work() / "disabled"; }
    [[nodiscard]] std::filesystem::path store_work() const { return store / ".skyl-manager"; }

    // An add-on with files, a nested folder and a link inside.
    static void fill(const std::filesystem::path& folder)
    {
        make_package(folder, "Package", "a.txt=alpha;sub/b.bin=0123456789;sub/deep/c.dat=c");
        std::filesystem::create_symlink("../a.txt", folder / "sub" / "to-a");
    }

    // A newer version of the add-on, as an install brings it.
    static void fill_new(const std::filesystem::path& folder)
    {
        make_package(folder, "Package 2", "a.txt=alpha 2;sub/b.bin=9876543210;new.txt=new");
    }

    void plain(const std::string& name) { fill(community / name); }
    void parked(const std::string& name) { fill(disabled() / name); }
    void stored(const std::string& name, bool switched_on)
    {
        fill(store / name);
        if (switched_on)
            std::filesystem::create_directory_symlink(store / name, community / name);
    }
    void external(const std::string& name, bool switched_on)
    {
        fill(elsewhere / name);
        if (switched_on) {
            std::filesystem::create_directory_symlink(elsewhere / name, community / name);
            return;
        }
        layout::Registry registry = layout::load_registry(folders);
        layout::set_link(registry, name, elsewhere / name);
        ASSERT_TRUE(layout::save_registry(registry, folders));
    }

    // The folder holds the whole add-on.
    [[nodiscard]] bool whole(const std::filesystem::path& folder) const
    {
        return std::filesystem::is_directory(std::filesystem::symlink_status(folder)) && snapshot_tree(folder) == m_reference;
    }
    // The folder holds the whole newer version.
    [[nodiscard]] bool whole_new(const std::filesystem::path& folder) const
    {
        return std::filesystem::is_directory(std::filesystem::symlink_status(folder)) && snapshot_tree(folder) == m_new_reference;
    }

    // "C=<c> D=<d> S=<s> R=<r>": C/<name> is "dir", "S" (link to the storage copy), "X" (link
    // elsewhere), "broken" or "-"; D and S are "dir" or "-"; R is "X" when `links` records the
    // name. A folder that is there but not whole shows as "part"; the whole newer version as "new".
    [[nodiscard]] std::string where(const std::string& name) const
    {
        auto folder = [&](const std::filesystem::path& path) -> std::string {
            auto status = std::filesystem::symlink_status(path);
            if (!std::filesystem::exists(status) && !std::filesystem::is_symlink(status))
                return "-";
            if (std::filesystem::is_symlink(status)) {
                auto target = std::filesystem::read_symlink(path);
                std::string kind = target == store / name ? "S" : target == elsewhere / name ? "X" : "?";
                return std::filesystem::exists(path) ? kind : "broken";
            }
            return whole(path) ? "dir" : whole_new(path) ? "new" : "part";
        };
        auto record = layout::find_link(layout::load_registry(folders), name);
        return "C=" + folder(community / name) + " D=" + folder(disabled() / name) + " S=" + folder(store / name)
            + " R=" + (record ? (*record == elsewhere / name ? "X" : "?") : "-");
    }

    // Everything the work folders hold for the name (copies, backups, markers), and every
    // journal, trash and install backup, whatever its name.
    [[nodiscard]] std::vector<std::filesystem::path> leftovers(const std::string& name) const
    {
        std::vector<std::filesystem::path> found;
        for (const auto& base : { work(), store_work() }) {
            for (const char* path : { "incoming/", "backup/moved-", "backup/removed-", "backup/on-moved-" }) {
                std::filesystem::path candidate = base / (path + name);
                if (std::filesystem::exists(std::filesystem::symlink_status(candidate)))
                    found.push_back(candidate);
            }
            for (const char* folder : { "journal", "trash", "backup", "incoming" }) {
                std::error_code ignored;
                for (const auto& entry : std::filesystem::directory_iterator(base / folder, ignored)) {
                    if (std::ranges::find(found, entry.path()) == found.end())
                        found.push_back(entry.path());
                }
            }
        }
        return found;
    }

private:
    std::vector<std::string> m_reference;
    std::vector<std::string> m_new_reference;
    bool m_own_store = false;
};

}  // namespace skyloft::testing
