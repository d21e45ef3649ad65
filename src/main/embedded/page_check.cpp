/*
 * Scans HTML text once, left to right, for the first inline script without building a document
 * tree. find_inline_script walks from '<' to '<', skipping comments and anything that does not
 * open a tag. It reads each tag's name and attribute names with read_tag, and jumps over a script
 * element's text to its closing tag.
 */
#include "main/embedded/page_check.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace skyloft::embedded {

namespace {

char lower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool is_name_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':';
}

struct Tag {
    std::string name;
    std::vector<std::string> attributes;  // lower-cased names
    std::size_t end = 0;                  // index after '>'
};

// Reads the tag starting at `start` ('<'); quoted attribute values may hold '>'.
Tag read_tag(std::string_view html, std::size_t start)
{
    Tag tag;
    std::size_t i = start + 1;
    while (i < html.size() && is_name_char(html[i]))
        tag.name += lower(html[i++]);
    while (i < html.size() && html[i] != '>') {
        // Blanks and '/' between attributes are skipped, so a self-closing "<br/>" adds no
        // attribute.
        if (std::isspace(static_cast<unsigned char>(html[i])) || html[i] == '/') {
            ++i;
            continue;
        }
        std::string attribute;
        while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '=' && html[i] != '>')
            attribute += lower(html[i++]);
        if (!attribute.empty())
            tag.attributes.push_back(attribute);
        while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i])))
            ++i;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && std::isspace(static_cast<unsigned char>(html[i])))
                ++i;
            // A quoted value runs to the same quote character, so '>' or a blank inside it does
            // not end the tag; the ++i below steps past the closing quote.
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                char quote = html[i++];
                while (i < html.size() && html[i] != quote)
                    ++i;
                ++i;
            } else {
                while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '>')
                    ++i;
            }
        }
    }
    tag.end = i + 1;
    return tag;
}

}  // namespace

std::optional<std::size_t> find_inline_script(std::string_view html)
{
    std::size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        // An unclosed comment hides the rest of the page, so no script can be found after it.
        if (html.substr(i, 4) == "<!--") {
            auto end = html.find("-->", i + 4);
            if (end == std::string_view::npos)
                return std::nullopt;
            i = end + 3;
            continue;
        }
        // Only '<' followed by a letter starts a tag; closing tags, "<!DOCTYPE" and a bare "<" are
        // stepped past one character at a time.
        if (i + 1 >= html.size() || !std::isalpha(static_cast<unsigned char>(html[i + 1]))) {
            ++i;
            continue;
        }
        Tag tag = read_tag(html, i);
        const auto has = [&](std::string_view name) { return std::ranges::find(tag.attributes, name) != tag.attributes.end(); };
        // Attribute names are already lower-cased, so "onClick" counts; the name must be longer
        // than "on" itself.
        const bool handler = std::ranges::any_of(tag.attributes, [](const std::string& a) { return a.size() > 2 && a.starts_with("on"); });
        if ((tag.name == "script" && !has("src")) || handler)
            return static_cast<std::size_t>(std::count(html.begin(), html.begin() + static_cast<std::ptrdiff_t>(i), '\n')) + 1;
        i = tag.end;
        if (tag.name == "script") {
            // Skip the element's text: "<" inside a script is not markup.
            auto close = i;
            while (close < html.size()) {
                close = html.find("</", close);
                if (close == std::string_view::npos)
                    return std::nullopt;
                std::string candidate;
                // Only the six characters after "</" are compared, lower-cased, so "</SCRIPT>"
                // closes the element; any other "</" is stepped over by two.
                for (char c : html.substr(close + 2, 6))
                    candidate += lower(c);
                if (candidate == "script")
                    break;
                close += 2;
            }
            // i stops at the "</", which the letter check then skips.
            i = close;
        }
    }
    return std::nullopt;
}

}  // namespace skyloft::embedded
