#include <gtest/gtest.h>

#include <functional>

#include "manage/move.h"
#include "manage/scenarios.h"
#include "manage/switch.h"
#include "manage/uninstall.h"

namespace skyloft::manage {
namespace {

using testing::Library;
using testing::Start;

// Every change of one add-on starts alike (the name, the storage folder where it needs one,
// the lock, the disabled folder, the places) and tells the failures of that start in its own
// words; nothing has moved when it fails there.
TEST(ChangeStart, EachChangeTellsTheFailuresOfItsStart)
{
    using Run = std::function<Result<>(const layout::Folders&, std::string_view, platform::FileSystem&)>;
    const ProgressFn ignore = [](std::uint64_t, std::uint64_t) {};
    struct Case {
        const char* label;
        Start start;
        Run run;
        const char* disabled_failure_prefix;  // "" where the failure is passed up as it is
    };
    const Case cases[] = {
        { "switch on", Start::StoredOff,
            [](auto& folders, auto name, auto& fs) { return apply_state(folders, name, Switch::On, fs); }, "" },
        { "switch off", Start::Plain,
            [](auto& folders, auto name, auto& fs) { return apply_state(folders, name, Switch::Off, fs); }, "" },
        { "uninstall", Start::Plain,
            [](auto& folders, auto name, auto& fs) -> Result<> {
                TRY(uninstall_folder(folders, name, fs));
                return {};
            },
            "\"A\" could not be removed: " },
        { "move to the storage folder", Start::Plain,
            [&](auto& folders, auto name, auto& fs) { return move_folder_to_library(folders, name, ignore, fs); }, "" },
        { "move to the Community folder", Start::StoredOff,
            [&](auto& folders, auto name, auto& fs) { return move_folder_to_community(folders, name, ignore, fs); }, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Library library;
        testing::lay_out(library, c.start);
        const std::string before = library.where("A");

        auto invalid = c.run(library.folders, "a/b", platform::local_file_system());
        EXPECT_EQ(testing::error_of(invalid), "invalid folder name \"a/b\"");
        EXPECT_EQ(invalid.error().kind, ErrorKind::Invalid);

        // A file where the disabled folder belongs: it cannot be made.
        std::filesystem::remove_all(library.disabled());
        testing::write_text(library.disabled(), "in the way");
        auto failed = c.run(library.folders, "A", platform::local_file_system());
        ASSERT_FALSE(failed);
        const std::string& text = failed.error().text;
        if (*c.disabled_failure_prefix != '\0') {
            EXPECT_TRUE(text.starts_with(c.disabled_failure_prefix)) << text;
            EXPECT_TRUE(text.ends_with(". Is the simulator or a file manager window using it?")) << text;
        } else {
            EXPECT_FALSE(text.starts_with("\"A\" could not be")) << text;
        }
        EXPECT_EQ(library.where("A"), before);
    }
}

}  // namespace
}  // namespace skyloft::manage
