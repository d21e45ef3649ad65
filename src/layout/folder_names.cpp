/*
 * Keeps the set of folder names plus an index from each ASCII-lowercased name to its stored
 * spellings, so a lookup can fall back from the exact name to a single case-insensitive match.
 */
#include "layout/folder_names.h"

#include "common/text.h"

namespace skyloft::layout {

void FolderNames::add(std::string_view name)
{
    // Only a newly stored name is indexed, so the lowered lists never hold a pointer twice.
    auto [stored, made] = m_names.emplace(name);
    if (made)
        m_by_lowered[text::ascii_lowercase(name)].push_back(&*stored);
}

bool FolderNames::contains(std::string_view name) const
{
    // The set's default hash takes only std::string, so a string is built for the lookup.
    return m_names.contains(std::string(name));
}

const std::string* FolderNames::find(std::string_view name) const
{
    if (auto exact = m_names.find(std::string(name)); exact != m_names.end())
        return &*exact;
    auto folded = m_by_lowered.find(text::ascii_lowercase(name));
    // Two or more spellings, such as "Foo" and "FOO" for "foo", are ambiguous and give null.
    if (folded == m_by_lowered.end() || folded->second.size() != 1)
        return nullptr;
    return folded->second.front();
}

bool FolderNames::means(std::string_view name, std::string_view folder) const
{
    const std::string* meant = find(name);
    return meant && *meant == folder;
}

bool FolderNames::has_twin(std::string_view spelling) const
{
    auto folded = m_by_lowered.find(text::ascii_lowercase(spelling));
    if (folded == m_by_lowered.end())
        return false;
    for (const std::string* name : folded->second) {
        // With "Foo" and "FOO" added, has_twin("Foo") is true; with only "Foo", it is false for
        // "Foo" but true for "foo".
        if (*name != spelling)
            return true;
    }
    return false;
}

std::vector<std::string> FolderNames::spellings(std::string_view name) const
{
    std::vector<std::string> out;
    if (auto folded = m_by_lowered.find(text::ascii_lowercase(name)); folded != m_by_lowered.end()) {
        for (const std::string* spelling : folded->second)
            out.push_back(*spelling);
    }
    return out;
}

}  // namespace skyloft::layout
