// The site's strict answers: the user, the download ticket, a library change, an add-on and an
// error body, each read from the same text.
#include "fuzz_support.h"
#include "site/answers.h"

using namespace skyloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = fuzz::as_text(data, size);
    const site::AddressPrefixes prefixes { "https://skyloft.example/", "https://img.skyloft.example/" };
    (void)site::read_me_response(text);
    (void)site::read_download_ticket(text);
    (void)site::read_change_answer(text);
    (void)site::read_addon_answer(text, prefixes);
    (void)site::read_error_body(text);
    return 0;
}
