// RAR archives (4 and 5), read entry by entry through the UnRAR library. The library is asked
// to "test" each file while handing us its bytes through the callback, so it never creates a
// file itself: every file is made by the staging folder, never through a link.
//
// An archive that is not solid can be read by several readers at once, each skipping the
// entries of the others (a skip seeks past their data). They run in processes of their own, not
// as threads of one: UnRAR keeps state of all its handles in globals (its error handler, which
// every handle's reading and decoding sets), so two handles at work in one process would race.

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "common/text.h"
#include "install/internal/unpacking.h"

#include <unrar/dll.hpp>

namespace skyloft::install::internal {

namespace {

struct RarCloser {
    void operator()(void* handle) const { RARCloseArchive(handle); }
};
using RarHandle = std::unique_ptr<void, RarCloser>;

constexpr unsigned HOST_UNIX = 3;
constexpr unsigned UNIX_TYPE_MASK = 0xF000;
constexpr unsigned UNIX_REGULAR = 0x8000;
constexpr unsigned UNIX_FOLDER = 0x4000;
constexpr unsigned UNIX_LINK = 0xA000;

std::string library_text(int code)
{
    switch (code) {
    case ERAR_NO_MEMORY: return "not enough memory to unpack the RAR archive";
    case ERAR_BAD_DATA: return "the RAR archive is damaged (its data does not check out)";
    case ERAR_BAD_ARCHIVE: return "the file is not a valid RAR archive";
    case ERAR_UNKNOWN_FORMAT: return "the RAR archive uses an unknown format";
    case ERAR_EOPEN: return "the RAR archive could not be opened (or the next part of a multi-part archive is needed)";
    case ERAR_ECREATE: return "a file of the RAR archive could not be created";
    case ERAR_ECLOSE: return "the RAR archive could not be closed";
    case ERAR_EREAD: return "the RAR archive could not be read (it may be cut short)";
    case ERAR_EWRITE: return "a file of the RAR archive could not be written";
    case ERAR_SMALL_BUF: return "a RAR header is too large";
    case ERAR_MISSING_PASSWORD:
    case ERAR_BAD_PASSWORD: return "the RAR archive is encrypted, and password-protected archives are not supported";
    case ERAR_EREFERENCE: return "the RAR archive refers to a file it does not hold";
    default: return "the RAR archive could not be read (UnRAR error " + std::to_string(code) + ")";
    }
}

JobError library_error(int code)
{
    return unpack_failed(library_text(code), code);
}

// Bytes of the entry being extracted, with the error that stopped them (the library itself
// only learns "the callback refused").
struct CallbackState {
    Unpacking* unpacking = nullptr;
    BudgetedFile* file = nullptr;
    std::optional<JobError> error;
};

int CALLBACK on_library_message(UINT message, LPARAM user_data, LPARAM first, LPARAM second)
{
    auto* state = reinterpret_cast<CallbackState*>(user_data);
    switch (message) {
    case UCM_PROCESSDATA: {
        if (state->file == nullptr)
            return -1;
        // One entry can be gigabytes: a cancel must not wait for its end.
        if (state->unpacking->cancelled_inside(*state->file)) {
            state->error = JobError::cancelled();
            return -1;
        }
        auto written = state->file->write(std::span<const char>(reinterpret_cast<const char*>(first), static_cast<std::size_t>(second)));
        if (!written) {
            state->error = written.error();
            return -1;
        }
        return 1;
    }
    case UCM_NEEDPASSWORD:
    case UCM_NEEDPASSWORDW:
        state->error = unpack_failed("the RAR archive is encrypted, and password-protected archives are not supported");
        return -1;
    default:
        // Other parts of a multi-part archive are never opened: they would be other files
        // beside the download.
        return -1;
    }
}

std::string entry_name(const RARHeaderDataEx& header)
{
    std::string name;
    for (std::size_t i = 0; i < std::size(header.FileNameW) && header.FileNameW[i] != 0; ++i) {
        auto c = static_cast<char32_t>(header.FileNameW[i]);
        text::append_utf8(name, (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? U'\uFFFD' : c);
    }
    return name;
}

// Every redirection (symbolic link, junction, hard link, copy of another entry) is a link.
// Old RAR archives from Unix mark a symbolic link only in its mode bits.
bool is_link(const RARHeaderDataEx& header)
{
    return header.RedirType != 0 || (header.HostOS == HOST_UNIX && (header.FileAttr & UNIX_TYPE_MASK) == UNIX_LINK);
}

bool is_special(const RARHeaderDataEx& header)
{
    unsigned type = header.FileAttr & UNIX_TYPE_MASK;
    return header.HostOS == HOST_UNIX && type != 0 && type != UNIX_REGULAR && type != UNIX_FOLDER;
}

std::expected<void, JobError> skip_entry(void* handle)
{
    if (int rc = RARProcessFileW(handle, RAR_SKIP, nullptr, nullptr); rc != ERAR_SUCCESS)
        return std::unexpected(library_error(rc));
    return {};
}

// Where an entry goes, once it has passed the checks that need nothing but its header: the
// folder's or the file's path below staging, or none for a folder with an unsafe name (passed
// over: creating nothing for it is harmless, and its files are judged by their own names).
struct CheckedEntry {
    bool folder = false;
    std::optional<std::filesystem::path> target;
};

std::expected<CheckedEntry, JobError> check_entry(const RARHeaderDataEx& header, const std::string& name)
{
    if (is_link(header))
        return std::unexpected(unpack_failed("it holds a link (\"" + name + "\"), and links are not allowed in add-on archives"));
    if (header.Flags & RHDF_DIRECTORY) {
        auto target = safe_relative_path(name);
        if (target)
            TRY(check_depth(*target, name));
        return CheckedEntry { true, std::move(target) };
    }
    if (is_special(header))
        return std::unexpected(unpack_failed("it holds a special file (\"" + name + "\"), which an add-on cannot contain"));
    if (header.Flags & RHDF_ENCRYPTED)
        return std::unexpected(unpack_failed("it holds an encrypted entry (\"" + name + "\"), and password-protected archives are not supported"));
    auto target = safe_relative_path(name);
    if (!target)
        return std::unexpected(unsafe_path(name));
    TRY(check_depth(*target, name));
    return CheckedEntry { false, std::move(target) };
}

std::uint64_t declared_size(const RARHeaderDataEx& header)
{
    return (static_cast<std::uint64_t>(header.UnpSizeHigh) << 32) | header.UnpSize;
}

std::uint64_t packed_size(const RARHeaderDataEx& header)
{
    return (static_cast<std::uint64_t>(header.PackSizeHigh) << 32) | header.PackSize;
}

// A failure to make an entry's file or folder in staging: the archive's own contradiction (two
// entries wanting one place), or the disk's failure.
JobError entry_write_error(const Unpacking& unpacking, const platform::OsError& error, const std::filesystem::path& target,
    const std::string& name)
{
    if (auto contradicted = contradiction(unpacking.staging(), error, target, name))
        return *contradicted;
    return job_error_from_io(error);
}

std::expected<void, JobError> unpack_folder(Unpacking& unpacking, void* handle, const std::optional<std::filesystem::path>& target,
    const std::string& name, platform::MadeFolders& made_folders)
{
    if (target) {
        if (auto made = unpacking.staging().create_folders(*target, made_folders); !made)
            return std::unexpected(entry_write_error(unpacking, made.error(), *target, name));
    }
    return skip_entry(handle);
}

std::expected<void, JobError> unpack_file(Unpacking& unpacking, void* handle, CallbackState& state, const RARHeaderDataEx& header,
    const std::filesystem::path& target, const std::string& name, platform::MadeFolders& made_folders)
{
    if (declared_size(header) > unpacking.budget())
        return std::unexpected(unpack_failed(BUDGET_EXCEEDED));
    auto created = unpacking.staging().create_file(target, platform::ExistingFile::Refuse, made_folders);
    if (!created)
        return std::unexpected(entry_write_error(unpacking, created.error(), target, name));
    // The declared size is only a claim: the bytes are counted against the budget as they come.
    BudgetedFile file(std::move(*created), unpacking.budget());
    state.file = &file;
    int rc = RARProcessFileW(handle, RAR_TEST, nullptr, nullptr);
    state.file = nullptr;
    if (state.error)
        return std::unexpected(*std::exchange(state.error, std::nullopt));
    if (rc != ERAR_SUCCESS)
        return std::unexpected(library_error(rc));
    return file.finish();
}

std::expected<void, JobError> unpack_entry(Unpacking& unpacking, void* handle, CallbackState& state, const RARHeaderDataEx& header,
    platform::MadeFolders& made_folders)
{
    std::string name = entry_name(header);
    auto checked = TRY(check_entry(header, name));
    if (checked.folder)
        return unpack_folder(unpacking, handle, checked.target, name, made_folders);
    return unpack_file(unpacking, handle, state, header, *checked.target, name, made_folders);
}

std::expected<void, JobError> refused_by_header_check(const JobContext& context, HeaderChecks checks)
{
    if (auto refusal = checks == HeaderChecks::On ? rar5_header_refusal(context.download_file) : std::nullopt)
        return std::unexpected(unpack_failed("the RAR archive is damaged (" + *refusal + ")"));
    return {};
}

// The archive opened for extraction, with `state` receiving the library's messages.
std::expected<RarHandle, JobError> open_rar(const std::filesystem::path& file, CallbackState& state, unsigned& flags)
{
    std::string path = file.string();
    RAROpenArchiveDataEx open {};
    open.ArcName = path.data();
    open.OpenMode = RAR_OM_EXTRACT;
    open.Callback = on_library_message;
    open.UserData = reinterpret_cast<LPARAM>(&state);
    RarHandle handle(RAROpenArchiveEx(&open));
    if (!handle || open.OpenResult != ERAR_SUCCESS) {
        if (state.error)
            return std::unexpected(*state.error);
        return std::unexpected(library_error(open.OpenResult != ERAR_SUCCESS ? static_cast<int>(open.OpenResult) : ERAR_EOPEN));
    }
    flags = open.Flags;
    return handle;
}

// The next entry's header into `header`: true for an entry, false at the end of the archive.
std::expected<bool, JobError> next_header(void* handle, CallbackState& state, RARHeaderDataEx& header)
{
    std::memset(&header, 0, sizeof(RARHeaderDataEx));
    int rc = RARReadHeaderEx(handle, &header);
    if (rc == ERAR_END_ARCHIVE)
        return false;
    if (rc != ERAR_SUCCESS) {
        if (state.error)
            return std::unexpected(*std::exchange(state.error, std::nullopt));
        return std::unexpected(library_error(rc));
    }
    return true;
}

// A reader's work is its entries' packed bytes, and for each entry a little more for its header
// and its file, so that a share of many small files is not much longer than one of a few large ones.
constexpr std::uint64_t ENTRY_WORK = 16 * 1024;
// Below this much work for each reader a process of its own costs more than it saves.
constexpr std::uint64_t WORK_FOR_A_READER = 256 * 1024;
// What a reader maps besides its entries' dictionary: the library's buffers and threads, the heaps.
constexpr std::uint64_t READER_MEMORY = 128ull * 1024 * 1024;
constexpr unsigned ARCHIVE_UNUSUAL = ROADF_VOLUME | ROADF_SOLID | ROADF_ENCHEADERS | ROADF_LOCK | ROADF_SIGNED;
constexpr unsigned ENTRY_UNUSUAL = RHDF_SPLITBEFORE | RHDF_SPLITAFTER | RHDF_SOLID;

// What the planning learned of one entry.
struct PlannedEntry {
    std::uint64_t work = 0;
    std::uint64_t declared = 0;
};

// The places the entries take below staging, to find two entries wanting the same place before
// any reader writes: whichever reader makes its entry first, the archive fails as it would when
// read in order, in the archive's words.
class Places {
public:
    std::expected<void, JobError> take(const CheckedEntry& entry, const std::string& name)
    {
        if (!entry.target)
            return {};
        std::string place = entry.target->generic_string();
        TRY(parents_are_folders(*entry.target));
        if (entry.folder) {
            if (m_files.contains(place))
                return std::unexpected(file_and_folder(*entry.target));
            m_folders.insert(std::move(place));
            return {};
        }
        if (m_folders.contains(place))
            return std::unexpected(file_and_folder(*entry.target));
        if (m_files.contains(place))
            return std::unexpected(held_twice(name));
        m_files.insert(std::move(place));
        return {};
    }

private:
    std::expected<void, JobError> parents_are_folders(const std::filesystem::path& target)
    {
        std::filesystem::path parent;
        for (auto part = target.begin(); std::next(part) != target.end(); ++part) {
            parent /= *part;
            std::string place = parent.generic_string();
            if (m_files.contains(place))
                return std::unexpected(file_and_folder(parent));
            m_folders.insert(std::move(place));
        }
        return {};
    }

    std::unordered_set<std::string> m_files;
    std::unordered_set<std::string> m_folders;
};

// Runs of consecutive entries of about equal work, one for each reader; the last is open-ended.
// Each reader's budget is what its entries declare, and an equal part of what is left over.
std::vector<RarShare> share_entries(const std::vector<PlannedEntry>& entries, unsigned readers, std::uint64_t budget)
{
    long double total = 0;
    std::uint64_t declared = 0;
    for (const auto& entry : entries) {
        total += static_cast<long double>(entry.work);
        declared += entry.declared;
    }
    std::vector<RarShare> shares;
    RarShare current;
    long double done = 0;
    for (std::uint64_t i = 0; i < entries.size(); ++i) {
        done += static_cast<long double>(entries[i].work);
        current.budget += entries[i].declared;
        bool more_readers = shares.size() + 1 < readers;
        if (more_readers && i + 1 < entries.size() && done >= total * static_cast<long double>(shares.size() + 1) / readers) {
            current.end = i + 1;
            shares.push_back(current);
            current = RarShare { i + 1, UINT64_MAX, 0 };
        }
    }
    shares.push_back(current);
    std::uint64_t left = budget - declared;
    for (auto& share : shares)
        share.budget += left / shares.size();
    shares.front().budget += left % shares.size();
    return shares;
}

}  // namespace

std::expected<std::vector<RarShare>, JobError> plan_rar_shares(const JobContext& context, std::uint64_t budget, RarSharing sharing,
    HeaderChecks checks)
{
    const std::vector<RarShare> one_reader;
    TRY(refused_by_header_check(context, checks));
    CallbackState state;
    unsigned flags = 0;
    auto handle = open_rar(context.download_file, state, flags);
    // What the one reader meets first, it reports in its own words.
    if (!handle || (flags & ARCHIVE_UNUSUAL) != 0 || sharing.readers < 2)
        return one_reader;
    auto header = std::make_unique<RARHeaderDataEx>();
    std::vector<PlannedEntry> entries;
    Places places;
    std::uint64_t declared = 0;
    std::uint64_t work = 0;
    std::uint64_t dictionary = 0;
    for (;;) {
        auto more = next_header(handle->get(), state, *header);
        if (!more)
            return one_reader;
        if (!*more)
            break;
        if ((header->Flags & ENTRY_UNUSUAL) != 0)
            return one_reader;
        std::string name = entry_name(*header);
        auto checked = TRY(check_entry(*header, name));
        PlannedEntry entry { packed_size(*header) + ENTRY_WORK, checked.folder ? 0 : declared_size(*header) };
        if (entry.declared > budget - declared)
            return std::unexpected(unpack_failed(BUDGET_EXCEEDED));
        TRY(places.take(checked, name));
        declared += entry.declared;
        work = entry.work > UINT64_MAX - work ? UINT64_MAX : work + entry.work;
        dictionary = std::max<std::uint64_t>(dictionary, static_cast<std::uint64_t>(header->DictSize) * 1024);
        entries.push_back(entry);
        if (!skip_entry(handle->get()))
            return one_reader;
    }
    auto readers = static_cast<std::uint64_t>(sharing.readers);
    readers = std::min<std::uint64_t>({ readers, entries.size(), work / WORK_FOR_A_READER });
    while (readers > 1 && readers * (dictionary + READER_MEMORY) > sharing.memory)
        --readers;
    if (readers < 2)
        return one_reader;
    auto shares = share_entries(entries, static_cast<unsigned>(readers), budget);
    // A reader with nothing to write (a run of folders, the budget spent exactly) needs no process.
    if (std::ranges::any_of(shares, [](const RarShare& share) { return share.budget == 0; }))
        return one_reader;
    return shares;
}

std::expected<void, JobError> unpack_rar(Unpacking& unpacking, const JobContext& context, RarShare share)
{
    TRY(refused_by_header_check(context, unpacking.header_checks() ? HeaderChecks::On : HeaderChecks::Off));
    CallbackState state;
    state.unpacking = &unpacking;
    unsigned flags = 0;
    auto handle = TRY(open_rar(context.download_file, state, flags));
    // The header is large (several KiB of wide names); one per unpacking is enough.
    auto header = std::make_unique<RARHeaderDataEx>();
    platform::MadeFolders made_folders;
    for (std::uint64_t index = 0; index < share.end; ++index) {
        if (!TRY(next_header(handle.get(), state, *header)))
            return {};
        if (unpacking.cancelled())
            return std::unexpected(JobError::cancelled());
        // Another reader's entry: in an archive that is not solid, skipping seeks past its data.
        if (index < share.begin) {
            TRY(skip_entry(handle.get()));
            continue;
        }
        TRY(unpack_entry(unpacking, handle.get(), state, *header, made_folders));
        unpacking.count_entry(std::nullopt, false);
    }
    return {};
}

}  // namespace skyloft::install::internal
