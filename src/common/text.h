#pragma once

// Text rules shared by every module. All texts are UTF-8 in std::string / std::string_view.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skyloft::text {

// Folds only A-Z to a-z; every other byte is left as it is.
[[nodiscard]] char ascii_lower(char c);
// The text with A-Z folded to a-z. Two texts are equal ignoring ASCII case exactly when their
// folded forms are equal, so the folded form can key a hash map of names.
[[nodiscard]] std::string ascii_lowercase(std::string_view text);

// True when both texts have the same length in bytes and are equal once A-Z are folded to a-z.
// Non-ASCII letters must match exactly.
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Unicode White_Space: tab to carriage return, blank, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool is_white_space(char32_t c);

// Removes Unicode White_Space at both ends. Invalid UTF-8 at an end is not white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view s);

// Splits at every run of Unicode White_Space; empty words are never returned.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view s);

[[nodiscard]] bool is_valid_utf8(std::string_view s);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD.
// Valid input comes back unchanged.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// Decodes bytes that come in pieces exactly as decode_utf8_lossy decodes them all at once: a
// sequence cut at the end of one piece is held until the next piece completes it.
class Utf8PieceDecoder {
public:
    // Appends to `out` the decoded text of everything added so far, but for a sequence the
    // piece may end in the middle of.
    void add(std::string_view piece, std::string& out);
    // The end of the bytes: what is held is decoded (an unfinished sequence gives U+FFFD).
    void finish(std::string& out);

private:
    std::string m_held;
};

// Full Unicode lower-case mapping (locale independent, final sigma handled).
// Invalid UTF-8 is decoded lossily first.
[[nodiscard]] std::string to_lower_full(std::string_view s);

// The largest index <= limit that does not fall inside a UTF-8 sequence (limit is clamped to
// the size). Continuation bytes are skipped backwards; invalid bytes count as characters.
[[nodiscard]] std::size_t utf8_boundary_at_or_before(std::string_view s, std::size_t limit);

// Decodes one code point at s[i]. Returns false for an invalid or truncated sequence.
// On success, *length is the number of bytes it occupies.
[[nodiscard]] bool decode_utf8_at(std::string_view s, std::size_t i, char32_t* code_point, std::size_t* length);

// The text in double quotes with a back-slash before every double quote and back-slash and
// control characters written as escapes (\n, \r, \t, \0, \u{1b}); other characters as they are.
[[nodiscard]] std::string debug_quoted(std::string_view s);

// A message part that ends as a sentence: the text with its trailing white space removed and a
// full stop added unless it already ends with ".", "!", "?" or "…". An empty text stays empty.
[[nodiscard]] std::string ending_as_sentence(std::string_view s);

// "{head}: {detail}" ending as a sentence, or "{head}." when the detail is blank. Every message
// that wraps an inner text after a colon ("Download failed: {}") is made this way, so that the
// next sentence a caller appends never runs into it.
[[nodiscard]] std::string sentence_with_detail(std::string_view head, std::string_view detail);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace skyloft::text
