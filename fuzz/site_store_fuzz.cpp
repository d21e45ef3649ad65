// The tolerant readers of the store, purchases, feed and follows answers, and their front-end forms.
#include "fuzz_support.h"
#include "site/store.h"

using namespace skyloft;

namespace {

// Every reader is tried on the same element, since more than one may accept it; each accepted
// record is turned into its front-end form and written, so the writers see whatever the tolerant
// readers let through.
void read_element(const json::Value& element, const site::AddressPrefixes& prefixes)
{
    if (auto item = site::read_store_item(element, prefixes))
        (void)json::to_compact(site::store_item_json(*item));
    if (auto item = site::read_purchase_item(element, prefixes))
        (void)json::to_compact(site::purchase_item_json(*item));
    if (auto item = site::read_feed_item(element, prefixes))
        (void)json::to_compact(site::feed_item_json(*item));
    if (auto category = site::read_category(element, prefixes))
        (void)json::to_compact(site::category_json(*category));
    if (auto item = site::read_site_item(element))
        (void)json::to_compact(site::site_item_json(*item));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    json::ParseOptions options;
    // Last-wins is the only option changed from the defaults, so answers with repeated keys still
    // reach the readers.
    options.duplicate_keys = json::DuplicateKeys::LastWins;
    auto answer = json::parse(fuzz::as_text(data, size), options);
    if (!answer)
        return 0;
    const site::AddressPrefixes prefixes { "https://skyloft.example/", "https://img.skyloft.example/" };
    // The follows reader's result is used without a check; its front-end form must then parse
    // under the default, strict options.
    auto follows = site::read_follows(*answer, prefixes);
    auto follows_text = json::to_compact(site::follows_json(follows));
    FUZZ_CHECK(json::parse(follows_text).has_value(), "the front-end form is JSON");
    // The answer itself is tried as one element, then each element of a top-level "data" or
    // "items" array.
    read_element(*answer, prefixes);
    for (const char* key : { "data", "items" }) {
        const auto* list = json::find(*answer, key);
        // A missing key gives null, and a key holding anything but an array is skipped.
        if (list && list->is_array()) {
            for (const auto& element : *list)
                read_element(element, prefixes);
        }
    }
    return 0;
}
