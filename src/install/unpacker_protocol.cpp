/*
 * Frames each unpacker message for the pipe between unpacker and parent, and reads the frames
 * back. A frame is one type byte, a four-byte little-endian payload length and the payload.
 * Encoder picks the layout by the message's variant type through std::visit, and decode checks
 * every field of that layout before building the message again. MessageReader::next takes whole
 * frames off the front of m_buffer, which its caller fills, and leaves a partial frame in place
 * until more bytes arrive.
 */
#include "install/internal/unpacker_protocol.h"

#include <utility>

#include "install/internal/unpacker.h"

#include "common/text.h"

namespace skyloft::install::internal {

namespace {

// The type byte plus the four length bytes.
constexpr std::size_t HEAD_SIZE = 5;
// Kind byte, "has a code" flag byte and four code bytes, before the text.
constexpr std::size_t FAILURE_HEAD = 6;

// Least significant byte first: 0x0102 written with 2 bytes gives 0x02 then 0x01.
void put_number(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Walks from the last byte back to the first, so the bytes put_number wrote give back the same
// value; the caller must make sure that at + bytes lies within in.
std::uint64_t get_number(std::string_view in, std::size_t at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return value;
}

std::string frame(char type, const std::string& payload)
{
    std::string out(1, type);
    put_number(out, payload.size(), 4);
    return out + payload;
}

// The text cut to `limit` bytes without splitting a UTF-8 character.
std::string_view cut_text(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    // Steps back over continuation bytes (10xxxxxx) so the cut falls before a character's lead
    // byte: "é" (C3 A9) cut to 1 byte looks at A9, moves back to 0 and gives an empty text.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

struct Encoder {
    std::string operator()(const EntryUnpacked& entry) const
    {
        std::string payload;
        put_number(payload, entry.counter, 8);
        // The flag byte keeps an absent total apart from a total of 0, giving 8 + 1 + 8 = 17
        // bytes, the size decode demands.
        payload.push_back(entry.total ? 1 : 0);
        put_number(payload, entry.total.value_or(0), 8);
        return frame('P', payload);
    }
    std::string operator()(const JobError& error) const
    {
        std::string payload;
        payload.push_back(static_cast<char>(error.kind));
        payload.push_back(error.native_code ? 1 : 0);
        // A negative code is stored in two's complement: -1 becomes FF FF FF FF, and
        // decode_failure's cast through int32_t turns it back into -1.
        put_number(payload, static_cast<std::uint32_t>(error.native_code.value_or(0)), 4);
        // The text is cut so the whole payload stays within MAX_PAYLOAD, the length
        // MessageReader::next accepts.
        payload += cut_text(error.text, MAX_PAYLOAD - FAILURE_HEAD);
        return frame('F', payload);
    }
    std::string operator()(const UnpackingDone& done) const
    {
        std::string payload;
        put_number(payload, done.written, 8);
        return frame('D', payload);
    }
    std::string operator()(const UnpackerNote& note) const { return frame('N', std::string(cut_text(note.text, MAX_PAYLOAD))); }
    std::string operator()(const ReadersPlanned& planned) const
    {
        std::string payload;
        // Each share takes 24 bytes, as begin, end and budget, in the order decode_shares reads
        // them.
        for (const auto& share : planned.shares) {
            put_number(payload, share.begin, 8);
            put_number(payload, share.end, 8);
            put_number(payload, share.budget, 8);
        }
        return frame('S', payload);
    }
    std::string operator()(const UnpackerConfined& confined) const
    {
        std::string payload;
        payload.push_back(confined.files ? 1 : 0);
        payload.push_back(confined.signals ? 1 : 0);
        return frame('C', payload);
    }
};

Result<UnpackerMessage> decode_failure(std::string_view payload)
{
    if (payload.size() < FAILURE_HEAD)
        return std::unexpected(Error::invalid("a failure message is too short"));
    auto kind = static_cast<JobErrorKind>(static_cast<unsigned char>(payload[0]));
    // Only these come from unpacking; a download or checksum failure from the unpacker is a lie.
    if (kind != JobErrorKind::Cancelled && kind != JobErrorKind::UnpackFailed && kind != JobErrorKind::WriteFailed)
        return std::unexpected(Error::invalid("a failure message names a kind unpacking does not have"));
    JobError error;
    error.kind = kind;
    if (payload[1] == 1)
        error.native_code = static_cast<int>(static_cast<std::int32_t>(get_number(payload, 2, 4)));
    else if (payload[1] != 0)
        return std::unexpected(Error::invalid("a failure message is malformed"));
    // A cancellation's text is not kept.
    if (kind != JobErrorKind::Cancelled)
        error.text = text::decode_utf8_lossy(payload.substr(FAILURE_HEAD));
    return error;
}

Result<UnpackerMessage> decode_shares(std::string_view payload)
{
    constexpr std::size_t SHARE_SIZE = 24;
    std::size_t count = payload.size() / SHARE_SIZE;
    // A plan shares an archive among at least two readers and at most MAX_SHARES, and a payload
    // that leaves bytes over is refused.
    if (payload.size() % SHARE_SIZE != 0 || count < 2 || count > MAX_SHARES)
        return std::unexpected(Error::invalid("a sharing message is malformed"));
    ReadersPlanned planned;
    for (std::size_t i = 0; i < count; ++i)
        planned.shares.push_back(RarShare { get_number(payload, i * SHARE_SIZE, 8), get_number(payload, i * SHARE_SIZE + 8, 8),
            get_number(payload, i * SHARE_SIZE + 16, 8) });
    return planned;
}

Result<UnpackerMessage> decode(char type, std::string_view payload)
{
    switch (type) {
    case 'P':
        // The flag byte may only be 0 or 1, so each progress payload has one decoding.
        if (payload.size() != 17 || static_cast<unsigned char>(payload[8]) > 1)
            return std::unexpected(Error::invalid("a progress message is malformed"));
        return EntryUnpacked { get_number(payload, 0, 8),
            payload[8] == 1 ? std::optional<std::uint64_t>(get_number(payload, 9, 8)) : std::nullopt };
    case 'F':
        return decode_failure(payload);
    case 'D':
        if (payload.size() != 8)
            return std::unexpected(Error::invalid("a result message is malformed"));
        return UnpackingDone { get_number(payload, 0, 8) };
    case 'N':
        return UnpackerNote { text::decode_utf8_lossy(payload) };
    case 'S':
        return decode_shares(payload);
    case 'C':
        if (payload.size() != 2 || static_cast<unsigned char>(payload[0]) > 1 || static_cast<unsigned char>(payload[1]) > 1)
            return std::unexpected(Error::invalid("a confinement message is malformed"));
        return UnpackerConfined { payload[0] == 1, payload[1] == 1 };
    default:
        return std::unexpected(Error::invalid("a message of an unknown type came"));
    }
}

// The names --kind takes on the unpacker's command line.
constexpr std::pair<ArchiveKind, std::string_view> KIND_NAMES[] = {
    { ArchiveKind::Zip, "zip" },
    { ArchiveKind::SevenZip, "7z" },
    { ArchiveKind::Rar, "rar" },
};

}  // namespace

std::string_view archive_kind_name(ArchiveKind kind)
{
    for (const auto& [known, name] : KIND_NAMES) {
        if (known == kind)
            return name;
    }
    return "";
}

std::optional<ArchiveKind> archive_kind_named(std::string_view name)
{
    for (const auto& [kind, known] : KIND_NAMES) {
        if (known == name)
            return kind;
    }
    return std::nullopt;
}

std::string encode_message(const UnpackerMessage& message)
{
    return std::visit(Encoder {}, message);
}

Result<std::optional<UnpackerMessage>> MessageReader::next()
{
    // Too few bytes to read the length yet: the caller must append more and call again.
    if (m_buffer.size() < HEAD_SIZE)
        return std::nullopt;
    std::uint64_t length = get_number(m_buffer, 1, 4);
    // The length is checked before waiting for the payload, so a frame that claims too much fails
    // at once instead of being buffered.
    if (length > MAX_PAYLOAD)
        return std::unexpected(Error::invalid("a message is longer than any message can be"));
    if (m_buffer.size() < HEAD_SIZE + length)
        return std::nullopt;
    auto decoded = decode(m_buffer[0], std::string_view(m_buffer).substr(HEAD_SIZE, length));
    // The frame is dropped whether or not it decoded, so after a malformed message the next call
    // starts at the following frame.
    m_buffer.erase(0, HEAD_SIZE + length);
    return std::optional<UnpackerMessage>(TRY(std::move(decoded)));
}

}  // namespace skyloft::install::internal
