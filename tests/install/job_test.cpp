/*
 * Table-driven tests for the install job's small pure helpers: the text each JobError kind shows,
 * how OS and std error codes become write failures, how an id is sanitized into a work-folder
 * name, how install ids are spelled, the JSON wire form of a progress record, and which folder
 * names are refused. Each case table is walked with SCOPED_TRACE so a failing row names itself.
 */
#include <gtest/gtest.h>

#include "layout/folders.h"
#include "install/job.h"
#include "install/progress.h"

namespace skyloft::install {
namespace {

TEST(JobError, EachVariantShowsItsMessage)
{
    struct Case {
        JobError error;
        const char* message;
    };
    const Case cases[] = {
        { JobError::cancelled(), "cancelled" },
        { JobError::download_failed("the server closed the connection"), "Download failed: the server closed the connection." },
        { JobError::checksum_mismatch(), "The downloaded file is damaged (checksum does not match)." },
        // The received size comes first, the announced one second.
        { JobError::size_mismatch(1000, 990), "The downloaded file is incomplete or was changed on the server (990 of 1000 bytes)." },
        { JobError::unpack_failed("it is not a ZIP, 7z or RAR file"), "The archive could not be unpacked: it is not a ZIP, 7z or RAR file." },
        { JobError::write_failed("Permission denied (os error 13)"), "Could not write to the Community folder: Permission denied (os error 13)." },
    };
    for (const auto& c : cases) {
        // Tagging each check with the expected text makes a failure point at its row in the table.
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.message(), c.message);
    }
}

TEST(JobError, FileSystemErrorsBecomeWriteFailedWithTheSystemText)
{
    // A raw OS code keeps its number in native_code and gets the system's wording plus "(os error
    // 2)" after the write-failed prefix.
    JobError from_os = job_error_from_io(platform::OsError { 2 });
    EXPECT_EQ(from_os.kind, JobErrorKind::WriteFailed);
    EXPECT_EQ(from_os.message(), "Could not write to the Community folder: No such file or directory (os error 2).");
    EXPECT_EQ(from_os.native_code, 2);

    // A std::error_code takes the same route; permission_denied is expected to read as os error
    // 13.
    JobError from_std = job_error_from_io(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(from_std.message(), "Could not write to the Community folder: Permission denied (os error 13).");
}

TEST(SanitizeFolderName, KeepsAsciiLettersDigitsAndHyphensOnly)
{
    struct Case {
        const char* text;
        const char* sanitized;
        const char* work_name;
    };
    // work_name matches the sanitized text except on empty input, where it falls back to "addon".
    const Case cases[] = {
        { "123:0", "123_0", "123_0" },
        { "store:77", "store_77", "store_77" },
        { "a-b_c.d", "a-b_c_d", "a-b_c_d" },
        // One '_' per character, whatever its UTF-8 length.
        { "caf\xC3\xA9", "caf_", "caf_" },
        { "\xF0\x9F\x9B\xAB!", "__", "__" },
        // A stray byte that is no UTF-8 counts as one character.
        { "a\xFFz", "a_z", "a_z" },
        { "", "", "addon" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sanitize_folder_name(c.text), c.sanitized);
        EXPECT_EQ(work_name(c.text), c.work_name);
    }
}

TEST(InstallId, StorePurchasesAndSiteItems)
{
    EXPECT_EQ(install_id(123, 0, Store::No), "123:0");
    EXPECT_EQ(install_id(123, 45, Store::No), "123:45");
    EXPECT_EQ(install_id(77, 9, Store::Yes), "store:77");
    // The largest 64-bit value must print in full, with no wrap or sign.
    EXPECT_EQ(install_id(18446744073709551615ULL, 1, Store::No), "18446744073709551615:1");
}

TEST(InstallProgress, WireFormHasEveryMemberInOrder)
{
    // Every member is emitted in a fixed order; a missing total still appears, as null, as the
    // second case shows.
    EXPECT_EQ(json::to_compact(to_value(InstallProgress { "5:0", PHASE_DOWNLOADING, 100, 2000, 2 })),
        R"({"id":"5:0","phase":"downloading","done":100,"total":2000,"attempt":2})");
    EXPECT_EQ(json::to_compact(to_value(InstallProgress { "store:7", PHASE_INSTALLING, 0, std::nullopt, 1 })),
        R"({"id":"store:7","phase":"installing","done":0,"total":null,"attempt":1})");
}

TEST(ValidFolderName, RefusesWhatCannotBeAFolderName)
{
    struct Case {
        std::string name;
        bool valid;
    };
    // Only characters are judged: dots-only names other than "." and "..", trailing dots or
    // blanks, and "CON" pass. The NUL case is built with an explicit length so the embedded zero
    // byte is kept.
    const Case cases[] = {
        { "", false }, { ".", false }, { "..", false }, { "a|b", false }, { "a:b", false }, { "a\tb", false },
        { "a/b", false }, { "a\\b", false }, { "a\"b", false }, { "a*b", false }, { "a<b", false }, { "a>b", false },
        { "a?b", false }, { std::string("a\0b", 3), false }, { "a\x7F", false }, { "a\xC2\x85", false },  // U+0085
        { "...", true }, { "name.", true }, { "with blanks ", true }, { "CON", true }, { "caf\xC3\xA9", true },
        { "brightwing-aircraft-k12", true }, { "a\xC2\xA0z", true },  // U+00A0 is no control character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layout::valid_folder_name(c.name), c.valid);
    }
}

}  // namespace
}  // namespace skyloft::install
