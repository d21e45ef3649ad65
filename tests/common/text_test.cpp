/*
 * Table-driven checks of the text helpers: ASCII-only case folding, trimming and splitting on
 * Unicode White_Space, lossy UTF-8 decoding whole and in pieces, full lowercasing, boundary search
 * and sentence building. Each table loop uses SCOPED_TRACE, so a failure names its input. The
 * piece decoder is checked only against decode_utf8_lossy, so the two must agree on every input.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace skyloft::text {
namespace {

TEST(Text, EqualIgnoringAsciiCase)
{
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        { "Coastal-Skimmer-X2", "coastal-skimmer-x2", true },
        { "", "", true },
        { "abc", "abcd", false },
        { "[", "{", false },  // '[' is not 'Z' + 1 folded
        { "\xC3\x84rger", "\xC3\xA4rger", false },  // Ä and ä differ: only A-Z fold
        { "STRAẞE", "straße", false },  // different byte lengths never match
        { "Ab_9", "aB_9", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
        EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal);
    }
}

TEST(Text, TrimAndSplitUseUnicodeWhiteSpace)
{
    struct Case {
        std::string input;
        std::string trimmed;
        std::vector<std::string> words;
    };
    // Trimming touches only the ends, so an inner separator such as U+3000 stays in the trimmed
    // text while splitting still breaks on it; invalid bytes are neither space nor an error and
    // pass through as words.
    const Case cases[] = {
        { "  plain  ", "plain", { "plain" } },
        { "\t\r\n a \v\f b \n", "a \v\f b", { "a", "b" } },
        { "\u00A0x\u3000y\u2029", "x\u3000y", { "x", "y" } },
        { "\u0085\u1680\u2000\u200A\u2028\u202F\u205F", "", {} },
        { "a\u200Bb", "a\u200Bb", { "a\u200Bb" } },  // zero width space is not White_Space
        { "", "", {} },
        { "\xFF x \xFF", "\xFF x \xFF", { "\xFF", "x", "\xFF" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim_white_space(c.input), c.trimmed);
        std::vector<std::string> words;
        for (auto w : split_white_space(c.input))
            words.emplace_back(w);
        EXPECT_EQ(words, c.words);
    }
}

TEST(Text, LossyDecodingReplacesMaximalInvalidSubparts)
{
    struct Case {
        std::string input;
        std::string output;
    };
    // r is U+FFFD in UTF-8; every invalid stretch in the cases below becomes one or more copies of
    // it.
    const std::string r = "\xEF\xBF\xBD";
    // A sequence cut short is one maximal subpart and gets one r, as with the two-byte start of a
    // three-byte sequence before x; bytes no valid sequence can start or continue, as in the
    // overlong and surrogate forms, get one r each.
    const Case cases[] = {
        { "valid \xC3\xA9 \xF0\x9F\x9B\xA9", "valid \xC3\xA9 \xF0\x9F\x9B\xA9" },
        { "\xFF", r },
        { "a\xC3", "a" + r },  // truncated at the end
        { "\xE2\x82", r },  // one maximal subpart
        { "\xE2\x82x", r + "x" },
        { "\xED\xA0\x80", r + r + r },  // surrogates are not UTF-8
        { "\xC0\xAF", r + r },  // overlong
        { "\xF4\x90\x80\x80", r + r + r + r },  // above U+10FFFF
        { "\xEF\xBB\xBFx", "\xEF\xBB\xBFx" },  // a byte-order mark is valid text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(decode_utf8_lossy(c.input), c.output);
        // Validity comes from the table: an input is valid exactly when lossy decoding leaves it
        // unchanged.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.output);
    }
}

// Bytes decoded in pieces give what the whole gives, wherever the pieces are cut.
TEST(Text, PieceDecodingMatchesWholeDecoding)
{
    const std::string texts[] = {
        "plain ascii",
        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",   // two, three and four bytes
        "a\xF0\x9F\x98" "b\xE2\x82" "c\xC3",                   // sequences cut short
        "\xFF\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE0\x80", // never valid
        "\xEF\xBB\xBF\xEF\xBB\xBF{}",
    };
    for (const std::string& text : texts) {
        // Every pair of cut points from 0 to size is tried, including empty pieces and cuts inside
        // a multi-byte sequence, so an unfinished sequence has to carry across add calls until
        // finish.
        for (std::size_t first = 0; first <= text.size(); ++first) {
            for (std::size_t second = first; second <= text.size(); ++second) {
                SCOPED_TRACE(text + " cut at " + std::to_string(first) + " and " + std::to_string(second));
                Utf8PieceDecoder decoder;
                std::string out;
                decoder.add(std::string_view(text).substr(0, first), out);
                decoder.add(std::string_view(text).substr(first, second - first), out);
                decoder.add(std::string_view(text).substr(second), out);
                decoder.finish(out);
                EXPECT_EQ(out, decode_utf8_lossy(text));
            }
        }
    }
}

TEST(Text, FullLowerCase)
{
    EXPECT_EQ(to_lower_full("C:\\Games\\COMMUNITY"), "c:\\games\\community");
    EXPECT_EQ(to_lower_full("\xC3\x84RGER"), "\xC3\xA4rger");  // Ä -> ä
    EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");  // İ -> i + combining dot (full mapping)
    EXPECT_EQ(to_lower_full("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // final sigma
}

TEST(Text, Utf8BoundaryAtOrBefore)
{
    const std::string s = "ab\xE2\x80\xA6" "c";  // a b … c
    // The ellipsis fills bytes 2 to 4, so offsets 3 and 4 fall back to 2, the next boundary is 5,
    // and offsets past the end clamp to the size.
    EXPECT_EQ(utf8_boundary_at_or_before(s, 0), 0u);
    EXPECT_EQ(utf8_boundary_at_or_before(s, 2), 2u);
    EXPECT_EQ(utf8_boundary_at_or_before(s, 3), 2u);
    EXPECT_EQ(utf8_boundary_at_or_before(s, 4), 2u);
    EXPECT_EQ(utf8_boundary_at_or_before(s, 5), 5u);
    EXPECT_EQ(utf8_boundary_at_or_before(s, 99), s.size());
}

TEST(Text, SentenceWithDetailEndsAsASentence)
{
    struct Case {
        const char* detail;
        const char* sentence;
    };
    // A period is added unless the trimmed detail already ends in a period, question mark or
    // ellipsis; a closing parenthesis does not count, and a blank detail drops the colon as well.
    const Case cases[] = {
        { "status 500", "Failed: status 500." },
        { "it was refused.", "Failed: it was refused." },
        { "really?", "Failed: really?" },
        { "wait…", "Failed: wait…" },
        { "Permission denied (os error 13)", "Failed: Permission denied (os error 13)." },
        { "trailing blanks \n", "Failed: trailing blanks." },
        { "", "Failed." },
        { "  ", "Failed." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(sentence_with_detail("Failed", c.detail), c.sentence);
    }
}

}  // namespace
}  // namespace skyloft::text
