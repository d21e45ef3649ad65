/*
 * Reads the update manifest and orders semantic versions. read_manifest parses the JSON object and
 * validates the version, optional notes and date. It returns none when the version is not newer
 * than the current one, and only then requires the platform's entry with its url and signature,
 * checking the url against the address rule. parse_version strips build metadata after '+', then
 * the pre-release part after '-', and requires exactly three numbers. Ordering follows semantic
 * version precedence, with build metadata ignored. Format errors start with "The update
 * information is not valid: ".
 */
#include "main/update/manifest.h"

#include <cctype>
#include <charconv>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "common/text.h"

namespace skyloft::update {

namespace {

// Accepts only a whole run of decimal digits without a leading zero: "0" gives 0, while "07",
// "7a", "" and values beyond 64 bits give none.
std::optional<std::uint64_t> parse_number(std::string_view text)
{
    // Semantic versions forbid leading zeros.
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Keeps empty parts: "a..b" gives "a", "", "b", and an empty text gives one empty part, which
// is_identifier then rejects.
std::vector<std::string_view> split_dots(std::string_view text)
{
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

bool is_identifier(std::string_view part)
{
    if (part.empty())
        return false;
    for (char c : part)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
            return false;
    return true;
}

Error invalid(std::string detail)
{
    return Error::invalid("The update information is not valid: " + detail);
}

// A missing key and a value of the wrong type give different messages, e.g. "missing field
// `version`".
Result<std::string> required_string(const json::Value& object, std::string_view key)
{
    const json::Value* value = json::find(object, key);
    if (!value)
        return std::unexpected(invalid("missing field `" + std::string(key) + "`"));
    auto text = json::read_string(*value);
    if (!text)
        return std::unexpected(invalid(text.error().text + " at `" + std::string(key) + "`"));
    return *text;
}

// An absent key and a JSON null both mean none; any other non-string value is an error.
Result<std::optional<std::string>> optional_string(const json::Value& object, std::string_view key)
{
    const json::Value* value = json::find(object, key);
    if (!value || value->is_null())
        return std::optional<std::string>();
    auto text = json::read_string(*value);
    if (!text)
        return std::unexpected(invalid(text.error().text + " at `" + std::string(key) + "`"));
    return std::optional<std::string>(*text);
}

}  // namespace

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b)
{
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0)
        return c;
    // When only one side has a pre-release, it is the lower one: 1.0.0-rc.1 < 1.0.0. Two empty
    // pre-releases are equal.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty();
    auto left = split_dots(a.pre_release);
    auto right = split_dots(b.pre_release);
    // Numeric parts compare as numbers (rc.2 < rc.10), a numeric part is lower than an
    // alphanumeric one, and alphanumeric parts compare by bytes.
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        auto l = parse_number(left[i]);
        auto r = parse_number(right[i]);
        if (l && r) {
            if (auto c = *l <=> *r; c != 0)
                return c;
        } else if (l || r) {
            return l ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = left[i].compare(right[i]); c != 0) {
            return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
        }
    }
    // When every shared part is equal, more parts rank higher: alpha < alpha.1.
    return left.size() <=> right.size();
}

Result<SemanticVersion> parse_version(std::string_view text)
{
    const std::string error = "invalid version `" + std::string(text) + "`";
    std::string_view rest = text;
    // Build metadata is validated and then dropped, so it never affects comparison.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        for (auto part : split_dots(rest.substr(plus + 1)))
            if (!is_identifier(part))
                return std::unexpected(Error::invalid(error));
        rest = rest.substr(0, plus);
    }
    SemanticVersion version;
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        for (auto part : split_dots(version.pre_release))
            if (!is_identifier(part) || (part.find_first_not_of("0123456789") == std::string_view::npos && !parse_number(part)))
                return std::unexpected(Error::invalid(error));
        rest = rest.substr(0, dash);
    }
    auto numbers = split_dots(rest);
    if (numbers.size() != 3)
        return std::unexpected(Error::invalid(error));
    auto major = parse_number(numbers[0]), minor = parse_number(numbers[1]), patch = parse_number(numbers[2]);
    if (!major || !minor || !patch)
        return std::unexpected(Error::invalid(error));
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

bool is_allowed_update_address(std::string_view url, AddressRule rule)
{
    if (url.size() > 8 && text::equal_ignoring_ascii_case(url.substr(0, 8), "https://"))
        return true;
    if (rule != AddressRule::AllowLoopbackHttp)
        return false;
    for (std::string_view host : { "http://127.0.0.1", "http://[::1]", "http://localhost" }) {
        if (url.size() > host.size() && text::equal_ignoring_ascii_case(url.substr(0, host.size()), host)) {
            char next = url[host.size()];
            if (next == '/' || next == ':')
                return true;
        }
    }
    return false;
}

Result<std::optional<UpdateManifest>> read_manifest(std::string_view text,
    const SemanticVersion& current_version, std::string_view platform_key, AddressRule rule)
{
    json::ParseOptions options;
    options.byte_order_mark = json::ByteOrderMark::Skip;
    auto document = json::parse(text, options);
    if (!document)
        return std::unexpected(invalid(document.error().text()));
    if (!document->is_object())
        return std::unexpected(invalid(json::type_error(*document, "a map")));

    UpdateManifest manifest;
    auto version = TRY(required_string(*document, "version"));
    auto parsed = parse_version(version);
    if (!parsed)
        return std::unexpected(invalid(parsed.error().text));
    manifest.version = version;
    manifest.parsed_version = *parsed;

    auto notes = TRY(optional_string(*document, "notes"));
    // Notes that are only white space are dropped; others are stored trimmed.
    if (notes && !text::trim_white_space(*notes).empty())
        manifest.notes = std::string(text::trim_white_space(*notes));
    manifest.date = TRY(optional_string(*document, "date"));

    // Checked before platforms are read, so a manifest that is not newer returns none even when
    // its platforms section is absent or malformed.
    if (!(manifest.parsed_version > current_version))
        return std::optional<UpdateManifest>();

    const json::Value* platforms = json::find(*document, "platforms");
    if (!platforms)
        return std::unexpected(invalid("missing field `platforms`"));
    if (!platforms->is_object())
        return std::unexpected(invalid(json::type_error(*platforms, "a map") + " at `platforms`"));
    const json::Value* entry = json::find(*platforms, platform_key);
    // A missing or non-object platform entry is reported as missing, not as invalid information.
    if (!entry || !entry->is_object())
        return std::unexpected(Error::missing("The update information has no download for this system."));
    manifest.url = TRY(required_string(*entry, "url"));
    manifest.signature = TRY(required_string(*entry, "signature"));
    // The message names https even when loopback http would also have been accepted.
    if (!is_allowed_update_address(manifest.url, rule))
        return std::unexpected(invalid("the download address `" + manifest.url + "` is not an https address"));
    return std::optional<UpdateManifest>(std::move(manifest));
}

}  // namespace skyloft::update
