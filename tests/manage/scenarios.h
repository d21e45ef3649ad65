#pragma once

// The states one add-on can be in, laid out by name for table tests.

#include "manage/library_fixture.h"

namespace skyloft::testing {

enum class Start {
    Nothing,
    Plain,              // C/A a folder (switched on)
    BrokenLink,         // C/A a link to nothing
    Parked,             // W/disabled/A (switched off)
    PlainAndParked,     // both
    ParkedAndStored,    // W/disabled/A and S/A
    PlainAndStored,     // C/A a folder and S/A
    StoredOn,           // S/A with the link C/A -> S/A
    StoredOff,          // S/A alone
    StoredOnMissing,    // the link C/A -> S/A whose S/A is gone
    ExternalOn,         // C/A -> Elsewhere/A
    ExternalUnreachable,  // C/A -> Elsewhere/A that is gone
    ExternalRecord,     // links[A] = Elsewhere/A
    ExternalRecordUnreachable,
};

inline void lay_out(Library& library, Start start, const std::string& name = "A")
{
    switch (start) {
    case Start::Nothing:
        break;
    case Start::Plain:
        library.plain(name);
        break;
    case Start::BrokenLink:
        std::filesystem::create_directory_symlink(library.dir / "gone", library.community / name);
        break;
    case Start::Parked:
        library.parked(name);
        break;
    case Start::PlainAndParked:
        library.plain(name);
        library.parked(name);
        break;
    case Start::ParkedAndStored:
        library.parked(name);
        library.stored(name, false);
        break;
    case Start::PlainAndStored:
        library.plain(name);
        library.stored(name, false);
        break;
    case Start::StoredOn:
        library.stored(name, true);
        break;
    case Start::StoredOff:
        library.stored(name, false);
        break;
    case Start::StoredOnMissing:
        std::filesystem::create_directory_symlink(library.store / name, library.community / name);
        break;
    case Start::ExternalOn:
        library.external(name, true);
        break;
    case Start::ExternalUnreachable:
        library.external(name, true);
        std::filesystem::remove_all(library.elsewhere / name);
        break;
    case Start::ExternalRecord:
        library.external(name, false);
        break;
    case Start::ExternalRecordUnreachable:
        library.external(name, false);
        std::filesystem::remove_all(library.elsewhere / name);
        break;
    }
}

// The failure text, or "" on success.
template<typename T>
std::string error_of(const Result<T>& result)
{
    return result ? std::string() : result.error().text;
}

// Replaces "{X}" with the add-on's folder elsewhere, so messages naming it fit in a table.
inline std::string with_paths(std::string text, const Library& library, const std::string& name = "A")
{
    if (auto at = text.find("{X}"); at != std::string::npos)
        text.replace(at, 3, (library.elsewhere / name).string());
    return text;
}

}  // namespace skyloft::testing
