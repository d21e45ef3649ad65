// The self-update manifest and the versions it compares.
#include "fuzz_support.h"
#include "main/update/manifest.h"

using namespace skyloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = fuzz::as_text(data, size);
    const update::SemanticVersion current { 0, 1, 7, "" };
    // The manifest result holds an optional offer, so a successful read may still offer nothing;
    // both levels are checked before the offer is looked at.
    for (auto rule : { update::AddressRule::HttpsOnly, update::AddressRule::AllowLoopbackHttp }) {
        auto manifest = update::read_manifest(text, current, "linux-x86_64", rule);
        if (manifest && *manifest) {
            FUZZ_CHECK((*manifest)->parsed_version > current, "only a newer version is offered");
            FUZZ_CHECK(update::is_allowed_update_address((*manifest)->url, rule), "the offered address is allowed");
        }
    }

    // Versions: the first line against the second; the order is a total order.
    auto lines = fuzz::split_input(text, '\n', 2);
    // The first two lines of the input give the pair of versions to compare; either may fail to
    // parse.
    auto a = update::parse_version(lines[0]);
    auto b = update::parse_version(lines[1]);
    if (a) {
        FUZZ_CHECK(*a == *a, "a version equals itself");
        if (b) {
            auto forward = *a <=> *b;
            auto backward = *b <=> *a;
            // If a is below b, then b must be above a, and if they compare equal one way they must
            // compare equal the other way.
            FUZZ_CHECK(forward == 0 ? backward == 0 : (forward < 0) == (backward > 0), "the order is antisymmetric");
        }
    }
    (void)update::is_allowed_update_address(lines[0], update::AddressRule::HttpsOnly);
    (void)update::is_allowed_update_address(lines[0], update::AddressRule::AllowLoopbackHttp);
    return 0;
}
