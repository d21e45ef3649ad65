#pragma once

// The reading of a "/user/downloads" body straight from the parser's events, for the sync's
// large pages: no tree of the text is built, each string is moved into its record. It takes only
// the form the site writes (records as objects, values of their declared types) and gives up on
// anything else: a record given as an array, a value of another type, a missing required field,
// and every fault of the text (syntax, duplicate keys, depth, NUL bytes, byte-order mark, huge
// numbers). What it gives up on is left to the tree reading, which decides and words the
// refusal. What it accepts it reads into exactly the records the tree reading makes of it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "site/records.h"

namespace skyloft::site::internal {

// The page, or none when the text is not of the common form (the tree reading decides then).
[[nodiscard]] std::optional<DownloadsPage> read_downloads_page_events(std::string_view text, const AddressPrefixes& prefixes);

// The tree reading: parses the whole text, then reads the records from the tree. Accepts every
// form the records allow and words every refusal ("{message} at line L column C").
[[nodiscard]] Result<DownloadsPage> read_downloads_page_tree(std::string_view text, const AddressPrefixes& prefixes);

}  // namespace skyloft::site::internal
