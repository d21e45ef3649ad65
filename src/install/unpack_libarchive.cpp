// ZIP and 7z archives, read entry by entry through libarchive.

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "install/internal/seven_zip_blocks.h"
#include "install/internal/seven_zip_pieces.h"
#include "install/internal/unpacking.h"
#include "platform/processors.h"
#include "platform/utf8_thread_locale.h"

namespace skyloft::install::internal {

namespace {

struct ArchiveDeleter {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveDeleter>;

constexpr std::size_t BLOCK_SIZE = 256 * 1024;
// Counting only visits headers; a large block would read most of the archive a second time.
constexpr std::size_t HEADER_BLOCK_SIZE = 4 * 1024;

std::string reader_text(archive* handle)
{
    const char* text = archive_error_string(handle);
    return text != nullptr ? display_name(text) : "the archive is damaged or of an unsupported kind";
}

JobError reader_error(archive* handle)
{
    return unpack_failed(reader_text(handle), archive_errno(handle));
}

// Only the one format the first bytes named, and no compression filters around it: a ZIP must
// not be read as something else because libarchive's bidding liked it better.
std::expected<ArchiveHandle, JobError> open_archive(const std::filesystem::path& file, ArchiveKind kind, std::size_t block_size)
{
    ArchiveHandle handle(archive_read_new());
    if (!handle)
        return std::unexpected(unpack_failed("out of memory"));
    archive_read_support_filter_none(handle.get());
    if (kind == ArchiveKind::Zip)
        archive_read_support_format_zip_seekable(handle.get());
    else
        archive_read_support_format_7zip(handle.get());
    if (archive_read_open_filename(handle.get(), file.c_str(), block_size) != ARCHIVE_OK) {
        // The first bytes already named the format, so "unrecognised" means a broken archive
        // (most often a ZIP cut short before its central directory).
        // libarchive reports that case with EILSEQ on Linux (its "file format" error number).
        if (archive_errno(handle.get()) == EILSEQ)
            return std::unexpected(unpack_failed("it is damaged or incomplete (" + reader_text(handle.get()) + ")", EILSEQ));
        return std::unexpected(reader_error(handle.get()));
    }
    return handle;
}

std::string raw_name(archive_entry* entry)
{
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr)
        name = archive_entry_pathname(entry);
    return name != nullptr ? name : "";
}

bool names_a_folder(std::string_view name)
{
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Links could make later entries land outside staging or on the user's own files; special
// files have no place in an add-on. Both fail the archive.
std::expected<void, JobError> check_entry_kind(archive_entry* entry, std::string_view name)
{
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_filetype(entry) == AE_IFLNK)
        return std::unexpected(unpack_failed("it holds a link (\"" + display_name(name) + "\"), and links are not allowed in add-on archives"));
    if (archive_entry_is_encrypted(entry))
        return std::unexpected(unpack_failed("it holds an encrypted entry (\"" + display_name(name) + "\"), and password-protected archives are not supported"));
    auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != 0)
        return std::unexpected(unpack_failed("it holds a special file (\"" + display_name(name) + "\"), which an add-on cannot contain"));
    return {};
}

// Walks the entries' headers without reading their bytes, calling `visit` (which may fail the
// walk) for each, and returns their number. The seekable ZIP reader and the 7z reader only read
// headers then, so a walk is cheap.
template <typename Visit>
std::expected<std::uint64_t, JobError> walk_headers(const std::filesystem::path& file, ArchiveKind kind, Visit visit)
{
    auto handle = TRY(open_archive(file, kind, HEADER_BLOCK_SIZE));
    std::uint64_t count = 0;
    archive_entry* entry = nullptr;
    for (;;) {
        int rc = archive_read_next_header(handle.get(), &entry);
        if (rc == ARCHIVE_EOF)
            return count;
        if (rc < ARCHIVE_WARN)
            return std::unexpected(reader_error(handle.get()));
        TRY(visit(entry));
        ++count;
    }
}

// The number of entries, for the ZIP progress total.
std::expected<std::uint64_t, JobError> count_entries(const std::filesystem::path& file)
{
    return walk_headers(file, ArchiveKind::Zip, [](archive_entry*) { return std::expected<void, JobError> {}; });
}

// Streams the entry's blocks straight from libarchive's buffers (no copy in between). Blocks
// normally follow each other; a gap (a sparse entry) is written as zeros, which count against
// the budget like any other byte.
std::expected<void, JobError> copy_blocks(Unpacking& unpacking, archive* handle, platform::StagingFile file, std::atomic<std::uint64_t>& budget)
{
    static const std::array<char, 64 * 1024> ZEROS {};
    BudgetedFile out(std::move(file), budget);
    std::uint64_t position = 0;
    for (;;) {
        // One entry can be gigabytes: a cancel must not wait for its end.
        if (unpacking.cancelled_inside(out))
            return std::unexpected(JobError::cancelled());
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int rc = archive_read_data_block(handle, &block, &size, &offset);
        if (rc == ARCHIVE_EOF)
            return out.finish();
        // libarchive only warns when an entry's bytes fail their CRC: damaged bytes must not be
        // installed as if they were sound.
        if (rc != ARCHIVE_OK)
            return std::unexpected(reader_error(handle));
        for (auto at = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)); position < at;) {
            std::size_t gap = static_cast<std::size_t>(std::min<std::uint64_t>(at - position, ZEROS.size()));
            if (auto written = out.write(std::span<const char>(ZEROS.data(), gap)); !written)
                return written;
            position += gap;
        }
        if (auto written = out.write(std::span<const char>(static_cast<const char*>(block), size)); !written)
            return written;
        position += size;
    }
}

// A failure to make an entry's file or folder in staging: the archive's own contradiction (two
// entries wanting one place), or the disk's failure.
JobError entry_write_error(const Unpacking& unpacking, const platform::OsError& error, const std::filesystem::path& target,
    std::string_view name, ArchiveKind kind)
{
    if (auto contradicted = contradiction(unpacking.staging(), error, target, name))
        return *contradicted;
    return kind == ArchiveKind::Zip ? job_error_from_io(error) : unpack_failed(error.text(), error.code);
}

std::expected<void, JobError> write_file(Unpacking& unpacking, archive* handle, const std::filesystem::path& target, std::string_view name, ArchiveKind kind,
    platform::MadeFolders& made_folders)
{
    auto file = unpacking.staging().create_file(target, platform::ExistingFile::Refuse, made_folders);
    if (!file)
        return std::unexpected(entry_write_error(unpacking, file.error(), target, name, kind));
    return copy_blocks(unpacking, handle, std::move(*file), unpacking.budget());
}

// The entry's place below staging, when its kind, name and depth are allowed.
std::expected<std::filesystem::path, JobError> checked_target(archive_entry* entry, std::string_view name, ArchiveKind kind)
{
    TRY(check_entry_kind(entry, name));
    auto target = kind == ArchiveKind::Zip ? enclosed_zip_path(name) : safe_relative_path(name);
    if (!target)
        return std::unexpected(unsafe_path(name));
    TRY(check_depth(*target, name));
    return *target;
}

std::expected<void, JobError> unpack_entry(Unpacking& unpacking, archive* handle, archive_entry* entry, ArchiveKind kind, platform::MadeFolders& made_folders)
{
    std::string name = raw_name(entry);
    auto target = TRY(checked_target(entry, name, kind));
    if (names_a_folder(name) || archive_entry_filetype(entry) == AE_IFDIR) {
        if (auto made = unpacking.staging().create_folders(target, made_folders); !made)
            return std::unexpected(entry_write_error(unpacking, made.error(), target, name, kind));
        return {};
    }
    if (target.empty())
        return std::unexpected(unsafe_path(name));
    return write_file(unpacking, handle, target, name, kind, made_folders);
}

// A NUL byte shown as "\0" in messages.
std::string shown_with_nul(std::string_view name)
{
    std::string shown;
    for (char c : name) {
        if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    return shown;
}

// A ZIP that begins with its end record holds no entries; libarchive does not recognise it.
std::expected<bool, JobError> is_empty_zip(const std::filesystem::path& file)
{
    std::FILE* handle = std::fopen(file.c_str(), "rb");
    if (handle == nullptr)
        return std::unexpected(job_error_from_io(platform::OsError { errno }));
    unsigned char head[4] = {};
    std::size_t count = std::fread(head, 1, sizeof head, handle);
    std::fclose(handle);
    return count == 4 && head[0] == 0x50 && head[1] == 0x4B && head[2] == 0x05 && head[3] == 0x06;
}

// The entries [begin, end) in the archive's order.
struct EntryRun {
    std::uint64_t begin = 0;
    std::uint64_t end = UINT64_MAX;
};

constexpr unsigned MAX_READERS = 8;
// What the readers' decoders may fill together; one reader alone is never held back by it.
constexpr std::uint64_t READERS_MEMORY = 1024ull * 1024 * 1024;

// Unpacks the entries of the run and passes over the others. libarchive decodes a 7z block only
// when an entry of it is read, so the blocks before the run cost nothing here.
std::expected<void, JobError> unpack_entries(Unpacking& unpacking, archive* handle, ArchiveKind kind, EntryRun run, std::optional<std::uint64_t> total)
{
    archive_entry* entry = nullptr;
    platform::MadeFolders made_folders;
    for (std::uint64_t index = 0; index < run.end; ++index) {
        int rc = archive_read_next_header(handle, &entry);
        if (rc == ARCHIVE_EOF)
            return {};
        if (rc < ARCHIVE_WARN)
            return std::unexpected(reader_error(handle));
        if (index < run.begin)
            continue;
        if (unpacking.cancelled())
            return std::unexpected(JobError::cancelled());
        if (auto done = unpack_entry(unpacking, handle, entry, kind, made_folders); !done)
            return done;
        unpacking.count_entry(total, total && index + 1 == *total);
    }
    return {};
}

// An entry as libarchive lists it, checked as unpack_entry checks it.
struct ListedEntry {
    std::filesystem::path target;
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;
};

// Every entry's kind, name and depth, in order and before anything is written, so that a refused
// entry fails the archive alike whichever reader or piece would meet it first.
std::expected<std::vector<ListedEntry>, JobError> list_entries(const Unpacking& unpacking, const std::filesystem::path& file)
{
    std::vector<ListedEntry> entries;
    TRY(walk_headers(file, ArchiveKind::SevenZip, [&](archive_entry* entry) -> std::expected<void, JobError> {
        if (unpacking.cancelled())
            return std::unexpected(JobError::cancelled());
        std::string name = raw_name(entry);
        auto target = TRY(checked_target(entry, name, ArchiveKind::SevenZip));
        bool folder = names_a_folder(name) || archive_entry_filetype(entry) == AE_IFDIR;
        auto size = archive_entry_size_is_set(entry) != 0 ? static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) : 0;
        entries.push_back(ListedEntry { std::move(target), std::move(name), folder, size });
        return {};
    }));
    return entries;
}

// Runs of whole blocks of about equal unpacked size, one for each reader, as runs of entries.
// The last run is open-ended, so every entry the archive lists belongs to exactly one run.
std::vector<EntryRun> share_blocks(const SevenZipBlocks& blocks, unsigned readers)
{
    std::vector<std::uint64_t> first_entry(blocks.block_sizes.size(), UINT64_MAX);
    for (std::uint64_t i = 0; i < blocks.entry_block.size(); ++i) {
        std::uint32_t block = blocks.entry_block[i];
        if (block != NO_BLOCK && first_entry[block] == UINT64_MAX)
            first_entry[block] = i;
    }
    long double total = 0;
    for (std::uint64_t size : blocks.block_sizes)
        total += static_cast<long double>(size);
    std::vector<EntryRun> runs;
    std::uint64_t begin = 0;
    long double taken = 0;
    for (std::size_t block = 0; block + 1 < blocks.block_sizes.size() && runs.size() + 1 < readers; ++block) {
        taken += static_cast<long double>(blocks.block_sizes[block]);
        std::uint64_t next = first_entry[block + 1];
        if (next == UINT64_MAX || next <= begin || taken < total * static_cast<long double>(runs.size() + 1) / readers)
            continue;
        runs.push_back(EntryRun { begin, next });
        begin = next;
    }
    runs.push_back(EntryRun { begin, UINT64_MAX });
    return runs;
}

std::expected<void, JobError> unpack_run(Unpacking& unpacking, const std::filesystem::path& file, EntryRun run)
{
    platform::Utf8ThreadLocale utf8_names;
    auto handle = TRY(open_archive(file, ArchiveKind::SevenZip, BLOCK_SIZE));
    return unpack_entries(unpacking, handle.get(), ArchiveKind::SevenZip, run, std::nullopt);
}

// One reader for each run, on threads of their own (the first on this one). A reader that fails
// stops the others at their next entry or block. The error reported is the first in the
// archive's order that is not such a stop.
std::expected<void, JobError> unpack_runs(Unpacking& unpacking, const std::filesystem::path& file, const std::vector<EntryRun>& runs)
{
    std::vector<std::expected<void, JobError>> results(runs.size());
    auto work = [&](std::size_t i) {
        results[i] = unpack_run(unpacking, file, runs[i]);
        if (!results[i])
            unpacking.stop();
        unpacking.report_entries();
    };
    {
        std::vector<std::jthread> threads;
        try {
            for (std::size_t i = 1; i < runs.size(); ++i)
                threads.emplace_back(work, i);
        } catch (const std::system_error& error) {
            unpacking.stop();
            results[0] = std::unexpected(unpack_failed("no thread could be started to unpack it (" + std::string(error.what()) + ")", error.code().value()));
        }
        if (!unpacking.stopped())
            work(0);
    }
    for (const auto& result : results) {
        if (!result && result.error().kind != JobErrorKind::Cancelled)
            return result;
    }
    for (const auto& result : results) {
        if (!result)
            return result;
    }
    return {};
}

// How many readers may take blocks at once: one for each core, as far as their decoders fit in
// READERS_MEMORY together.
unsigned block_readers(const SevenZipBlocks& blocks)
{
    auto readers = static_cast<unsigned>(platform::cores_up_to(MAX_READERS));
    while (readers > 1 && readers * blocks.largest_decoder_memory > READERS_MEMORY)
        --readers;
    return readers;
}

// A 7z of several blocks is shared among readers. None when it has one block, its block map
// cannot be read or disagrees with libarchive's count of entries, or there is room for one
// reader only; `checked` then holds the error of a refused entry.
std::optional<std::vector<EntryRun>> plan_readers(const Unpacking& unpacking, const std::filesystem::path& file,
    const std::optional<SevenZipBlocks>& blocks, std::expected<void, JobError>& checked)
{
    if (!blocks)
        return std::nullopt;
    auto readers = block_readers(*blocks);
    if (readers < 2)
        return std::nullopt;
    auto runs = share_blocks(*blocks, readers);
    if (runs.size() < 2)
        return std::nullopt;
    auto listed = list_entries(unpacking, file);
    if (!listed) {
        checked = std::unexpected(listed.error());
        return std::nullopt;
    }
    if (listed->size() != blocks->entry_block.size())
        return std::nullopt;
    return runs;
}

// True when libarchive's entries and the header's say the same: as many, in the same order,
// folders without bytes, files of the sizes the header gives.
bool listing_agrees(const std::vector<ListedEntry>& entries, const SevenZipBlocks& blocks)
{
    if (entries.size() != blocks.entry_bytes.size())
        return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& bytes = blocks.entry_bytes[i];
        if (entries[i].folder ? bytes.size != 0 : entries[i].size != bytes.size)
            return false;
    }
    return true;
}

// The entries' folders and empty files, made in the archive's order as unpack_entry makes them
// (a second file of one name and a file below a file fail alike), so that the pieces only fill
// files that exist.
std::expected<void, JobError> make_entries(Unpacking& unpacking, const std::vector<ListedEntry>& entries)
{
    platform::MadeFolders made_folders;
    for (const auto& entry : entries) {
        if (unpacking.cancelled())
            return std::unexpected(JobError::cancelled());
        if (entry.folder) {
            if (auto made = unpacking.staging().create_folders(entry.target, made_folders); !made)
                return std::unexpected(entry_write_error(unpacking, made.error(), entry.target, entry.name, ArchiveKind::SevenZip));
        } else {
            auto file = unpacking.staging().create_file(entry.target, platform::ExistingFile::Refuse, made_folders);
            if (!file)
                return std::unexpected(entry_write_error(unpacking, file.error(), entry.target, entry.name, ArchiveKind::SevenZip));
            if (auto closed = file->close(); !closed)
                return std::unexpected(unpack_failed(closed.error().text(), closed.error().code));
        }
        if (entry.folder || entry.size == 0)
            unpacking.count_entry(std::nullopt, false);
    }
    return {};
}

struct PiecesPlan {
    std::vector<ListedEntry> entries;
    std::vector<Lzma2Piece> pieces;
};

// A 7z whose blocks are all single LZMA2 coders, at least one of them cut into pieces, is
// decoded piece by piece when it has fewer blocks than there may be readers. None when it is
// not, or libarchive's listing disagrees with the header; `checked` then holds the error of a
// refused entry. With a block for each reader, the readers are as fast and cheaper: each file is
// opened once, and written front to back.
std::optional<PiecesPlan> plan_pieces(const Unpacking& unpacking, const std::filesystem::path& file, const std::optional<SevenZipBlocks>& blocks,
    std::expected<void, JobError>& checked)
{
    if (!blocks || platform::cores_up_to(MAX_READERS) < 2 || blocks->block_sizes.size() >= block_readers(*blocks))
        return std::nullopt;
    auto pieces = find_lzma2_pieces(file, *blocks);
    if (!pieces || pieces->size() <= blocks->block_sizes.size())
        return std::nullopt;
    auto entries = list_entries(unpacking, file);
    if (!entries) {
        checked = std::unexpected(entries.error());
        return std::nullopt;
    }
    if (!listing_agrees(*entries, *blocks))
        return std::nullopt;
    return PiecesPlan { std::move(*entries), std::move(*pieces) };
}

std::expected<void, JobError> unpack_pieces(Unpacking& unpacking, const std::filesystem::path& file, const SevenZipBlocks& blocks, const PiecesPlan& plan)
{
    // A header that declares more than the budget fails before anything is decoded.
    std::uint64_t declared = 0;
    for (const auto& bytes : blocks.entry_bytes)
        declared = bytes.size > UINT64_MAX - declared ? UINT64_MAX : declared + bytes.size;
    if (declared > unpacking.budget().load())
        return std::unexpected(unpack_failed(BUDGET_EXCEEDED));
    TRY(make_entries(unpacking, plan.entries));
    unpacking.report_entries();
    std::vector<PieceEntry> entries;
    entries.reserve(plan.entries.size());
    for (const auto& entry : plan.entries)
        entries.push_back(PieceEntry { entry.target, entry.name });
    return unpack_lzma2_pieces(unpacking, file, blocks, entries, plan.pieces, static_cast<unsigned>(platform::cores_up_to(MAX_READERS)), READERS_MEMORY);
}

}  // namespace

std::expected<void, JobError> unpack_with_libarchive(Unpacking& unpacking, const JobContext& context, ArchiveKind kind)
{
    // Entry names (UTF-16 in 7z, UTF-8 in ZIP) reach us in the thread's character set.
    platform::Utf8ThreadLocale utf8_names;
    std::optional<std::uint64_t> total;
    if (kind == ArchiveKind::Zip) {
        auto empty = TRY(is_empty_zip(context.download_file));
        if (empty)
            return {};
        if (auto cut = zip_name_with_nul(context.download_file))
            return std::unexpected(unsafe_path(shown_with_nul(*cut)));
        // The end record's count is read directly; walking every local header for it would read
        // a block at each entry a second time.
        total = zip_declared_entry_count(context.download_file);
        if (!total) {
            total = TRY(count_entries(context.download_file));
        }
    }
    if (kind == ArchiveKind::SevenZip) {
        // Read on one core too: a damaged header is refused before libarchive sees it.
        auto header = read_seven_zip_blocks(context.download_file);
        if (!header && unpacking.header_checks())
            return std::unexpected(unpack_failed("it is damaged (" + header.error().text + ")", EILSEQ));
        const auto blocks = header ? std::move(*header) : std::nullopt;
        std::expected<void, JobError> checked;
        if (auto plan = plan_pieces(unpacking, context.download_file, blocks, checked))
            return unpack_pieces(unpacking, context.download_file, *blocks, *plan);
        if (!checked)
            return checked;
        if (auto runs = plan_readers(unpacking, context.download_file, blocks, checked))
            return unpack_runs(unpacking, context.download_file, *runs);
        if (!checked)
            return checked;
    }
    auto handle = TRY(open_archive(context.download_file, kind, BLOCK_SIZE));
    return unpack_entries(unpacking, handle.get(), kind, EntryRun {}, total);
}

}  // namespace skyloft::install::internal
