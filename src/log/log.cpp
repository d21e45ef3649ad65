#include "log/log.h"

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"

namespace skyloft {

std::string_view level_text(LogLevel level)
{
    switch (level) {
    case LogLevel::Info: return "INFO ";
    case LogLevel::Warn: return "WARN ";
    case LogLevel::Error: return "ERROR";
    }
    return "ERROR";
}

namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

// Sign-in links carry the token in their query, so the deep-link scheme is cut like web
// addresses. Schemes are matched ignoring case, and a deep link may leave out the "//":
// "HTTPS://…", "skyloft-manager:login?token=…" open the same things as their usual forms.
bool holds_address(std::string_view word)
{
    std::string lower;
    lower.reserve(word.size());
    for (char c : word)
        lower.push_back(text::ascii_lower(c));
    return lower.find("://") != std::string::npos || lower.find("skyloft-manager:") != std::string::npos;
}

// Texts from outside (a server's error message, an archive's entry name) must not forge log
// lines or reach a terminal as escape sequences: control characters are written as "\u{1b}".
// Line ends and tabs never get here, they are white space.
void append_escaped(std::string& out, std::string_view word)
{
    for (std::size_t at = 0; at < word.size();) {
        char32_t code_point = 0;
        std::size_t length = 1;
        if (!text::decode_utf8_at(word, at, &code_point, &length)) {
            out.append("\xEF\xBF\xBD");  // an invalid byte, as U+FFFD
            at += 1;
            continue;
        }
        if (code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(code_point));
            out.append(buffer);
        } else {
            out.append(word.substr(at, length));
        }
        at += length;
    }
}

}  // namespace

std::string clean_log_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size() < LOG_TEXT_MAX_BYTES ? text.size() : LOG_TEXT_MAX_BYTES + 3);
    bool first = true;
    for (std::string_view word : text::split_white_space(text)) {
        if (!first)
            out.push_back(' ');
        first = false;
        auto question = word.find('?');
        if (question != std::string_view::npos && holds_address(word)) {
            append_escaped(out, word.substr(0, question + 1));
            out.append(ELLIPSIS);
        } else {
            append_escaped(out, word);
        }
    }
    if (out.size() > LOG_TEXT_MAX_BYTES) {
        out.resize(text::utf8_boundary_at_or_before(out, LOG_TEXT_MAX_BYTES));
        out.append(ELLIPSIS);
    }
    return out;
}

std::mutex& log_lock()
{
    static std::mutex lock;
    return lock;
}

Logger::Logger(std::filesystem::path folder, const Clock& clock)
    : m_folder(std::move(folder))
    , m_clock(clock)
{
}

void Logger::write(LogLevel level, std::string_view text) const noexcept
{
    try {
        // The time is read before waiting for the lock, as callers expect the time of the call.
        std::uint64_t seconds = seconds_since_epoch(m_clock.system_now());
        std::string line = utc_timestamp(seconds);
        line.push_back(' ');
        line.append(level_text(level));
        line.push_back(' ');
        line.append(clean_log_text(text));
        line.push_back('\n');

        std::lock_guard guard(log_lock());
        std::error_code ec;
        std::filesystem::create_directories(m_folder, ec);
        if (ec)
            return;
        std::filesystem::path current = m_folder / "manager.log";
        struct stat info;
        if (::stat(current.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) >= LOG_ROTATE_BYTES) {
            std::filesystem::path old = m_folder / "manager.old.log";
            std::filesystem::remove(old, ec);
            if (::rename(current.c_str(), old.c_str()) != 0)
                return;  // the line is lost; the next call tries again
        }
        int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        std::string_view rest = line;
        while (!rest.empty()) {
            ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
    } catch (...) {
        // Out of memory while building the line: the line is dropped.
    }
}

namespace {

std::atomic<const std::filesystem::path*> g_log_folder { nullptr };

}  // namespace

bool set_log_folder(std::filesystem::path folder)
{
    auto* fresh = new std::filesystem::path(std::move(folder));
    const std::filesystem::path* expected = nullptr;
    if (!g_log_folder.compare_exchange_strong(expected, fresh)) {
        delete fresh;
        return false;
    }
    return true;
}

std::optional<std::filesystem::path> log_folder()
{
    if (const auto* folder = g_log_folder.load())
        return *folder;
    return std::nullopt;
}

void write_log(LogLevel level, std::string_view text) noexcept
{
    const auto* folder = g_log_folder.load();
    if (!folder)
        return;
    Logger(*folder, system_clock()).write(level, text);
}

void log_panic(const std::source_location& where, std::optional<std::string_view> message) noexcept
{
    try {
        std::string text = "crash: panicked at ";
        text += where.file_name();
        text += ':' + std::to_string(where.line()) + ':' + std::to_string(where.column());
        if (message) {
            text += ":\n";
            text.append(*message);
        }
        write_log(LogLevel::Error, text);
    } catch (...) {
    }
}

}  // namespace skyloft
