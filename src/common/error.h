#pragma once

// The one failure type of the back end, and the early return that passes it up.
//
// An Error says what kind of failure it is (callers branch on the kind, never on the text), the
// system's code behind it where there is one (for the log), and the text the user sees, exactly
// as the product words it. Errors are built where the path, address or entry name is known and
// passed up unchanged elsewhere. Module errors that carry more than this (a site error's kind
// on the wire, an install job's sizes) keep their own types.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace skyloft {

enum class ErrorKind {
    System,   // the operating system (or a library on its behalf) failed a call; `code` says which
    Invalid,  // what was given or read cannot be used: a malformed file, an argument out of range
    Refused,  // a rule of the program says no: a folder rule, an unapproved folder
    Busy,     // another operation holds what this one needs
    Missing,  // what was asked for does not exist
};

struct Error {
    ErrorKind kind = ErrorKind::Invalid;
    int code = 0;      // the errno or library code behind the failure; 0 when it is the program's own judgement
    std::string text;  // what the user sees

    [[nodiscard]] static Error system(int code, std::string text) { return { ErrorKind::System, code, std::move(text) }; }
    [[nodiscard]] static Error invalid(std::string text) { return { ErrorKind::Invalid, 0, std::move(text) }; }
    [[nodiscard]] static Error refused(std::string text) { return { ErrorKind::Refused, 0, std::move(text) }; }
    [[nodiscard]] static Error busy(std::string text) { return { ErrorKind::Busy, 0, std::move(text) }; }
    [[nodiscard]] static Error missing(std::string text) { return { ErrorKind::Missing, 0, std::move(text) }; }

    // The same failure with its text led by `prefix` ("Could not read {file}: " + text).
    [[nodiscard]] Error prefixed(std::string_view prefix) &&
    {
        text.insert(0, prefix);
        return std::move(*this);
    }

    friend bool operator==(const Error&, const Error&) = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

}  // namespace skyloft

// TRY(expression): the value of a successful result, or an early return of its error from the
// enclosing function, whose error type must be constructible from it:
//
//     auto manifest = TRY(read_manifest(folder));
//     TRY(write_file_replacing(path, text));
//
// A GNU statement expression (g++ and clang), as there is no other way to return from inside an
// expression; the result is moved out, so the expression may name a local only when it is not
// used afterwards.
#define TRY(...)                                                                    \
    ({                                                                              \
        auto&& skyloft_try_result_ = (__VA_ARGS__);                                 \
        if (!skyloft_try_result_)                                                   \
            return std::unexpected(std::move(skyloft_try_result_).error());         \
        std::move(skyloft_try_result_).value();                                     \
    })
