// One page of the user's site library ("/user/downloads"), and the front-end form of what it holds.
#include "fuzz_support.h"
#include "site/records.h"

using namespace skyloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const site::AddressPrefixes prefixes { "https://skyloft.example/", "https://img.skyloft.example/" };
    auto page = site::read_downloads_page(fuzz::as_text(data, size), prefixes);
    if (!page) {
        FUZZ_CHECK(page.error().text.find(" at line ") != std::string::npos, "a refusal tells its place");
        return 0;
    }
    for (auto& item : page->downloads) {
        site::apply_payware_rule(item);
        auto text = site::library_item_json_text(item);
        FUZZ_CHECK(json::parse(text).has_value(), "the front-end form is JSON");
    }
    return 0;
}
