// The log line cleaner: one line, capped, and no query of an address left readable.
#include "common/text.h"
#include "fuzz_support.h"
#include "log/log.h"

using namespace skyloft;

namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

// Web addresses as written (lower-case scheme); deep links in any case, as the program takes them.
bool holds_address(std::string_view word)
{
    std::string lower;
    for (char c : word)
        lower.push_back(text::ascii_lower(c));
    return word.find("http://") != std::string::npos || word.find("https://") != std::string::npos
        || lower.find("skyloft-manager://") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto line = clean_log_text(fuzz::as_text(data, size));
    FUZZ_CHECK(line.size() <= LOG_TEXT_MAX_BYTES + ELLIPSIS.size(), "the line is capped");
    FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos, "one line");
    for (auto word : fuzz::split_input(line, ' ')) {
        auto question = word.find('?');
        if (question == std::string::npos || !holds_address(word.substr(0, question)))
            continue;
        // The query's mark, and the line cap's own when the line is cut right after it.
        auto rest = std::string_view(word).substr(question + 1);
        while (rest.starts_with(ELLIPSIS))
            rest.remove_prefix(ELLIPSIS.size());
        FUZZ_CHECK(rest.empty(), "the query of an address is cut");
    }
    return 0;
}
