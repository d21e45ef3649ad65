// The minisign readers: the input as a public key, and as the signature file of a fixed
// download checked against a fixed key.
#include "fuzz_support.h"
#include "main/update/signature.h"

using namespace skyloft;

namespace {

// A key made for the fuzz seeds only; it signs nothing else.
constexpr std::string_view FUZZ_PUBLIC_KEY = "RWQo44qMCxUmImlDE+rqFtMgYuIcrupuhB/18p0XHEr0FXtiDeLs2Zyv";
constexpr std::string_view SIGNED_CONTENT = "skyloft fuzz update\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = fuzz::as_text(data, size);
    (void)update::parse_public_key(text);

    static const auto key = update::parse_public_key(FUZZ_PUBLIC_KEY);
    FUZZ_CHECK(key.has_value(), "the fuzz key reads");
    auto verified = update::verify_signature(SIGNED_CONTENT, text, *key);
    if (verified) {
        std::string changed(SIGNED_CONTENT);
        changed.back() = '!';
        FUZZ_CHECK(!update::verify_signature(changed, text, *key), "a changed download fails");
        FUZZ_CHECK(!update::verify_signature(SIGNED_CONTENT.substr(1), text, *key), "a cut download fails");
    }
    return 0;
}
