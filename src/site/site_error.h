#pragma once

// The failure of one site request, with its user-facing text and its front-end kind.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace skyloft::site {

struct Unauthorized {};
struct Forbidden {
    std::string message;
};
struct NotFound {};
struct RateLimited {
    std::optional<std::uint64_t> retry_after;  // seconds
    std::optional<std::string> reset_at;       // as the site wrote it
};
struct Unreachable {
    std::string text;  // the transport's description
};
struct Unexpected {
    std::string text;  // what was wrong with the answer
};

struct SiteError {
    std::variant<Unauthorized, Forbidden, NotFound, RateLimited, Unreachable, Unexpected> variant;

    // The display text: "Your sign-in is no longer valid.", "Skyloft does not allow this: {}",
    // "Skyloft does not know this add-on (anymore).", "The daily download limit of your free
    // account is used up.", "Skyloft could not be reached: {}", "Skyloft sent an unexpected
    // answer: {}". Each {} ends as a sentence (a full stop added when it has none; a blank one
    // leaves the colon out), so that a sentence the front end appends stands apart.
    [[nodiscard]] std::string text() const;
    // "unauthorized", "forbidden", "not_found", "rate_limited", "network" or "other".
    [[nodiscard]] std::string_view kind() const;

    template <class T>
    [[nodiscard]] bool is() const
    {
        return std::holds_alternative<T>(variant);
    }
};

// The kinds in variant order.
inline constexpr std::string_view SITE_ERROR_KINDS[] = { "unauthorized", "forbidden", "not_found", "rate_limited", "network", "other" };

}  // namespace skyloft::site
