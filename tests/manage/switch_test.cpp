/*
 * Tests apply_state and apply_each, which switch an add-on folder on or off inside a
 * testing::Library built from a Start scenario. Each case builds a fresh library, applies one
 * change and checks two things: the returned error, and library.where("A"), a compact summary
 * whose C, D, S and R fields the cases fill with dir, broken, S, X or "-". The fault cases route
 * every file operation through a FaultyFileSystem that fails one numbered call. The refusal cases
 * check the ErrorKind and errno code that callers branch on.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "layout/locks.h"
#include "manage/scenarios.h"
#include "manage/switch.h"

namespace skyloft::manage {
namespace {

using testing::Library;
using testing::Start;

// Every system failure text in these tests ends with this suffix, so the fault table and the lock
// case both compare against it.
const std::string IN_USE = ". Is the simulator or a file manager window using it?";

// The expected error text goes through testing::with_paths, so a placeholder such as {X} becomes
// this library's real path before the texts are compared.
TEST(Switch, EveryStateBothWays)
{
    struct Case {
        const char* label;
        Start start;
        Switch state;
        const char* error;  // "" for success
        // The expected where("A") summary after the call, checked whether the call succeeded or
        // failed.
        const char* after;
    };
    // Example: "on: parked wins over storage" starts as ParkedAndStored and ends with C=dir and
    // S=dir, so the parked copy is renamed back and the storage copy is left where it is.
    const Case cases[] = {
        { "on: already on", Start::Plain, Switch::On, "", "C=dir D=- S=- R=-" },
        { "on: broken link counts as on", Start::BrokenLink, Switch::On, "", "C=broken D=- S=- R=-" },
        { "on: parked renamed back", Start::Parked, Switch::On, "", "C=dir D=- S=- R=-" },
        { "on: parked wins over storage", Start::ParkedAndStored, Switch::On, "", "C=dir D=- S=dir R=-" },
        { "on: storage copy linked", Start::StoredOff, Switch::On, "", "C=S D=- S=dir R=-" },
        { "on: storage already linked", Start::StoredOn, Switch::On, "", "C=S D=- S=dir R=-" },
        { "on: record re-linked and dropped", Start::ExternalRecord, Switch::On, "", "C=X D=- S=- R=-" },
        { "on: record unreachable", Start::ExternalRecordUnreachable, Switch::On,
            "\"A\" is stored in {X}, which cannot be reached right now. Is the drive connected?", "C=- D=- S=- R=X" },
        { "on: nowhere", Start::Nothing, Switch::On, "\"A\" was not found.", "C=- D=- S=- R=-" },
        { "off: plain parked", Start::Plain, Switch::Off, "", "C=- D=dir S=- R=-" },
        { "off: parked copy in the way", Start::PlainAndParked, Switch::Off, "A switched-off copy of \"A\" already exists.", "C=dir D=dir S=- R=-" },
        { "off: storage link removed", Start::StoredOn, Switch::Off, "", "C=- D=- S=dir R=-" },
        { "off: external recorded, link removed", Start::ExternalOn, Switch::Off, "", "C=- D=- S=- R=X" },
        { "off: external unreachable", Start::ExternalUnreachable, Switch::Off,
            "\"A\" is a link to a folder that cannot be reached right now. Connect its drive, then switch it off.", "C=broken D=- S=- R=-" },
        { "off: only parked", Start::Parked, Switch::Off, "", "C=- D=dir S=- R=-" },
        { "off: only storage", Start::StoredOff, Switch::Off, "", "C=- D=- S=dir R=-" },
        { "off: only record", Start::ExternalRecord, Switch::Off, "", "C=- D=- S=- R=X" },
        { "off: nowhere", Start::Nothing, Switch::Off, "\"A\" was not found.", "C=- D=- S=- R=-" },
    };
    for (const Case& c : cases) {
        // All cases share one loop, so the label identifies which row failed.
        SCOPED_TRACE(c.label);
        // A fresh Library per case keeps one case's files out of the next.
        Library library;
        testing::lay_out(library, c.start);
        auto result = apply_state(library.folders, "A", c.state);
        // An empty error string selects the success branch; on an unexpected failure the error
        // text is printed.
        if (*c.error == '\0')
            EXPECT_TRUE(result) << result.error().text;
        else
            EXPECT_EQ(testing::error_of(result), testing::with_paths(c.error, library));
        // Checked after refusals too: "off: parked copy in the way" must keep both C=dir and D=dir
        // untouched.
        EXPECT_EQ(library.where("A"), c.after);
    }
}

TEST(Switch, RecordedTargetIsThePlainPathAndComesBack)
{
    Library library;
    library.external("A", true);
    ASSERT_TRUE(apply_state(library.folders, "A", Switch::Off));
    // Switching off an external link stores its target in the registry under the add-on's name;
    // find_link reads it back.
    auto record = layout::find_link(layout::load_registry(library.folders), "A");
    ASSERT_TRUE(record);
    // The record must equal the canonical form of the target, so a later switch on can re-link it.
    EXPECT_EQ(*record, std::filesystem::canonical(library.elsewhere / "A"));
    ASSERT_TRUE(apply_state(library.folders, "A", Switch::On));
    EXPECT_EQ(library.where("A"), "C=X D=- S=- R=-");
    // whole() confirms the external folder's contents survived the round trip.
    EXPECT_TRUE(library.whole(library.elsewhere / "A"));
}

TEST(Switch, NamesAreCheckedAndMatchedIgnoringAsciiCase)
{
    Library library;
    library.plain("Addon");
    // The empty name, ".", "..", both slash kinds, a colon and a control character are all
    // rejected with the same message.
    for (const char* bad : { "", ".", "..", "a/b", "a\\b", "a:b", "tab\there" }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(testing::error_of(apply_state(library.folders, bad, Switch::Off)), std::string("invalid folder name \"") + bad + "\"");
    }
    // The name matches "Addon" regardless of ASCII case, and the parked copy keeps its on-disk
    // spelling "Addon".
    ASSERT_TRUE(apply_state(library.folders, "ADDON", Switch::Off));
    EXPECT_TRUE(library.whole(library.disabled() / "Addon"));
    ASSERT_TRUE(apply_state(library.folders, "addon", Switch::On));
    EXPECT_TRUE(library.whole(library.community / "Addon"));
}

TEST(Switch, FailuresLeaveTheAddonWhereItWas)
{
    struct Case {
        const char* label;
        Start start;
        Switch state;
        // The 1-based index of the FaultyFileSystem call that is made to fail with EIO.
        std::size_t failing_call;
        const char* after;
    };
    // Call 1 is always the disabled folder's creation; the next one is the change itself.
    const Case cases[] = {
        { "rename back", Start::Parked, Switch::On, 3, "C=- D=dir S=- R=-" },
        { "park", Start::Plain, Switch::Off, 3, "C=dir D=- S=- R=-" },
        { "link storage", Start::StoredOff, Switch::On, 3, "C=- D=- S=dir R=-" },
        { "unlink storage", Start::StoredOn, Switch::Off, 3, "C=S D=- S=dir R=-" },
        { "record external", Start::ExternalOn, Switch::Off, 4, "C=X D=- S=- R=-" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Library library;
        testing::lay_out(library, c.start);
        testing::FaultyFileSystem fs;
        fs.fail_calls = { c.failing_call };
        // Passing fs routes every file operation of the change through the fault injector.
        auto result = apply_state(library.folders, "A", c.state, fs);
        // If the change succeeds unexpectedly, the recorded calls are printed to show which index
        // should have been failed.
        ASSERT_FALSE(result) << ::testing::PrintToString(fs.calls);
        EXPECT_TRUE(result.error().text.starts_with("\"A\" could not be changed: Input/output error (os error 5)"));
        EXPECT_TRUE(result.error().text.ends_with(IN_USE));
        EXPECT_EQ(result.error().kind, ErrorKind::System);
        EXPECT_EQ(result.error().code, EIO);
        // The failed step must leave the summary as it was before, e.g. "unlink storage" still
        // shows C=S.
        EXPECT_EQ(library.where("A"), c.after);
    }
}

// Callers branch on the kind, never on the text.
TEST(Switch, EachRefusalSaysItsKind)
{
    struct Case {
        const char* label;
        Start start;
        const char* name;
        Switch state;
        ErrorKind kind;
    };
    const Case cases[] = {
        { "no such add-on", Start::Nothing, "A", Switch::On, ErrorKind::Missing },
        { "its drive is not there", Start::ExternalRecordUnreachable, "A", Switch::On, ErrorKind::Missing },
        { "a switched-off copy in the way", Start::PlainAndParked, "A", Switch::Off, ErrorKind::Refused },
        { "a name that is no folder name", Start::Plain, "../A", Switch::Off, ErrorKind::Invalid },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Library library;
        testing::lay_out(library, c.start);
        auto result = apply_state(library.folders, c.name, c.state);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        // Refusals carry code 0, unlike System errors, which carry an errno such as EIO.
        EXPECT_EQ(result.error().code, 0);
    }

    // The add-on's lock held by this very thread: the change waits for nothing and says so.
    Library library;
    library.plain("A");
    // held stays in scope until the test ends, so this thread still owns the lock while
    // apply_state runs.
    auto held = layout::lock_addons(library.folders, { "A" }, platform::LockWait::Wait);
    ASSERT_TRUE(held) << held.error().text;
    auto result = apply_state(library.folders, "A", Switch::Off);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Busy);
    // Taking a lock this thread already holds is reported as Busy with EDEADLK instead of waiting
    // forever.
    EXPECT_EQ(result.error().code, EDEADLK);
    EXPECT_EQ(result.error().text, "\"A\" could not be changed: \"A\" is already being changed by this operation." + IN_USE);
    EXPECT_EQ(library.where("A"), "C=dir D=- S=- R=-");
}

TEST(Switch, EachChangeGetsItsResultInOrder)
{
    Library library;
    library.plain("A");
    library.parked("B");
    // Each input gets its own result in input order: the missing name fails without stopping "B",
    // and the repeated "A" is handled separately.
    auto results = apply_each(library.folders, { { "A", false }, { "missing", true }, { "B", true }, { "A", false } });
    std::vector<FolderResult> expected { { "A", std::nullopt }, { "missing", "\"missing\" was not found." }, { "B", std::nullopt },
        { "A", std::nullopt } };
    EXPECT_EQ(results, expected);
    // A success serializes its error as JSON null, not as an empty string.
    EXPECT_EQ(json::to_compact(to_json(results)),
        R"([{"folder":"A","error":null},{"folder":"missing","error":"\"missing\" was not found."},{"folder":"B","error":null},{"folder":"A","error":null}])");
}

}  // namespace
}  // namespace skyloft::manage
