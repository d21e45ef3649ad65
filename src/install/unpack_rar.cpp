// RAR archives (4 and 5), read entry by entry through the UnRAR library. The library is asked
// to "test" each file while handing us its bytes through the callback, so it never creates a
// file itself: every file is made by the staging folder, never through a link.

#include <cstring>
#include <memory>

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
    const Unpacking* unpacking = nullptr;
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

std::expected<void, JobError> unpack_folder(Unpacking& unpacking, void* handle, const std::string& name)
{
    // A folder with an unsafe name is passed over: creating nothing for it is harmless, and
    // its files are judged by their own names.
    if (auto target = safe_relative_path(name)) {
        if (auto shallow = check_depth(*target, name); !shallow)
            return shallow;
        if (auto made = unpacking.staging().create_folders(*target); !made)
            return std::unexpected(job_error_from_io(made.error()));
    }
    return skip_entry(handle);
}

std::expected<void, JobError> unpack_file(Unpacking& unpacking, void* handle, CallbackState& state, const RARHeaderDataEx& header, const std::string& name)
{
    auto target = safe_relative_path(name);
    if (!target)
        return std::unexpected(unsafe_path(name));
    if (auto shallow = check_depth(*target, name); !shallow)
        return shallow;
    std::uint64_t declared = (static_cast<std::uint64_t>(header.UnpSizeHigh) << 32) | header.UnpSize;
    if (declared > unpacking.budget())
        return std::unexpected(unpack_failed(BUDGET_EXCEEDED));
    auto created = unpacking.staging().create_file(*target, platform::ExistingFile::Refuse);
    if (!created) {
        if (created.error().code == EEXIST)
            return std::unexpected(unpack_failed("it holds the file \"" + display_name(name) + "\" more than once"));
        return std::unexpected(job_error_from_io(created.error()));
    }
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

std::expected<void, JobError> unpack_entry(Unpacking& unpacking, void* handle, CallbackState& state, const RARHeaderDataEx& header)
{
    std::string name = entry_name(header);
    if (is_link(header))
        return std::unexpected(unpack_failed("it holds a link (\"" + name + "\"), and links are not allowed in add-on archives"));
    if (header.Flags & RHDF_DIRECTORY)
        return unpack_folder(unpacking, handle, name);
    if (is_special(header))
        return std::unexpected(unpack_failed("it holds a special file (\"" + name + "\"), which an add-on cannot contain"));
    if (header.Flags & RHDF_ENCRYPTED)
        return std::unexpected(unpack_failed("it holds an encrypted entry (\"" + name + "\"), and password-protected archives are not supported"));
    return unpack_file(unpacking, handle, state, header, name);
}

}  // namespace

std::expected<void, JobError> unpack_rar(Unpacking& unpacking, const JobContext& context)
{
    if (auto refusal = unpacking.header_checks() ? rar5_header_refusal(context.download_file) : std::nullopt)
        return std::unexpected(unpack_failed("the RAR archive is damaged (" + *refusal + ")"));
    CallbackState state;
    state.unpacking = &unpacking;
    std::string path = context.download_file.string();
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
    // The header is large (several KiB of wide names); one per unpacking is enough.
    auto header = std::make_unique<RARHeaderDataEx>();
    for (;;) {
        std::memset(header.get(), 0, sizeof(RARHeaderDataEx));
        int rc = RARReadHeaderEx(handle.get(), header.get());
        if (rc == ERAR_END_ARCHIVE)
            return {};
        if (rc != ERAR_SUCCESS) {
            if (state.error)
                return std::unexpected(*std::exchange(state.error, std::nullopt));
            return std::unexpected(library_error(rc));
        }
        if (unpacking.cancelled())
            return std::unexpected(JobError::cancelled());
        if (auto done = unpack_entry(unpacking, handle.get(), state, *header); !done)
            return done;
        unpacking.count_entry(std::nullopt, false);
    }
}

}  // namespace skyloft::install::internal
