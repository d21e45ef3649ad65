#include "main/update/self_updater.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace skyloft::update {

namespace {

struct ReadFree {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
struct WriteFree {
    void operator()(archive* handle) const { archive_write_free(handle); }
};

// Entry names stay inside the folder: relative, without ".." parts.
bool is_safe_entry_name(std::string_view name)
{
    if (name.empty() || name.front() == '/')
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string archive_text(archive* handle)
{
    const char* text = archive_error_string(handle);
    return text != nullptr ? text : "unknown archive error";
}

}  // namespace

std::expected<void, std::string> unpack_update_archive(const std::filesystem::path& archive_file, const std::filesystem::path& into)
{
    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
    if (!reader || !writer)
        return std::unexpected(std::string("out of memory"));
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    // Names are checked and then made absolute below `into`, so absolute paths are allowed
    // here; libarchive still refuses ".." and writing through a link.
    archive_write_disk_set_options(writer.get(),
        ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(reader.get(), archive_file.c_str(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(archive_text(reader.get()));

    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(into, ec)))
        return std::unexpected(into.string() + ": not a folder");
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const std::string name = archive_entry_pathname(entry) != nullptr ? archive_entry_pathname(entry) : "";
        if (!is_safe_entry_name(name))
            return std::unexpected("the entry `" + name + "` leaves the folder");
        archive_entry_set_pathname(entry, (into / name).c_str());
        if (const char* link = archive_entry_hardlink(entry)) {
            if (!is_safe_entry_name(link))
                return std::unexpected("the entry `" + name + "` links outside the folder");
            archive_entry_set_hardlink(entry, (into / link).c_str());
        }
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            return std::unexpected("`" + name + "`: " + archive_text(writer.get()));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int data = ARCHIVE_OK;
        while ((data = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                return std::unexpected("`" + name + "`: " + archive_text(writer.get()));
        }
        if (data != ARCHIVE_EOF)
            return std::unexpected("`" + name + "`: " + archive_text(reader.get()));
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            return std::unexpected("`" + name + "`: " + archive_text(writer.get()));
    }
    if (status != ARCHIVE_EOF)
        return std::unexpected(archive_text(reader.get()));
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return std::unexpected(archive_text(writer.get()));
    return {};
}

}  // namespace skyloft::update
