#pragma once

// The one rule by which a name is looked up among add-on folders, wherever the name comes from
// (a caller, an install record, a site package, a journal):
//   a name means the folder of exactly that name; only where no folder has exactly that name and
//   exactly one folder has it ignoring ASCII case is that one meant.
// Two folders whose names differ only in case ("twins") are two add-ons on this platform, and a
// name of one of them never means the other. A name in another spelling (as older versions
// recorded names, or as a site package spells its folder) still finds the one folder it can
// mean, and none when several folders differ from it only in case.
//
// A plain value; not safe for concurrent changes.

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace skyloft::layout {

class FolderNames {
public:
    // Adds a folder; adding a name again changes nothing.
    void add(std::string_view name);

    [[nodiscard]] bool contains(std::string_view name) const;
    // The folder `name` means by the rule above, or null. The pointer stays valid while this
    // value lives.
    [[nodiscard]] const std::string* find(std::string_view name) const;
    // Whether `name` means the folder `folder`.
    [[nodiscard]] bool means(std::string_view name, std::string_view folder) const;
    // Whether another folder's name equals `spelling` ignoring ASCII case.
    [[nodiscard]] bool has_twin(std::string_view spelling) const;
    // Every folder whose name equals `name` ignoring ASCII case, in the order they were added.
    [[nodiscard]] std::vector<std::string> spellings(std::string_view name) const;

private:
    // Nodes of an unordered set never move, so the lowered index can point into it.
    std::unordered_set<std::string> m_names;
    std::unordered_map<std::string, std::vector<const std::string*>> m_by_lowered;
};

}  // namespace skyloft::layout
