// The unpacker process: what it is handed and how it is confined, its messages, and how its
// death, a cancel or a fault of the archive libraries ends the job.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <sys/xattr.h>
#include <unistd.h>

#include "archive_fixtures.h"
#include "common/dev_overrides.h"
#include "install/install_task.h"
#include "install/job_scene.h"
#include "install/internal/unpacker.h"
#include "install/internal/unpacker_protocol.h"
#include "install/unpack.h"
#include "platform/confinement.h"
#include "site/site_fixture.h"
#include "support/fake_file_system.h"
#include "support/packages.h"
#include "support/process_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "install/test_names.h"

namespace skyloft::install {
namespace {

using namespace skyloft::install::test_names;

// A RAR 5 archive that crashes UnRAR 6.21 in RAROpenArchiveEx (a null read), behind ten bytes
// that keep the format check from seeing its signature.
constexpr const char* CRASHING_RAR_BASE64
    = "/////////////1JhciEaBwEA8+GC6wsBBQcABgIBgICAAMu5+esvAgMLjwCyjwCkhwLokJ2SgAABEVBrZy9tYW5pZmVzdC5qc29uCgMTrj0fa6adljlB"
      "eyJ0aXRsZSI6IlBrZyJ9rHnswSsCAwuFAASFAKSDAoamEDaAAAEuLmtnL3NUZkyAAAH////////////////////////////////////////////////"
      "/////////////////rP//UmFyIRoHAQDITjEwX19jeHhhYml2MTE3X19jbGFzc190eXBlX2lumpRFZW50IjpbeyKmnZb+k/0JATY=";
constexpr std::size_t CRASHING_RAR_PREFIX = 10;

std::string from_base64(std::string_view text)
{
    static const std::string LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        auto at = LETTERS.find(c);
        if (at == std::string::npos)
            break;
        value = (value << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

// The children of this process that run the unpacker program.
std::vector<int> unpacker_children()
{
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = read_text(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != ::getpid())
            continue;
        if (stat.find("(skyloft-unpack)") != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

// The value of one line of /proc/PID/limits ("Max address space" ...): its soft limit.
std::string soft_limit(const std::string& limits, const std::string& name)
{
    auto at = limits.find(name);
    if (at == std::string::npos)
        return "";
    std::istringstream line(limits.substr(at + name.size(), limits.find('\n', at) - at - name.size()));
    std::string soft;
    line >> soft;
    return soft;
}

bool process_is_gone(int pid)
{
    // Reaped: no entry, or (the id given to someone else) not our child any more.
    std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
    return stat.empty() || stat.find("(skyloft-unpack)") == std::string::npos;
}

// `count` small files in one package; unpacked one message each (SKYLOFT_UNPACK_EVERY_ENTRY),
// more than the pipe and one read of it hold, so the unpacker is still at work when its first
// record arrives.
std::vector<RawEntry> many_entries(int count)
{
    std::vector<RawEntry> entries { { "A/manifest.json", R"({"title":"new A"})" }, { "A/layout.json", R"({"content":[]})" } };
    for (int i = 0; i < count; ++i)
        entries.push_back({ "A/f/" + std::to_string(i) + ".txt", std::to_string(i) });
    return entries;
}
constexpr int MANY = 12'000;

// An install from the stand-in site of an archive of many entries, replacing the installed "A".
class UnpackerProcess : public testing::AddonSiteTest {
public:
    void SetUp() override
    {
        AddonSiteTest::SetUp();
        ASSERT_TRUE(development_overrides_built_in()) << "these tests need a build with the development overrides";
        ::setenv("SKYLOFT_UNPACK_EVERY_ENTRY", "1", 1);
        write_raw_zip(archive, many_entries(MANY));
        serve_archive("1.3", "zip");
        replace_old_a();
        before = snapshot_tree(community);
    }

    void TearDown() override
    {
        ::unsetenv("SKYLOFT_UNPACK_EVERY_ENTRY");
        AddonSiteTest::TearDown();
    }

    std::expected<site::InstallResult, site::CommandError> install()
    {
        return install_from_site_task(context, job, cancel, progress, clock);
    }

    // At the first "extracting" record: the unpacker, which cannot have finished yet.
    int unpacker_at_first_record()
    {
        auto children = unpacker_children();
        EXPECT_EQ(children.size(), 1u);
        return children.empty() ? -1 : children.front();
    }

    // The job failed, left the Community folder as it was and nothing of its own in the work
    // folder, and its unpacker is gone.
    void expect_nothing_changed()
    {
        EXPECT_EQ(snapshot_tree(community), before);
        for (const char* left : { "downloads/5_0.download", "staging/5_0", "backup/5_0" })
            EXPECT_FALSE(fs::exists(work / left)) << left;
        EXPECT_TRUE(unpacker_children().empty());
    }

    FakeClock clock;
    std::atomic<bool> cancel { false };
    std::function<void(const InstallProgress&)> on_extracting;
    bool seen_extracting = false;
    ProgressFn progress = [this](const InstallProgress& record) {
        if (record.phase == PHASE_EXTRACTING && !seen_extracting) {
            seen_extracting = true;
            if (on_extracting)
                on_extracting(record);
        }
    };
    std::vector<std::string> before;
};

TEST_F(UnpackerProcess, RunsConfinedWithOnlyWhatItIsHanded)
{
    fs::path staging = root / "sim/.skyl-manager/staging/5_0";
    fs::path download = root / "sim/.skyl-manager/downloads/5_0.download";
    on_extracting = [&](const InstallProgress&) {
        int pid = unpacker_at_first_record();
        ASSERT_GT(pid, 0);
        fs::path proc = fs::path("/proc") / std::to_string(pid);
        std::string limits = read_text(proc / "limits");
        SCOPED_TRACE(limits);
        std::string address_space = soft_limit(limits, "Max address space");
        EXPECT_NE(address_space, "unlimited");
        EXPECT_NE(address_space, "");
        EXPECT_EQ(soft_limit(limits, "Max core file size"), "0");
        EXPECT_EQ(soft_limit(limits, "Max open files"), std::to_string(internal::UNPACKER_OPEN_FILES));
        EXPECT_NE(soft_limit(limits, "Max cpu time"), "unlimited");
        EXPECT_EQ(soft_limit(limits, "Max file size"), std::to_string(size_budget(fs::file_size(download)) + 1));
        EXPECT_EQ(read_text(proc / "environ"), "");
        EXPECT_NE(read_text(proc / "status").find("Seccomp:\t2"), std::string::npos) << read_text(proc / "status");
        // Its descriptors: /dev/null, the download, the pipe, and what it opened below staging.
        for (const auto& fd : fs::directory_iterator(proc / "fd")) {
            std::error_code ec;
            std::string target = fs::read_symlink(fd.path(), ec).string();
            if (ec)
                continue;  // closed while listing
            SCOPED_TRACE(fd.path().filename().string() + " -> " + target);
            EXPECT_TRUE(target == "/dev/null" || target == download.string() || target.starts_with(staging.string())
                || target.starts_with("pipe:"));
        }
    };
    auto result = install();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(seen_extracting);
    EXPECT_EQ(read_text(community / "A/f/11999.txt"), "11999");
}

TEST_F(UnpackerProcess, CancelEndsTheUnpacker)
{
    int pid = -1;
    on_extracting = [&](const InstallProgress&) {
        pid = unpacker_at_first_record();
        cancel = true;
    };
    auto result = install();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, "cancelled");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_is_gone(pid));
    expect_nothing_changed();
}

// Ended from outside while it works (by the out-of-memory killer, by a user): the job fails
// saying unpacking was stopped, without blaming the archive, and leaves nothing behind.
TEST_F(UnpackerProcess, UnpackerEndedFromOutsideFailsTheJobAndLeavesNothing)
{
    struct Case {
        int signal;
        const char* message;
    };
    const Case cases[] = {
        { SIGKILL, "The archive could not be unpacked: unpacking was stopped (the unpacker was killed)." },
        { SIGTERM, "The archive could not be unpacked: unpacking was stopped (the unpacker was terminated)." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        seen_extracting = false;
        on_extracting = [&](const InstallProgress&) {
            int pid = unpacker_at_first_record();
            ASSERT_GT(pid, 0);
            ::kill(pid, c.signal);
        };
        auto result = install();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, "other");
        EXPECT_EQ(result.error().message, c.message);
        expect_nothing_changed();
    }

    // The next install of the same add-on runs as if nothing had happened.
    on_extracting = nullptr;
    auto again = install();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(read_text(community / "A/f/0.txt"), "0");
}

// Unpacking in the unpacker process, without the job around it.
class UnpackerTest : public ::testing::Test, protected testing::JobScene {
protected:
    UnpackerTest()
        : JobScene("5_0")
    {
        // The archive is written where the download step would have left it.
        fs::create_directories(download.parent_path());
        fs::create_directories(staging);
    }

    JobContext context() { return JobScene::context(clock); }
};

// The archive above crashes UnRAR whether or not the header checks run before it, and whether
// or not the signature is at the start: each time the job fails, and this process goes on.
TEST_F(UnpackerTest, ArchiveThatCrashesUnrarFailsOnlyItsJob)
{
    const std::string prefixed = from_base64(CRASHING_RAR_BASE64);
    ASSERT_EQ(prefixed.substr(CRASHING_RAR_PREFIX, 4), "Rar!");
    for (bool with_prefix : { true, false }) {
        for (auto checks : { internal::HeaderChecks::On, internal::HeaderChecks::Off }) {
            SCOPED_TRACE(std::string(with_prefix ? "with" : "without") + " the bytes in front, header checks "
                + (checks == internal::HeaderChecks::On ? "on" : "off"));
            write_text(download, with_prefix ? prefixed : prefixed.substr(CRASHING_RAR_PREFIX));
            fs::remove_all(staging);
            fs::create_directories(staging);
            auto unpacked = internal::unpack_in_child(context(), ArchiveKind::Rar, size_budget(0), checks);
            ASSERT_FALSE(unpacked);
            EXPECT_EQ(unpacked.error().kind, JobErrorKind::UnpackFailed) << unpacked.error().message();
            EXPECT_TRUE(fs::is_empty(staging) || !fs::exists(staging / "Pkg/manifest.json"));
        }
    }
}

// Once confined, the unpacker opens nothing by path outside its staging folder: what a fault of
// the archive libraries could try there with the plain system calls (none of the unpacker's own
// checks in the way) the kernel refuses, although this process may do each of it; inside staging,
// and on the archive it was handed, the same calls work and the archive unpacks. Each refusal
// needs a version of Landlock: run as on a kernel of each version the unpacker tells apart (as far
// as this kernel goes: the output says which ran), what that version cannot refuse is left to the
// unpacker's own checks, as on such a kernel: the attempt works and the archive unpacks. Sockets
// the system-call filter refuses at every version.
TEST_F(UnpackerTest, KernelKeepsTheConfinedUnpackerToItsStagingFolder)
{
    const fs::path user_file = root / "home/.bashrc";
    const fs::path beside_archive = download.parent_path() / "planted";
    const fs::path escaped = staging.parent_path() / "escaped";
    const std::string own_id = std::to_string(::getpid());
    constexpr int FILTER = 0;   // refused by the system-call filter, Landlock or not
    constexpr int NEVER = 99;   // refused at no version
    struct Case {
        std::string attempt;
        int refused_from;  // the first Landlock version that refuses it
        int refused;       // the errno of the refusal
    };
    const Case cases[] = {
        { "read:" + user_file.string(), 1, EACCES },
        { "write:" + user_file.string(), 1, EACCES },
        { "write:" + beside_archive.string(), 1, EACCES },
        { "write:" + staging.string() + "/../escaped", 1, EACCES },
        { "read:/etc/passwd", 1, EACCES },
        { "truncate:" + user_file.string(), 3, EACCES },
        { "signal:" + own_id, 6, EPERM },
        { "connect:9", FILTER, EPERM },
        { "read:" + (staging / "inside").string(), NEVER, 0 },
        { "write:" + (staging / "inside").string(), NEVER, 0 },
        { "truncate:" + (staging / "inside").string(), NEVER, 0 },
        { "read:" + download.string(), NEVER, 0 },
    };
    write_raw_zip(download, { { "A/manifest.json", "{}" } });
    const int kernel = platform::landlock_version();
    std::cout << "[ landlock ] this kernel offers Landlock version " << kernel << std::endl;
    // None; without truncation (1, 2); without sockets and scopes (3); without scopes (4, 5); all.
    for (int asked = 0; asked <= platform::NEWEST_LANDLOCK; ++asked) {
        const int version = std::min(kernel, asked);
        std::cout << "[ landlock ] as on a kernel of Landlock version " << asked << ": run with version " << version << std::endl;
        SCOPED_TRACE("Landlock version " + std::to_string(version));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.attempt);
            write_text(user_file, "export PATH");
            fs::remove(beside_archive);
            fs::remove(escaped);
            fs::remove_all(staging);
            fs::create_directories(staging);
            write_text(staging / "inside", "unpacked before");
            skyloft::testing::ScopedEnv env;
            env.set("SKYLOFT_UNPACK_TRY", c.attempt);
            env.set("SKYLOFT_UNPACK_LANDLOCK", std::to_string(asked));
            auto unpacked = internal::unpack_in_child(context(), ArchiveKind::Zip, size_budget(0));
            if (version < c.refused_from) {
                EXPECT_TRUE(unpacked) << unpacked.error().message();
                EXPECT_TRUE(fs::exists(staging / "A/manifest.json"));
                continue;
            }
            ASSERT_FALSE(unpacked);
            EXPECT_EQ(unpacked.error().kind, JobErrorKind::UnpackFailed);
            EXPECT_EQ(unpacked.error().native_code, c.refused) << unpacked.error().message();
            EXPECT_FALSE(fs::exists(staging / "A/manifest.json"));
            // Nothing outside staging was made or changed.
            EXPECT_EQ(read_text(user_file), "export PATH");
            EXPECT_FALSE(fs::exists(beside_archive));
            EXPECT_FALSE(fs::exists(escaped));
        }
    }
    // This process could have done it all.
    EXPECT_EQ(::access(user_file.c_str(), R_OK | W_OK), 0);
    EXPECT_EQ(::access(download.parent_path().c_str(), W_OK), 0);
    EXPECT_EQ(::access("/etc/passwd", R_OK), 0);
    EXPECT_EQ(::kill(::getpid(), 0), 0);
}

// Landlock has no right for a file's mode, owner, times or extended attributes: every helper's
// system-call filter refuses each path form of them, wherever the file lies, while the
// descriptor forms still work on a file below staging.
TEST_F(UnpackerTest, HelpersChangeNoFilesModeOwnerTimesOrAttributesByPath)
{
    const fs::path user_file = root / "home/.ssh/id_rsa";
    write_text(user_file, "secret");
    const auto user_mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(user_file, user_mode);
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(user_file, old_time);
    ASSERT_EQ(::setxattr(user_file.c_str(), "user.skyloft-try", "kept", 4, 0), 0) << "the test folder needs user attributes";
    const fs::path inside = staging / "inside";
    const char* by_path[] = { "chmod", "fchmodat", "fchmodat2", "chown", "lchown", "fchownat", "utime", "utimes", "futimesat",
        "utimensat", "setxattr", "lsetxattr", "setxattrat", "removexattr", "lremovexattr", "removexattrat" };
    const char* by_descriptor[] = { "fchmod", "fchown", "futimens", "fsetxattr" };
    struct Helper {
        const char* label;
        ArchiveKind kind;
        unsigned rar_readers;  // more than 1: the RAR planner
    };
    const Helper helpers[] = {
        { "ZIP", ArchiveKind::Zip, 1 },
        { "7z", ArchiveKind::SevenZip, 1 },
        { "RAR planner", ArchiveKind::Rar, 2 },
        { "RAR reader", ArchiveKind::Rar, 1 },
    };
    auto attempt = [&](const Helper& helper, const std::string& form, const fs::path& file) {
        fs::remove_all(staging);
        fs::create_directories(staging);
        write_text(inside, "unpacked before");
        skyloft::testing::ScopedEnv env;
        env.set("SKYLOFT_UNPACK_TRY", "attributes:" + form + ":" + file.string());
        return internal::unpack_in_children(context(), helper.kind, size_budget(0), internal::HeaderChecks::On, helper.rar_readers);
    };
    const fs::path source = root / "source";
    make_tree(source, { { "A/manifest.json", "{}" } });
    for (const Helper& helper : helpers) {
        SCOPED_TRACE(helper.label);
        fs::remove(download);
        if (helper.kind == ArchiveKind::Zip)
            write_raw_zip(download, { { "A/manifest.json", "{}" } });
        else if (helper.kind == ArchiveKind::SevenZip)
            testing::write_raw_7z(download, { { "A/manifest.json", "{}" } });
        else
            pack(source, "rar a -idq -r -ma5", download, "*");
        for (const char* form : by_path) {
            // Beneath staging too, where the helper's own files lie, for a form of each call.
            std::vector<fs::path> files { user_file };
            if (std::string_view(form).starts_with("chmod") || std::string_view(form).starts_with("utimensat"))
                files.push_back(inside);
            for (const fs::path& file : files) {
                SCOPED_TRACE(std::string(form) + " " + file.string());
                auto tried = attempt(helper, form, file);
                ASSERT_FALSE(tried);
                EXPECT_EQ(tried.error().kind, JobErrorKind::UnpackFailed);
                EXPECT_EQ(tried.error().native_code, EPERM) << tried.error().message();
                EXPECT_FALSE(fs::exists(staging / "A/manifest.json"));
            }
        }
        for (const char* form : by_descriptor) {
            SCOPED_TRACE(form);
            auto tried = attempt(helper, form, inside);
            EXPECT_TRUE(tried) << tried.error().message();
            EXPECT_TRUE(fs::exists(staging / "A/manifest.json"));
        }
    }
    // The file is as it was, and this process could have changed all of it.
    EXPECT_EQ(fs::status(user_file).permissions(), user_mode);
    EXPECT_EQ(fs::last_write_time(user_file), old_time);
    char value[8] = {};
    EXPECT_EQ(::getxattr(user_file.c_str(), "user.skyloft-try", value, sizeof value), 4);
    EXPECT_EQ(std::string(value), "kept");
    EXPECT_EQ(::chmod(user_file.c_str(), 0600), 0);
    EXPECT_EQ(::chown(user_file.c_str(), ::getuid(), ::getgid()), 0);
    EXPECT_EQ(::utimes(user_file.c_str(), nullptr), 0);
    EXPECT_EQ(::removexattr(user_file.c_str(), "user.skyloft-try"), 0);
}

// On a kernel without Landlock the unpacker still unpacks, and the program logs that once a run,
// not once an archive.
TEST_F(UnpackerTest, MissingLandlockIsLoggedOnce)
{
    (void)skyloft::testing::process_log_folder();
    const std::string line = "WARN  unpacker: this system has no Landlock; the unpacker keeps to the staging folder by its own checks only";
    write_raw_zip(download, { { "A/manifest.json", "{}" } });
    skyloft::testing::ScopedEnv env;
    env.set("SKYLOFT_UNPACK_LANDLOCK", "0");
    for (int run = 0; run < 2; ++run) {
        fs::remove_all(staging);
        fs::create_directories(staging);
        auto unpacked = internal::unpack_in_child(context(), ArchiveKind::Zip, size_budget(0));
        ASSERT_TRUE(unpacked) << unpacked.error().message();
        EXPECT_TRUE(fs::exists(staging / "A/manifest.json"));
    }
    std::string log = skyloft::testing::process_log_text();
    auto first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

// Every fault the fuzzers found inside UnRAR or libarchive, replayed through the unpacker: a
// clean failure of the job each time.
TEST_F(UnpackerTest, ContainedFaultsFailCleanly)
{
    const std::pair<const char*, ArchiveKind> targets[] = {
        { "unpack_zip", ArchiveKind::Zip },
        { "unpack_7z", ArchiveKind::SevenZip },
        { "unpack_rar", ArchiveKind::Rar },
    };
    std::size_t replayed = 0;
    for (const auto& [target, kind] : targets) {
        fs::path folder = fs::path(CONTAINED_FAULTS_DIR) / target;
        if (!fs::exists(folder))
            continue;
        for (const auto& input : fs::directory_iterator(folder)) {
            if (input.path().extension() == ".txt")
                continue;
            SCOPED_TRACE(input.path().string());
            fs::copy_file(input.path(), download, fs::copy_options::overwrite_existing);
            fs::remove_all(staging);
            fs::create_directories(staging);
            auto unpacked = internal::unpack_in_child(context(), kind, size_budget(0));
            ASSERT_FALSE(unpacked);
            EXPECT_EQ(unpacked.error().kind, JobErrorKind::UnpackFailed) << unpacked.error().message();
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u) << "no contained faults in " << CONTAINED_FAULTS_DIR;
}

// What the parent accepts from the pipe: whole frames of the known kinds, nothing else.
TEST(UnpackerMessages, OnlyWholeFramesOfTheProtocolAreAccepted)
{
    internal::MessageReader reader;
    JobError failure = JobError::unpack_failed("unsafe path \"a\"", 7);
    std::string stream = internal::encode_message(internal::EntryUnpacked { 3, 9 }) + internal::encode_message(failure);
    // Byte by byte: a message is taken only once all of it has come.
    std::vector<internal::UnpackerMessage> taken;
    for (char c : stream) {
        reader.append(std::string(1, c));
        auto next = reader.next();
        ASSERT_TRUE(next) << next.error().text;
        if (*next)
            taken.push_back(**next);
    }
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(std::get<internal::EntryUnpacked>(taken[0]).total, 9u);
    EXPECT_EQ(std::get<JobError>(taken[1]), failure);
    EXPECT_FALSE(reader.holds_partial_frame());

    // How the unpacker is confined comes back as it was said.
    for (const internal::UnpackerConfined confined : { internal::UnpackerConfined { true, true }, internal::UnpackerConfined { true, false },
             internal::UnpackerConfined { false, false } }) {
        reader.append(internal::encode_message(confined));
        auto said = reader.next();
        ASSERT_TRUE(said && *said);
        EXPECT_EQ(std::get<internal::UnpackerConfined>(**said), confined);
    }

    // The readers a RAR archive is shared among come back as they were planned.
    const std::vector<internal::RarShare> shares { { 0, 7, 100 }, { 7, 12, 50 }, { 12, UINT64_MAX, 1ull << 40 } };
    reader.append(internal::encode_message(internal::ReadersPlanned { shares }));
    auto planned = reader.next();
    ASSERT_TRUE(planned && *planned);
    EXPECT_EQ(std::get<internal::ReadersPlanned>(**planned).shares, shares);

    struct Broken {
        const char* label;
        std::string bytes;
    };
    const Broken cases[] = {
        { "unknown type", std::string("X\0\0\0\0", 5) },
        { "longer than any message", std::string("N\xFF\xFF\xFF\x7F", 5) },
        { "progress of the wrong size", std::string("P\x01\0\0\0\x01", 6) },
        { "a download failure from the unpacker", std::string("F\x06\0\0\0", 5) + std::string(1, static_cast<char>(JobErrorKind::DownloadFailed)) + std::string(5, '\0') },
        { "result of the wrong size", std::string("D\x01\0\0\0\x01", 6) },
        { "one reader planned", internal::encode_message(internal::ReadersPlanned { { { 0, UINT64_MAX, 1 } } }) },
        { "a reader cut short", std::string("S\x1F\0\0\0", 5) + std::string(31, '\x01') },
        { "confinement of the wrong size", std::string("C\x01\0\0\0\x01", 6) },
        { "confinement neither 0 nor 1", std::string("C\x02\0\0\0\x01\x02", 7) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        internal::MessageReader broken;
        broken.append(c.bytes);
        EXPECT_FALSE(broken.next());
    }
}

}  // namespace
}  // namespace skyloft::install
