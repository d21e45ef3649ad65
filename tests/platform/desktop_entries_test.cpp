#include "platform/desktop_entries.h"

#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace skyloft::platform {
namespace {

using testing::read_text;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

const DesktopProgram PROGRAM { "Skyloft Manager", "skyloft-manager.desktop", "/opt/skyloft/skyloft-manager", "", MenuListing::Hidden };

// Undoes what a desktop reads from an Exec value: the string escapes, then the quoting rules.
std::vector<std::string> decode_exec(std::string_view value)
{
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char next = value[++i];
            unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        char c = unescaped[i];
        if (quoted && c == '\\' && i + 1 < unescaped.size()) {
            current += unescaped[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
            current += '%';
            ++i;
        } else if (c == ' ' && !quoted) {
            if (any || !current.empty())
                arguments.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    if (any || !current.empty())
        arguments.push_back(current);
    return arguments;
}

std::string exec_value(const std::string& entry)
{
    auto start = entry.find("\nExec=");
    auto end = entry.find('\n', start + 1);
    return entry.substr(start + 6, end - start - 6);
}

class DesktopEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.set("HOME", (m_dir / "home").string());
        m_env.set("XDG_DATA_HOME", (m_dir / "data").string());
        m_env.set("XDG_CONFIG_HOME", (m_dir / "config").string());
        fs::create_directories(m_dir / "bin");
        m_env.set("PATH", (m_dir / "bin").string());
    }
    fs::path path(std::string_view name) const { return m_dir / name; }
    void fake_xdg_mime(int exit_code)
    {
        const auto script = m_dir / "bin" / "xdg-mime";
        write_text(script, "#!/bin/sh\necho \"$@\" >> '" + (m_dir / "xdg-mime.calls").string() + "'\nexit " + std::to_string(exit_code) + "\n");
        fs::permissions(script, fs::perms::owner_all);
    }

    TempDir m_dir;
    ScopedEnv m_env;
};

TEST_F(DesktopEntries, ExecArgumentsAreQuotedSoADesktopReadsThemBack)
{
    struct Case {
        const char* argument;
        const char* written;
    };
    const Case cases[] = {
        { "/opt/skyloft/skyloft-manager", R"("/opt/skyloft/skyloft-manager")" },
        { "/home/my files/skyloft", R"("/home/my files/skyloft")" },
        { "/a\"b", R"("/a\\"b")" },
        { "/a$HOME`id`", R"("/a\\$HOME\\`id\\`")" },
        { "/a\\b", R"("/a\\\\b")" },
        { "/100%/x %u", R"("/100%%/x %%u")" },
        { "/caf\xC3\xA9;rm -rf ~", "\"/caf\xC3\xA9;rm -rf ~\"" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.argument);
        auto quoted = quote_exec_argument(entry.argument);
        ASSERT_TRUE(quoted);
        EXPECT_EQ(*quoted, entry.written);
        EXPECT_EQ(decode_exec(*quoted), std::vector<std::string> { entry.argument });
    }
    for (const char* refused : { "/a\nExec=evil", "/a\rb", "/a\tb", "/a\x7f" }) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(quote_exec_argument(refused));
    }
}

TEST_F(DesktopEntries, SchemeHandlerEntryIsWrittenAndMadeTheDefaultInMimeapps)
{
    ASSERT_TRUE(register_url_scheme(PROGRAM, "skyloft-manager"));
    EXPECT_EQ(read_text(path("data/applications/skyloft-manager.desktop")),
        "[Desktop Entry]\nType=Application\nName=Skyloft Manager\nExec=\"/opt/skyloft/skyloft-manager\" %u\n"
        "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/skyloft-manager;\n");
    EXPECT_EQ(read_text(path("config/mimeapps.list")),
        "[Default Applications]\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;\n");

    // Every start writes again: a moved program repairs its entry, and nothing is duplicated.
    DesktopProgram moved = PROGRAM;
    moved.executable = "/home/pilot/Apps/Skyloft Manager/skyloft-manager";
    ASSERT_TRUE(register_url_scheme(moved, "skyloft-manager"));
    EXPECT_EQ(decode_exec(exec_value(read_text(path("data/applications/skyloft-manager.desktop")))),
        (std::vector<std::string> { moved.executable.string(), "%u" }));
    EXPECT_EQ(read_text(path("config/mimeapps.list")),
        "[Default Applications]\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;\n");

    // The installed program: started through its launcher, in the menu with its icon.
    DesktopProgram installed = PROGRAM;
    installed.executable = "/home/pilot/.local/bin/skyloft-manager";
    installed.icon = "skyloft-manager";
    installed.listing = MenuListing::Shown;
    ASSERT_TRUE(register_url_scheme(installed, "skyloft-manager"));
    EXPECT_EQ(read_text(path("data/applications/skyloft-manager.desktop")),
        "[Desktop Entry]\nType=Application\nName=Skyloft Manager\nExec=\"/home/pilot/.local/bin/skyloft-manager\" %u\n"
        "Terminal=false\nIcon=skyloft-manager\nCategories=Utility;\nMimeType=x-scheme-handler/skyloft-manager;\n");
}

TEST_F(DesktopEntries, MimeappsKeepsOtherLinesAndReplacesOnlyOurKey)
{
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        { "other groups only", "[Added Associations]\ntext/plain=gedit.desktop;\n",
            "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;\n" },
        { "group exists", "[Default Applications]\ntext/html=webbrowser.desktop;\n[Added Associations]\nx=y;\n",
            "[Default Applications]\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;\ntext/html=webbrowser.desktop;\n[Added Associations]\nx=y;\n" },
        { "old handler replaced", "[Default Applications]\nx-scheme-handler/skyloft-manager=old.desktop;\ntext/html=webbrowser.desktop;\n",
            "[Default Applications]\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;\ntext/html=webbrowser.desktop;\n" },
        { "same key in another group kept", "[Removed Associations]\nx-scheme-handler/skyloft-manager=a.desktop;\n",
            "[Removed Associations]\nx-scheme-handler/skyloft-manager=a.desktop;\n\n[Default Applications]\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;\n" },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        write_text(path("config/mimeapps.list"), entry.before);
        ASSERT_TRUE(register_url_scheme(PROGRAM, "skyloft-manager"));
        EXPECT_EQ(read_text(path("config/mimeapps.list")), entry.after);
    }
}

TEST_F(DesktopEntries, XdgMimeIsUsedWhenPresentAndTheFileOnlyWhenItFails)
{
    fake_xdg_mime(0);
    ASSERT_TRUE(register_url_scheme(PROGRAM, "skyloft-manager"));
    EXPECT_EQ(read_text(path("xdg-mime.calls")), "default skyloft-manager.desktop x-scheme-handler/skyloft-manager\n");
    EXPECT_FALSE(fs::exists(path("config/mimeapps.list")));

    fake_xdg_mime(3);
    ASSERT_TRUE(register_url_scheme(PROGRAM, "skyloft-manager"));
    EXPECT_EQ(read_text(path("config/mimeapps.list")),
        "[Default Applications]\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;\n");
}

// The usual start finds everything in place and must not wait for an xdg-mime process; any
// difference (another default, a changed entry) registers again.
TEST_F(DesktopEntries, ARegistrationInPlaceRunsNoXdgMimeAndAnyDifferenceRepairsIt)
{
    ASSERT_TRUE(register_url_scheme(PROGRAM, "skyloft-manager"));  // no xdg-mime: the file fallback
    fake_xdg_mime(0);
    ASSERT_TRUE(register_url_scheme(PROGRAM, "skyloft-manager"));
    EXPECT_FALSE(fs::exists(path("xdg-mime.calls")));

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "another default handler", [&] { write_text(path("config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/skyloft-manager=other.desktop;skyloft-manager.desktop;\n"); } },
        { "our handler in another group only", [&] { write_text(path("config/mimeapps.list"), "[Added Associations]\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;\n"); } },
        { "the entry changed", [&] { write_text(path("data/applications/skyloft-manager.desktop"), "[Desktop Entry]\n"); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("xdg-mime.calls"));
        write_text(path("config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;\n");
        c.change();
        ASSERT_TRUE(register_url_scheme(PROGRAM, "skyloft-manager"));
        EXPECT_EQ(read_text(path("xdg-mime.calls")), "default skyloft-manager.desktop x-scheme-handler/skyloft-manager\n");
        EXPECT_EQ(read_text(path("data/applications/skyloft-manager.desktop")),
            "[Desktop Entry]\nType=Application\nName=Skyloft Manager\nExec=\"/opt/skyloft/skyloft-manager\" %u\n"
            "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/skyloft-manager;\n");
    }
}

// Uninstalling takes our handler out wherever xdg-mime or a desktop put it, and nothing else.
TEST_F(DesktopEntries, UnregisteringRemovesOnlyOurHandler)
{
    struct Case {
        const char* name;
        const char* before;
        const char* after;  // nullptr: the file is gone
        bool changed;
    };
    const Case cases[] = {
        { "our line alone", "[Default Applications]\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;\n", nullptr, true },
        { "in both groups, with the user's settings",
            "[Default Applications]\ntext/html=webbrowser.desktop;\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;\n"
            "[Added Associations]\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;other.desktop;\n",
            "[Default Applications]\ntext/html=webbrowser.desktop;\n[Added Associations]\nx-scheme-handler/skyloft-manager=other.desktop;\n", true },
        { "another program is the handler", "[Default Applications]\nx-scheme-handler/skyloft-manager=other.desktop;\n",
            "[Default Applications]\nx-scheme-handler/skyloft-manager=other.desktop;\n", false },
        { "a removed association is the user's", "[Removed Associations]\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;\n",
            "[Removed Associations]\nx-scheme-handler/skyloft-manager=skyloft-manager.desktop;\n", false },
        { "not ours, without a last line break", "[Default Applications]\ntext/html=webbrowser.desktop;",
            "[Default Applications]\ntext/html=webbrowser.desktop;", false },
        { "another scheme with a longer name", "[Default Applications]\nx-scheme-handler/skyloft-manager-beta=skyloft-manager.desktop;\n",
            "[Default Applications]\nx-scheme-handler/skyloft-manager-beta=skyloft-manager.desktop;\n", false },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        write_text(path("config/mimeapps.list"), entry.before);
        auto done = unregister_url_scheme("skyloft-manager.desktop", "skyloft-manager");
        ASSERT_TRUE(done) << done.error().text;
        EXPECT_EQ(*done, entry.changed);
        if (entry.after == nullptr)
            EXPECT_FALSE(fs::exists(path("config/mimeapps.list")));
        else
            EXPECT_EQ(read_text(path("config/mimeapps.list")), entry.after);
    }

    fs::remove(path("config/mimeapps.list"));
    EXPECT_EQ(unregister_url_scheme("skyloft-manager.desktop", "skyloft-manager"), false);
    fs::create_directories(path("config/mimeapps.list"));
    auto unreadable = unregister_url_scheme("skyloft-manager.desktop", "skyloft-manager");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().code, EISDIR);
}

TEST_F(DesktopEntries, RegistrationFailsWhenAFileCannotBeWrittenOrRead)
{
    write_text(path("data/applications"), "not a folder");
    auto unwritable = register_url_scheme(PROGRAM, "skyloft-manager");
    ASSERT_FALSE(unwritable);
    EXPECT_NE(unwritable.error().code, 0);

    fs::remove(path("data/applications"));
    fs::create_directories(path("config/mimeapps.list"));
    auto unreadable = register_url_scheme(PROGRAM, "skyloft-manager");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().code, EISDIR);

    DesktopProgram broken = PROGRAM;
    broken.executable = "/opt/a\nMimeType=text/html;";
    EXPECT_FALSE(register_url_scheme(broken, "skyloft-manager"));
}

TEST_F(DesktopEntries, StartAtLoginIsAPerUserEntryWithTheQuotedPathAndMinimized)
{
    DesktopProgram spaced = PROGRAM;
    spaced.executable = "/home/pilot/My Apps/skyloft-manager";
    EXPECT_EQ(is_start_at_login_enabled(spaced), false);
    ASSERT_TRUE(disable_start_at_login(spaced));  // absent counts as removed

    ASSERT_TRUE(enable_start_at_login(spaced, { "--minimized" }));
    const auto entry = read_text(path("config/autostart/skyloft-manager.desktop"));
    EXPECT_EQ(entry,
        "[Desktop Entry]\nType=Application\nName=Skyloft Manager\nExec=\"/home/pilot/My Apps/skyloft-manager\" --minimized\n"
        "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(decode_exec(exec_value(entry)), (std::vector<std::string> { spaced.executable.string(), "--minimized" }));
    EXPECT_EQ(is_start_at_login_enabled(spaced), true);

    ASSERT_TRUE(disable_start_at_login(spaced));
    EXPECT_FALSE(fs::exists(path("config/autostart/skyloft-manager.desktop")));
    EXPECT_EQ(is_start_at_login_enabled(spaced), false);

    m_env.clear("XDG_CONFIG_HOME");
    ASSERT_TRUE(enable_start_at_login(spaced, { "--minimized" }));
    EXPECT_TRUE(fs::exists(path("home/.config/autostart/skyloft-manager.desktop")));
}

TEST_F(DesktopEntries, EntrySwitchedOffByTheDesktopCountsAsDisabled)
{
    struct Case {
        const char* content;
        bool enabled;
    };
    const Case cases[] = {
        { "[Desktop Entry]\nExec=x\n", true },
        { "[Desktop Entry]\nExec=x\nHidden=true\n", false },
        { "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false },
        { "[Desktop Entry]\nExec=x\n[Other]\nHidden=true\n", true },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.content);
        write_text(path("config/autostart/skyloft-manager.desktop"), entry.content);
        EXPECT_EQ(is_start_at_login_enabled(PROGRAM), entry.enabled);
    }
    fs::remove(path("config/autostart/skyloft-manager.desktop"));
    fs::create_directories(path("config/autostart/skyloft-manager.desktop"));
    EXPECT_FALSE(is_start_at_login_enabled(PROGRAM));
    EXPECT_FALSE(disable_start_at_login(PROGRAM));
}

}  // namespace
}  // namespace skyloft::platform
