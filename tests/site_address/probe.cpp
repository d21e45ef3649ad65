// Prints every address the program derives from the site, one "name value" line each.

#include <iostream>

#include "main/config/config.h"
#include "site/config.h"

// Defines skyloft::program_version for this probe; no line below prints the version, so a fixed
// value serves.
std::string_view skyloft::program_version()
{
    return "0.0.0";
}

int main()
{
    using namespace skyloft;
    // A default-built SiteConfig holds the addresses the site configuration derives; the program's
    // own constants follow, so both sets can be compared line by line.
    const site::SiteConfig site;
    std::cout << "site-origin " << site.site_origin << '\n'
              << "api-base " << site.api_base() << '\n'
              << "image-origin " << site.image_origin << '\n'
              << "store-download-host " << site.paid_download_host << '\n'
              << "program-site-origin " << config::SITE_ORIGIN << '\n'
              << "program-image-origin " << config::IMAGE_CDN_ORIGIN << '\n'
              << "update-endpoint " << config::UPDATE_ENDPOINT << '\n';
    // Of the policy directives only img-src is printed; if several carry that name, each gets its
    // own line.
    for (const auto& directive : config::POLICY_DIRECTIVES)
        if (directive.name == "img-src")
            std::cout << "img-src " << directive.sources << '\n';
}
