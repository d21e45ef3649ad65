/*
 * Gives each SiteError its display sentence and front-end kind. text() visits the variant with one
 * lambda per alternative. kind() looks the name up by the variant's index.
 */
#include "site/site_error.h"

#include "common/text.h"

namespace skyloft::site {

namespace {

// Pulls every lambda's call operator into one type, so std::visit calls the overload that matches
// the held alternative and fails to compile if any alternative has none.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace

std::string SiteError::text() const
{
    return std::visit(Overloaded {
                          [](const Unauthorized&) { return std::string("Your sign-in is no longer valid."); },
                          [](const Forbidden& e) { return text::sentence_with_detail("Skyloft does not allow this", e.message); },
                          [](const NotFound&) { return std::string("Skyloft does not know this add-on (anymore)."); },
                          [](const RateLimited&) { return std::string("The daily download limit of your free account is used up."); },
                          [](const Unreachable& e) { return text::sentence_with_detail("Skyloft could not be reached", e.text); },
                          [](const Unexpected& e) { return text::sentence_with_detail("Skyloft sent an unexpected answer", e.text); },
                      },
        variant);
}

std::string_view SiteError::kind() const
{
    // The index alone picks the name, so SITE_ERROR_KINDS must list its names in the variant's
    // alternative order: RateLimited, at index 3, gives "rate_limited".
    return SITE_ERROR_KINDS[variant.index()];
}

}  // namespace skyloft::site
