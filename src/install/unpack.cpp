#include "install/unpack.h"

#include <array>
#include <system_error>

#include "install/internal/unpacker.h"
#include "install/internal/work_entry.h"
#include "common/dev_overrides.h"
#include "log/log.h"
#include "platform/files.h"

namespace skyloft::install {

namespace {

namespace fs = std::filesystem;

std::expected<void, JobError> recreate_staging(const fs::path& staging)
{
    // At any depth, and making read-only folders writable first (platform/files.h); never
    // through a link put in the staging folder's place since the job began.
    if (auto made = internal::recreate_work_entry_folder(staging); !made)
        return std::unexpected(job_error_from(made.error()));
    return {};
}

std::expected<std::optional<ArchiveKind>, JobError> read_kind(const fs::path& download_file)
{
    auto content = std::array<unsigned char, 8> {};
    std::FILE* file = std::fopen(download_file.c_str(), "rb");
    if (file == nullptr)
        return std::unexpected(job_error_from_io(platform::OsError { errno }));
    std::size_t count = std::fread(content.data(), 1, content.size(), file);
    int error = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (error != 0)
        return std::unexpected(job_error_from_io(platform::OsError { error }));
    return archive_kind(std::span<const unsigned char>(content.data(), count));
}

// Test builds only: SKYLOFT_UNPACK_UNCHECKED=zip, 7z or rar unpacks every download as that
// kind, whatever its first bytes, and without the header checks, to show that the unpacker
// process alone contains a hostile archive.
std::optional<ArchiveKind> unchecked_kind()
{
    auto value = development_override("SKYLOFT_UNPACK_UNCHECKED");
    if (!value)
        return std::nullopt;
    auto kind = internal::archive_kind_named(*value);
    if (kind)
        write_log(LogLevel::Warn, "development override: SKYLOFT_UNPACK_UNCHECKED is " + *value);
    return kind;
}

}  // namespace

std::expected<void, JobError> unpack_archive(const JobContext& context, ArchiveKind kind, std::uint64_t budget)
{
    auto staging = platform::StagingFolder::open(context.staging);
    if (!staging)
        return std::unexpected(job_error_from_io(staging.error()));
    TRY(internal::unpack_into(context, std::move(*staging), kind, budget, {}));
    return {};
}

namespace internal {

std::expected<std::uint64_t, JobError> unpack_into(const JobContext& context, platform::StagingFolder staging, ArchiveKind kind,
    std::uint64_t budget, UnpackOptions options)
{
    Unpacking unpacking(context, std::move(staging), budget, options);
    auto unpacked = kind == ArchiveKind::Rar ? unpack_rar(unpacking, context, options.rar_share) : unpack_with_libarchive(unpacking, context, kind);
    unpacking.report_entries();
    TRY(unpacked);
    return budget - unpacking.budget().load();
}

}  // namespace internal

std::expected<std::vector<DetectedPackage>, JobError> unpack_and_detect(const JobContext& context)
{
    // The download is read by its path: its folder is looked at again first.
    if (auto checked = internal::check_work_entry(context.download_file); !checked)
        return std::unexpected(job_error_from(checked.error()));
    TRY(recreate_staging(context.staging));

    std::error_code ec;
    std::uint64_t download_size = fs::file_size(context.download_file, ec);
    if (ec)
        return std::unexpected(job_error_from_io(ec));

    auto kind = TRY(read_kind(context.download_file));
    auto checks = internal::HeaderChecks::On;
    if (auto unchecked = unchecked_kind()) {
        kind = *unchecked;
        checks = internal::HeaderChecks::Off;
    }
    if (!kind)
        return std::unexpected(internal::unpack_failed("it is not a ZIP, 7z or RAR file"));

    TRY(internal::unpack_in_child(context, *kind, size_budget(download_size), checks));
    return detect_packages(context.job, context.staging);
}

}  // namespace skyloft::install
