#pragma once

// The messages the unpacker process sends its parent over one pipe. Each is a frame: one type
// byte, the payload's length as 4 bytes (little-endian), then the payload:
//   'P' entries unpacked (sent in batches, internal/unpacking.h): the count so far (8 bytes), 1
//       when a total follows, total (8 bytes)
//   'F' the unpacking failed: error kind (1 byte), 1 when a native code follows, native code
//       (4 bytes), then the text (the rest)
//   'D' the unpacking succeeded: the bytes written in all (8 bytes)
//   'N' a note for the log: text
//   'S' the RAR archive is to be shared among readers, unpacked by none yet: for each reader its
//       first entry, the entry after its last, and its budget (8 bytes each); 2 to MAX_SHARES readers
//   'C' how the unpacker is confined, before it reads the archive: 1 when its file access is
//       confined (0 when not), then 1 when its signals are scoped (0 when not)
// Numbers are little-endian. The child ends with exactly one 'F', 'D' or 'S' frame; the parent
// treats anything else (an unknown type, a wrong length, a frame after the last, a payload
// larger than MAX_PAYLOAD) as a break of the protocol.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "install/internal/unpacking.h"
#include "install/job.h"

namespace skyloft::install::internal {

inline constexpr std::size_t MAX_PAYLOAD = 64 * 1024;

struct EntryUnpacked {
    std::uint64_t counter = 0;
    std::optional<std::uint64_t> total;
};
struct UnpackingDone {
    std::uint64_t written = 0;
};
struct UnpackerNote {
    std::string text;
};
struct UnpackerConfined {
    bool files = false;    // it opens nothing by path outside the staging folder and the archive
    bool signals = false;  // it signals no process outside itself
    bool operator==(const UnpackerConfined&) const = default;
};
inline constexpr std::size_t MAX_SHARES = 64;
struct ReadersPlanned {
    std::vector<RarShare> shares;
};
using UnpackerMessage = std::variant<EntryUnpacked, JobError, UnpackingDone, UnpackerNote, ReadersPlanned, UnpackerConfined>;

// The frame of one message. A JobError's text is cut to fit MAX_PAYLOAD (at a character
// boundary); its other members than kind, text and native code are not sent.
[[nodiscard]] std::string encode_message(const UnpackerMessage& message);

// Collects the bytes read from the pipe and takes whole messages out of them.
class MessageReader {
public:
    void append(std::string_view bytes) { m_buffer.append(bytes); }
    // The next whole message; none while its bytes have not all arrived. Error (Invalid): why
    // the bytes are no frame of the protocol (a failure is only one of the failure kinds unpacking has).
    [[nodiscard]] Result<std::optional<UnpackerMessage>> next();
    // True when bytes of an unfinished frame are left.
    [[nodiscard]] bool holds_partial_frame() const { return !m_buffer.empty(); }

private:
    std::string m_buffer;
};

}  // namespace skyloft::install::internal
