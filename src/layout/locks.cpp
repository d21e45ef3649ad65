/*
 * Takes the file locks that keep operations from changing the same add-on, the records file or a
 * work folder at once. lock_addons turns each add-on name into a case-folded key and locks one
 * file per key: first in the Community work folder's locks folder, then in the library work
 * folder's when there is one. Within each folder the keys are taken in key order. lock_records
 * locks a file beside the records, and lock_work locks a file in a work folder's locks folder.
 * Every lock goes through acquire_own, which refuses a link in a lock file's place.
 */
#include "layout/locks.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <map>

#include "common/hex.h"
#include "common/text.h"

namespace skyloft::layout {

namespace {

constexpr std::size_t LONGEST_KEY = 200;

// Sixteen hexadecimal digits, most significant first.
std::string hex64(std::uint64_t value)
{
    std::array<unsigned char, 8> bytes {};
    // Byte i takes bits 63−8i down to 56−8i, so 0x0102 gives bytes ending 01 02 and the text
    // "0000000000000102".
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
    return hex_lower(bytes);
}

Error lock_error(std::string_view name, platform::OsError error)
{
    // Both lock failures become Busy and name the add-on; any other OS error is returned as it is.
    if (error.code == EWOULDBLOCK)
        return Error { ErrorKind::Busy, error.code, layout::quoted(name) + " is busy with another operation. Try again when it has finished." };
    if (error.code == EDEADLK)
        return Error { ErrorKind::Busy, error.code, layout::quoted(name) + " is already being changed by this operation." };
    return error;
}

// The lock of one lock file. A link in its place is never followed (the file is opened without
// following one, which fails with ELOOP) and is refused as a link, naming the path: it is no
// program holding the add-on. Other failures as `explain` words them.
template <class Explain>
Result<platform::FileLock> acquire_own(const std::filesystem::path& file, platform::LockWait wait, platform::FileSystem& fs,
    Explain explain)
{
    auto lock = platform::FileLock::acquire(file, wait);
    if (lock)
        return std::move(*lock);
    // ELOOP is called a link refusal only when the path really is a link; otherwise `explain`
    // words the error.
    if (lock.error().code == ELOOP) {
        auto metadata = fs.link_status(file);
        if (metadata && metadata->type == platform::EntryType::Link)
            return std::unexpected(own_link_refusal(file, "file"));
    }
    return std::unexpected(explain(lock.error()));
}

Result<std::filesystem::path> locks_folder(const std::filesystem::path& work, platform::FileSystem& fs)
{
    return work_subfolder(work, LOCKS_FOLDER_NAME, fs);
}

}  // namespace

std::string addon_lock_key(std::string_view name)
{
    std::string key(name);
    // Only ASCII letters are folded, so names differing only in ASCII case share one lock file.
    for (char& c : key)
        c = text::ascii_lower(c);
    // A longer key keeps its first 100 characters, then "~" and 16 hex digits of a hash of the
    // whole folded key: 117 characters in all.
    if (key.size() <= LONGEST_KEY)
        return key;
    // FNV-1a: stable across processes and builds, unlike std::hash.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return key.substr(0, 100) + "~" + hex64(hash);
}

Result<HeldLocks> lock_addons(const Folders& folders, const std::vector<std::string>& names, platform::LockWait wait,
    platform::FileSystem& fs)
{
    std::map<std::string, std::string> keys;  // key -> the name as given, in key order
    // try_emplace keeps the first name given for a key, so a name repeated, or given in another
    // case, is locked once.
    for (const std::string& name : names)
        keys.try_emplace(addon_lock_key(name), name);
    std::vector<std::filesystem::path> works;
    auto community_work = TRY(community_work_folder(folders, fs));
    works.push_back(community_work);
    auto library_work = TRY(library_work_folder(folders, fs));
    if (library_work)
        works.push_back(*library_work);

    std::vector<platform::FileLock> held;
    for (const auto& work : works) {
        auto folder = TRY(locks_folder(work, fs));
        for (const auto& [key, name] : keys) {
            auto lock = acquire_own(folder / ("addon-" + key + ".lock"), wait, fs,
                [&](platform::OsError error) { return lock_error(name, error); });
            // The first lock that fails ends the call with its error.
            held.push_back(TRY(std::move(lock)));
        }
    }
    return HeldLocks(std::move(held));
}

Result<platform::FileLock> lock_records(const std::filesystem::path& file)
{
    std::filesystem::path lock_file = file;
    lock_file += ".lock";
    // The records lock always waits and uses the local file system; its errors pass unchanged.
    return acquire_own(lock_file, platform::LockWait::Wait, platform::local_file_system(),
        [](platform::OsError error) -> Error { return error; });
}

Result<platform::FileLock> lock_work(const std::filesystem::path& work_folder, std::string_view key, platform::LockWait wait,
    platform::FileSystem& fs)
{
    auto folder = TRY(locks_folder(work_folder, fs));
    // The key is used as the file name as given, without folding.
    return acquire_own(folder / (std::string(key) + ".lock"), wait, fs, [&](platform::OsError error) { return lock_error(key, error); });
}

}  // namespace skyloft::layout
