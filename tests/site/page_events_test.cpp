// The sync's reading of the library pages without a tree, held against the tree reading: the
// same records from every page it accepts, and the tree's own answer for every page it leaves.

#include "site/internal/page_events.h"

#include <gtest/gtest.h>

#include "site_values.h"

namespace skyloft::site {
namespace {

// A page as the front end sees it, written by the tree writer.
std::string page_form(const DownloadsPage& page)
{
    // Each item is written as its compact front-end text on its own line, then the page count or
    // "no meta", so two pages compare equal only when items, order and meta all match.
    std::string out = "downloads:";
    for (const auto& item : page.downloads)
        out += json::to_compact(library_item_json(item)) + "\n";
    // The varied page's total of 4294967295 is written in decimal, so a narrowed count would show
    // as a mismatch.
    out += page.meta ? "meta:" + std::to_string(page.meta->total_pages) : "no meta";
    return out;
}

std::string page_form(const Result<DownloadsPage>& page)
{
    // A refused page shows its error text, so two readers that refuse must also agree on the
    // message.
    return page ? page_form(*page) : "refused: " + page.error().text;
}

// Every odd value a site may send, in the form the site writes: escapes, raw and escaped
// Unicode, nulls, absent and unknown keys (nested, with their own nulls and huge numbers), the
// largest numbers, every kind of author, and white space between tokens.
constexpr const char* VARIED_PAGE = R"( {
  "shop": {"banner": [1, -2, 3.5, 1e300, 18446744073709551616, null, {"a": {"b": []}}], "x": "y"},
  "downloads": [
    {"file_id": 18446744073709551615, "title": "Esc \"q\" \\ \/ \b\f\n\r\t \u0001 \u001f \u007f end",
     "slug": null, "author": null, "category": "Ca\u00e9t \ud83d\ude00 ü 日本", "simulator": [], "thumbnail": null,
     "link": null, "icao": null, "is_payware": false, "version": null, "latest_version": null, "auto_install": null,
     "size": null, "update_available": false, "items": []},
    {"file_id": 0},
    {"items": [{"packages": [{}]}, {"item_id": 0, "title": null, "latest_version": null, "size": null,
       "size_bytes": null, "format": null, "scan_status": null, "installable": null, "packages": [],
       "downloaded_version": null, "update_available": false}], "file_id": 2, "rating": {"stars": null, "n": -4}},
    {"file_id": 3, "title": "Payware", "is_payware": true,
     "author": {"id": 12, "name": " Ann\u00a0", "username": "ann", "profile_url": "https://skyloft.example/u/ann",
       "avatar": "https://images.skyloft.example/a.png", "cover": "http://elsewhere.example/c.png", "pro_creator": true,
       "donation": [{"provider": "paypal", "url": "https://paypal.example/ann"}, {"provider": "nobody", "url": "x"}],
       "addon_count": 18446744073709551615, "follower_count": -1, "extra": [null, {"deep": [[]]}]},
     "simulator": ["msfs2020", "m\u00e9 \"2024\""], "auto_install": true},
    {"file_id": 4, "author": " Bob ", "simulator": ["x"], "auto_install": false, "update_available": true,
     "items": [{"item_id": 9, "title": "Main", "latest_version": "1.3.0", "size": "120 MB", "size_bytes": 18446744073709551615,
       "format": "zip", "scan_status": "ok", "installable": false, "downloaded_version": "1.2.0", "update_available": true,
       "packages": [{"folder": "a-b", "layout_hash": "ab12"}, {"layout_hash": null, "folder": "\u00e9\\x", "other": 1}]}]},
    {"file_id": 5, "author": 17}, {"file_id": 6, "author": [1, "x"]}, {"file_id": 7, "author": {"username": "  "}},
    {"file_id": 8, "author": {"name": "Cy", "donation": null}, "is_payware": true}
  ],
  "meta": {"total_pages": 4294967295, "per_page": 200}
}
)";

// The varied page must be accepted by the event reader, give the same records as the tree reader,
// and read_downloads_page must produce the same form.
TEST(DownloadsPageEvents, ReadsTheVariedPageAsTheTreeDoes)
{
    auto events = internal::read_downloads_page_events(VARIED_PAGE, PREFIXES);
    ASSERT_TRUE(events) << "the page the site writes is read without a tree";
    auto tree = internal::read_downloads_page_tree(VARIED_PAGE, PREFIXES);
    ASSERT_TRUE(tree) << tree.error().text;
    // All nine entries are kept, including those whose author is a number, an array or an object
    // with a blank username, so an unusable author does not remove the file from the page.
    ASSERT_EQ(events->downloads.size(), 9u);
    EXPECT_EQ(page_form(*events), page_form(*tree));
    EXPECT_EQ(page_form(read_downloads_page(VARIED_PAGE, PREFIXES)), page_form(*tree));
    // What adoption is handed of each file, which the front-end form does not show whole.
    for (std::size_t i = 0; i < tree->downloads.size(); ++i) {
        SCOPED_TRACE(i);
        // Item and package counts are asserted before indexing, so a mismatch stops the loop
        // instead of reading past the shorter list.
        FilePackages a = packages_of(LibraryItem(events->downloads[i]));
        FilePackages b = packages_of(LibraryItem(tree->downloads[i]));
        ASSERT_EQ(a.items.size(), b.items.size());
        for (std::size_t j = 0; j < a.items.size(); ++j) {
            ASSERT_EQ(a.items[j].packages.size(), b.items[j].packages.size());
            for (std::size_t k = 0; k < a.items[j].packages.size(); ++k) {
                EXPECT_EQ(a.items[j].packages[k].folder, b.items[j].packages[k].folder);
                EXPECT_EQ(a.items[j].packages[k].layout_hash, b.items[j].packages[k].layout_hash);
            }
        }
    }
}

// The event reader returns no value both for forms it does not handle and for invalid text; in
// every case read_downloads_page must give the tree reader's answer, including its error text.
TEST(DownloadsPageEvents, LeavesOtherFormsAndEveryRefusalToTheTree)
{
    struct Case {
        const char* text;
        bool read_without_tree;
    };
    // 125 nested arrays inside an unknown key are read without a tree, while 126, there or as the
    // author, fall among the refusals, so the depth boundary lies between the two counts.
    const std::string deep_skipped = "{\"downloads\":[{\"file_id\":1,\"x\":" + std::string(125, '[') + std::string(125, ']') + "}]}";
    const std::string too_deep = "{\"downloads\":[{\"file_id\":1,\"x\":" + std::string(126, '[') + std::string(126, ']') + "}]}";
    const std::string too_deep_author = "{\"downloads\":[{\"file_id\":1,\"author\":" + std::string(126, '[') + std::string(126, ']') + "}]}";
    // A NUL after otherwise valid JSON; it is kept in a std::string because c_str would end the
    // text at the NUL.
    const std::string nul = std::string("{\"downloads\":[]}") + '\0';
    // The first four are read without a tree: a missing downloads or meta key, null meta and an
    // empty meta object are all accepted. Among the refusals, duplicate keys are refused at every
    // depth: in an unknown value, in the item, in the author and at the top level.
    const Case cases[] = {
        { "{}", true },
        { "{\"meta\":null}", true },
        { "{\"downloads\":[],\"meta\":{}}", true },
        { deep_skipped.c_str(), true },
        // Forms only the tree reads.
        { "[]", false },
        { "[[],null]", false },
        { "{\"downloads\":[[7]]}", false },
        { "{\"downloads\":[{\"file_id\":1,\"items\":[[3,\"t\"]]}]}", false },
        { "{\"downloads\":[{\"file_id\":1,\"items\":[{\"packages\":[[\"f\"]]}]}]}", false },
        { "{\"meta\":[3]}", false },
        // Refusals: of the text, of a value's type, of a missing or repeated key.
        { too_deep.c_str(), false },
        { too_deep_author.c_str(), false },
        { nul.c_str(), false },
        { "\xEF\xBB\xBF{}", false },
        { "{\"downloads\":[]} x", false },
        { "{\"downloads\":[{\"file_id\":1,\"title\":\"\xC3\"}]}", false },
        { "{\"downloads\":[{\"file_id\":1,\"x\":1e400}]}", false },
        { "{\"downloads\":[{\"file_id\":1,\"x\":{\"a\":1,\"a\":2}}]}", false },
        { "{\"downloads\":[{\"file_id\":1,\"x\":1,\"x\":2}]}", false },
        { "{\"downloads\":[{\"file_id\":1,\"file_id\":2}]}", false },
        { "{\"downloads\":[{\"file_id\":1,\"author\":{\"name\":\"a\",\"name\":\"b\"}}]}", false },
        { "{\"downloads\":[],\"downloads\":[]}", false },
        { "{\"downloads\":[{\"title\":\"x\"}]}", false },
        { "{\"downloads\":[{\"file_id\":-1}]}", false },
        { "{\"downloads\":[{\"file_id\":1.0}]}", false },
        { "{\"downloads\":[{\"file_id\":18446744073709551616}]}", false },
        { "{\"downloads\":[{\"file_id\":1,\"title\":null}]}", false },
        { "{\"downloads\":[{\"file_id\":1,\"is_payware\":null}]}", false },
        { "{\"downloads\":[{\"file_id\":1,\"simulator\":[null]}]}", false },
        { "{\"downloads\":[{\"file_id\":1,\"items\":[{\"size_bytes\":\"5\"}]}]}", false },
        { "{\"downloads\":[{\"file_id\":1,\"items\":[{\"packages\":[{\"folder\":null}]}]}]}", false },
        { "{\"downloads\":[{\"file_id\":1,\"items\":null}]}", false },
        { "{\"downloads\":null}", false },
        { "{\"downloads\":[1]}", false },
        { "{\"meta\":{\"total_pages\":4294967296}}", false },
        { "{\"meta\":{\"total_pages\":\"2\"}}", false },
        { "\"page\"", false },
        { "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Matched by address: only the nul case's c_str has it, and that text is rebuilt with its
        // full length so the NUL reaches the readers.
        std::string_view text = c.text == nul.c_str() ? std::string_view(nul) : std::string_view(c.text);
        EXPECT_EQ(internal::read_downloads_page_events(text, PREFIXES).has_value(), c.read_without_tree);
        EXPECT_EQ(page_form(read_downloads_page(text, PREFIXES)), page_form(internal::read_downloads_page_tree(text, PREFIXES)));
    }
}

// The direct text writer must give exactly the compact text of the tree form for every item of the
// varied page and for an added item.
TEST(LibraryItemText, IsTheCompactTextOfTheTreeForm)
{
    auto page = internal::read_downloads_page_tree(VARIED_PAGE, PREFIXES);
    ASSERT_TRUE(page) << page.error().text;
    LibraryItem invalid_utf8;
    // A cut-off sequence and stray bytes in the title and simulator names check that both writers
    // handle invalid UTF-8 the same way.
    invalid_utf8.title = "bad \xC3( \xFF end";
    invalid_utf8.simulator = { "\xE2\x82", "ok" };
    page->downloads.push_back(invalid_utf8);
    for (auto& item : page->downloads) {
        SCOPED_TRACE(item.file_id);
        // Each item goes through apply_payware_rule before the comparison, so the check covers
        // items in the state after that rule.
        apply_payware_rule(item);
        EXPECT_EQ(library_item_json_text(item), json::to_compact(library_item_json(item)));
    }
}

}  // namespace
}  // namespace skyloft::site
