/*
 * Byte-level UTF-8 and text helpers built around decode_utf8_at, the one validator of a single
 * sequence. Validation, lossy decoding, trimming, splitting and the boundary search all step
 * through text with it. invalid_run_length repeats its lead table to decide how many bytes each
 * U+FFFD replaces, and Utf8PieceDecoder holds a cut-off tail between pieces so that pieces decode
 * as the whole would.
 */
#include "common/text.h"

#include <cstdio>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace skyloft::text {

// Bytes outside A-Z, including every byte of a multi-byte UTF-8 sequence, pass unchanged, so valid
// UTF-8 stays valid.
char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowercase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

bool is_white_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool decode_utf8_at(std::string_view s, std::size_t i, char32_t* code_point, std::size_t* length)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    if (i >= s.size())
        return false;
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        *code_point = b0;
        *length = 1;
        return true;
    }
    std::size_t need;
    char32_t cp;
    // The second byte's range depends on the lead: E0 needs A0 or more (no overlong form), ED at
    // most 9F (no surrogates), F0 at least 90 (no overlong form) and F4 at most 8F (nothing above
    // U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 could only give overlong two-byte forms, so they start nothing.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return false;
    }
    if (i + need >= s.size())
        return false;
    for (std::size_t k = 1; k <= need; ++k) {
        unsigned char b = byte(i + k);
        unsigned char min = (k == 1) ? lo : 0x80;
        unsigned char max = (k == 1) ? hi : 0xBF;
        if (b < min || b > max)
            return false;
        // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    *code_point = cp;
    *length = need + 1;
    return true;
}

namespace {

// Length of the maximal prefix of an invalid sequence at s[i] that could start a valid one:
// what the Unicode "maximal subpart" substitution replaces with one U+FFFD.
std::size_t invalid_run_length(std::string_view s, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        // Bytes 80 to C1 and F5 to FF never start a sequence, so each becomes one U+FFFD on its
        // own.
        return 1;
    }
    std::size_t run = 1;
    // Counts the lead and each continuation byte that keeps the prefix valid: E0 A0 41 gives 2, so
    // 41 is decoded afresh as A.
    for (std::size_t k = 1; k <= need && i + k < s.size(); ++k) {
        unsigned char b = byte(i + k);
        unsigned char min = (k == 1) ? lo : 0x80;
        unsigned char max = (k == 1) ? hi : 0xBF;
        if (b < min || b > max)
            break;
        ++run;
    }
    return run;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t len;
        if (!decode_utf8_at(s, i, &cp, &len))
            return false;
        i += len;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp;
        std::size_t len;
        // Valid sequences are copied as their own bytes; a failure adds one U+FFFD and skips the
        // whole maximal subpart.
        if (decode_utf8_at(bytes, i, &cp, &len)) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            append_utf8(out, 0xFFFD);
            i += invalid_run_length(bytes, i);
        }
    }
    return out;
}

namespace {

// Where an unfinished but so far valid sequence begins in the last three bytes, or the size.
std::size_t unfinished_tail(std::string_view bytes)
{
    // A cut four-byte sequence leaves at most three bytes, so only the last three can begin an
    // unfinished one.
    const std::size_t from = bytes.size() > 3 ? bytes.size() - 3 : 0;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // Held only if the byte can lead, its valid prefix runs to the very end, and that prefix
        // is shorter than the full sequence: a piece ending E2 82 holds both bytes, while E2 41 is
        // decoded at once.
        if (lead >= 0xC2 && lead <= 0xF4 && i + invalid_run_length(bytes, i) == bytes.size() && bytes.size() - i < length)
            return i;
    }
    return bytes.size();
}

void append_decoded(std::string_view bytes, std::string& out)
{
    if (is_valid_utf8(bytes))
        out.append(bytes);
    else
        out += decode_utf8_lossy(bytes);
}

}  // namespace

void Utf8PieceDecoder::add(std::string_view piece, std::string& out)
{
    std::string_view bytes = piece;
    // Held bytes begin a sequence, so the new piece is joined after them before the tail is looked
    // for again.
    if (!m_held.empty()) {
        m_held.append(piece);
        bytes = m_held;
    }
    const std::size_t complete = unfinished_tail(bytes);
    append_decoded(bytes.substr(0, complete), out);
    // Copied out first because bytes may view m_held itself, which the move assignment replaces.
    std::string rest(bytes.substr(complete));
    m_held = std::move(rest);
}

void Utf8PieceDecoder::finish(std::string& out)
{
    // What is held is always an unfinished valid prefix, so it becomes one U+FFFD; clearing lets
    // the decoder start a new stream.
    append_decoded(m_held, out);
    m_held.clear();
}

std::string_view trim_white_space(std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        std::size_t len;
        if (!decode_utf8_at(s, begin, &cp, &len) || !is_white_space(cp))
            break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        // Steps back over at most three continuation bytes, never past begin, to reach the lead of
        // the last character.
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        char32_t cp;
        std::size_t len;
        // A sequence that does not end exactly at end means the last bytes are not one character,
        // so trimming stops there.
        if (!decode_utf8_at(s, start, &cp, &len) || start + len != end || !is_white_space(cp))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view s)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    std::size_t word_start = 0;
    bool in_word = false;
    while (i < s.size()) {
        char32_t cp = 0;
        std::size_t len = 1;
        bool white = false;
        if (decode_utf8_at(s, i, &cp, &len))
            white = is_white_space(cp);
        else
            len = 1;
        if (white) {
            if (in_word)
                words.push_back(s.substr(word_start, i - word_start));
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            word_start = i;
        }
        i += len;
    }
    if (in_word)
        words.push_back(s.substr(word_start));
    return words;
}

std::string to_lower_full(std::string_view s)
{
    // Made valid first with the same replacements as decode_utf8_lossy; the root locale keeps the
    // mapping the same whatever the user's locale.
    std::string valid = is_valid_utf8(s) ? std::string(s) : decode_utf8_lossy(s);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string debug_quoted(std::string_view s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buffer[16];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
                out += buffer;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out += "\"";
    return out;
}

std::size_t utf8_boundary_at_or_before(std::string_view s, std::size_t limit)
{
    if (limit >= s.size())
        return s.size();
    std::size_t i = limit;
    // A continuation byte is inside a character only when a lead byte within reach starts a
    // sequence that spans it.
    std::size_t k = i;
    // In 61 E2 82 AC with limit 3, the walk stops at the lead at 1; it decodes as three bytes
    // reaching past 3, so 1 is returned.
    while (k > 0 && i - k < 3 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80)
        --k;
    if (k == i)
        return i;
    char32_t cp;
    std::size_t len;
    if (decode_utf8_at(s, k, &cp, &len) && k + len > i)
        return k;
    return i;
}

std::string ending_as_sentence(std::string_view s)
{
    // For an empty or all-blank text, npos + 1 wraps to 0 and the text becomes empty; only ASCII
    // blanks are removed here.
    std::string out(s.substr(0, s.find_last_not_of(" \t\r\n") + 1));
    if (out.empty() || out.ends_with('.') || out.ends_with('!') || out.ends_with('?') || out.ends_with("…"))
        return out;
    return out + ".";
}

std::string sentence_with_detail(std::string_view head, std::string_view detail)
{
    // The detail is trimmed of Unicode white space, but the head is used as given: "Download
    // failed" with " timed out" gives "Download failed: timed out."
    std::string ended = ending_as_sentence(trim_white_space(detail));
    if (ended.empty())
        return ending_as_sentence(head);
    return std::string(head) + ": " + ended;
}

}  // namespace skyloft::text
