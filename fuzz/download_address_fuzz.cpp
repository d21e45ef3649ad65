// The download host rule and the redirect join, on five lines: site origin, site host, an
// extra allowed host, the address and a Location.
#include "fuzz_support.h"
#include "install/download.h"
#include "install/internal/download_request.h"
#include "platform/http.h"

using namespace skyloft;

namespace {

void check_address(const install::InstallJob& job, const std::string& url)
{
    auto host = install::https_host(url);
    if (host) {
        FUZZ_CHECK(!host->empty(), "an https host is never empty");
        for (char c : *host)
            FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.', "a host is lower-case letters, digits, - and .");
    }
    if (install::download_address_allowed(job, url))
        FUZZ_CHECK(url.starts_with("https://"), "only https addresses are allowed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The minimum of 5 makes lines[0] to lines[4] exist even for short input. A sixth or later
    // line is split off but ignored.
    auto lines = fuzz::split_input(fuzz::as_text(data, size), '\n', 5);
    install::InstallJob job;
    // An empty first line stands for no origin, so both the set and the unset case are reached.
    job.site_origin = lines[0].empty() ? std::nullopt : std::optional<std::string>(lines[0]);
    job.site_host = lines[1];
    if (!lines[2].empty())
        job.allowed_hosts.push_back(lines[2]);
    const std::string& url = lines[3];
    const std::string& location = lines[4];

    check_address(job, url);
    // The download module's own redirect join and the http library's resolution both run, and each
    // result must obey the same rules as the starting address.
    check_address(job, install::internal::next_address(url, location));
    if (auto resolved = platform::http::resolve_url(url, location)) {
        check_address(job, *resolved);
        (void)platform::http::origin_of(*resolved);
    }
    (void)platform::http::origin_of(url);
    // Whatever bytes the address holds, its printable prefix must hold no control character and no
    // DEL.
    auto printable = install::printable_prefix(url, 40);
    for (unsigned char c : printable)
        FUZZ_CHECK(c >= 0x20 && c != 0x7F, "no control character is printed");
    return 0;
}
