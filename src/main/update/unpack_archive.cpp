/*
 * Unpacks a tar or zip update archive, in any compression libarchive can read, into an existing
 * folder, dropping the archive's single top folder so its contents land directly in `into`. Each
 * entry name is first checked by is_safe_entry_name, then reduced by below_top_folder, then
 * rewritten to an absolute path under `into` before the disk writer creates it. The `top` value
 * that below_top_folder sets from the first entry is shared by every later entry and hard-link
 * target in one run. Any failure stops at that entry and returns an Error, and entries already
 * written stay on disk.
 */
#include "main/update/self_updater.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

namespace skyloft::update {

namespace {

// Deleters so the unique_ptrs below free the libarchive handles on every return path, including
// each early error return.
struct ReadFree {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
struct WriteFree {
    void operator()(archive* handle) const { archive_write_free(handle); }
};

// Entry names stay inside the folder: relative, without ".." parts.
bool is_safe_entry_name(std::string_view name)
{
    // An empty name or one starting with '/' is refused outright. Example: "a/../b" is split at
    // each slash into "a", "..", "b" and refused at "..", while "a/..b" passes because only a
    // whole part equal to ".." counts.
    if (name.empty() || name.front() == '/')
        return false;
    std::size_t start = 0;
    // The `<=` makes the part after the last slash get checked too. For "a/" (size 2) the parts
    // are "a" and then "", and start becomes 3, which ends the loop.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The part of an entry's name below the archive's one top folder ("" for the folder itself);
// the first entry names that folder ("skyloft-manager-0.1.8-linux-x86_64", or "." in archives
// packed from inside the folder). None for an entry outside it.
std::optional<std::string> below_top_folder(std::string_view name, std::optional<std::string>& top)
{
    // Example with `top` unset: "pkg/bin/x" gives first part "pkg", sets `top` to "pkg" and
    // returns "bin/x". A later "other/y" returns none, and "pkg" alone returns "". A name with an
    // empty first part returns none.
    const std::size_t slash = name.find('/');
    const std::string_view first = name.substr(0, slash);
    if (first.empty())
        return std::nullopt;
    // Only the first call sets `top`, even when that name is a plain file. From then on every name
    // must share that first part.
    if (!top)
        top = std::string(first);
    if (first != *top)
        return std::nullopt;
    if (slash == std::string_view::npos)
        return std::string();
    return std::string(name.substr(slash + 1));
}

std::string archive_text(archive* handle)
{
    const char* text = archive_error_string(handle);
    // libarchive may have no message for a failure, so a fixed text keeps the Error readable.
    return text != nullptr ? text : "unknown archive error";
}

// The handle's last failure, with its errno, its text led by `lead`.
Error archive_failure(archive* handle, std::string lead = {})
{
    return Error::system(archive_errno(handle), lead + archive_text(handle));
}

}  // namespace

Result<> unpack_update_archive(const std::filesystem::path& archive_file, const std::filesystem::path& into)
{
    // Both handles are checked before any use, and a null from either constructor is reported as
    // ENOMEM.
    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
    if (!reader || !writer)
        return std::unexpected(Error::system(ENOMEM, "out of memory"));
    // Every compression filter is enabled, but only the tar and zip formats, so libarchive refuses
    // archives in any other format.
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    // Names are checked and then made absolute below `into`, so absolute paths are allowed
    // here; libarchive still refuses ".." and writing through a link.
    archive_write_disk_set_options(writer.get(),
        ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    // Opened with a 64 KiB block size. An open failure carries the reader's errno and text.
    if (archive_read_open_filename(reader.get(), archive_file.c_str(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(archive_failure(reader.get()));

    std::error_code ec;
    // symlink_status makes a link standing in place of `into` count as not a folder, rather than
    // being followed. On a stat error the status is not a directory either, so the same refusal is
    // returned.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(into, ec)))
        return std::unexpected(Error::invalid(into.string() + ": not a folder"));
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    std::optional<std::string> top;
    // Headers are read while libarchive returns ARCHIVE_OK. A warning or failure from next_header
    // ends the loop and is reported after it; only ARCHIVE_EOF ends normally.
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const std::string full_name = archive_entry_pathname(entry) != nullptr ? archive_entry_pathname(entry) : "";
        if (!is_safe_entry_name(full_name))
            return std::unexpected(Error::refused("the entry `" + full_name + "` leaves the folder"));
        auto name = below_top_folder(full_name, top);
        if (!name)
            return std::unexpected(Error::refused("the entry `" + full_name + "` is not inside the archive's one folder"));
        if (name->empty()) {
            archive_read_data_skip(reader.get());
            continue;  // the top folder itself: its content goes straight into `into`
        }
        // The entry's pathname becomes absolute under `into`. For example, "pkg/bin/x" with `into`
        // "/tmp/u" is written as "/tmp/u/bin/x". This is why absolute paths are not forbidden in
        // the writer options above.
        archive_entry_set_pathname(entry, (into / *name).c_str());
        // A hard-link target goes through the same two checks as the name. It must also lie below
        // the top folder and must not be the top folder itself, which maps to `into`.
        if (const char* link = archive_entry_hardlink(entry)) {
            auto link_name = is_safe_entry_name(link) ? below_top_folder(link, top) : std::nullopt;
            if (!link_name || link_name->empty())
                return std::unexpected(Error::refused("the entry `" + full_name + "` links outside the folder"));
            archive_entry_set_hardlink(entry, (into / *link_name).c_str());
        }
        // Results below ARCHIVE_WARN (failed or fatal) stop the unpacking, while warnings are let
        // through. The same threshold is used for data blocks and for finishing the entry.
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return std::unexpected(archive_failure(writer.get(), "`" + full_name + "`: "));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int data = ARCHIVE_OK;
        // The entry's data is copied block by block, each written at the offset libarchive reports
        // for it. Reading ends with ARCHIVE_EOF; any other result is treated as the reader's
        // failure.
        while ((data = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                return std::unexpected(archive_failure(writer.get(), "`" + full_name + "`: "));
        }
        if (data != ARCHIVE_EOF)
            return std::unexpected(archive_failure(reader.get(), "`" + full_name + "`: "));
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return std::unexpected(archive_failure(writer.get(), "`" + full_name + "`: "));
    }
    if (status != ARCHIVE_EOF)
        return std::unexpected(archive_failure(reader.get()));
    // Closing the disk writer applies libarchive's deferred work, such as the final directory
    // times and permissions, so a failure here is reported too.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return std::unexpected(archive_failure(writer.get()));
    return {};
}

}  // namespace skyloft::update
