// The strict JSON reader under every option, with the written forms read back.
#include "common/json.h"
#include "fuzz_support.h"

using namespace skyloft;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = fuzz::as_text(data, size);
    // The three option sets differ in how strict they are: both checks refuse, duplicates last-win
    // with a byte order mark skipped, and duplicates last-win with nesting capped at 4, so deep
    // input is refused under the third set alone.
    const json::ParseOptions all_options[] = {
        { json::DuplicateKeys::Refuse, json::ByteOrderMark::Refuse, 128 },
        { json::DuplicateKeys::LastWins, json::ByteOrderMark::Skip, 128 },
        { json::DuplicateKeys::LastWins, json::ByteOrderMark::Refuse, 4 },
    };
    for (const auto& options : all_options) {
        auto value = json::parse(text, options);
        if (!value) {
            // The end position is asked for after every refusal, the empty text (size 0) included,
            // so line counting is exercised on any bytes and must still start at 1.
            auto position = json::position_at(text, text.size());
            FUZZ_CHECK(position.line >= 1, "line numbers start at 1");
            FUZZ_CHECK(!value.error().text().empty(), "a refusal has a text");
            continue;
        }
        (void)json::describe(*value);
        // What is written reads back as the same document (duplicates are gone, so the strict
        // options take it too).
        auto compact = json::to_compact(*value);
        // The depth cap of the first read is kept, so a value taken within 4 levels must also read
        // back within 4 levels from its written form.
        auto again = json::parse(compact, { json::DuplicateKeys::Refuse, json::ByteOrderMark::Refuse, options.max_depth });
        FUZZ_CHECK(again.has_value(), "the compact form reads back");
        // Writing the re-read value must give the same bytes, so a second write changes nothing.
        FUZZ_CHECK(json::to_compact(*again) == compact, "the compact form is stable");
        auto pretty = json::to_pretty(*value);
        auto from_pretty = json::parse(pretty, { json::DuplicateKeys::Refuse, json::ByteOrderMark::Refuse, options.max_depth });
        // The pretty form is compared through its compact form, because only whitespace may differ
        // between the two.
        FUZZ_CHECK(from_pretty.has_value() && json::to_compact(*from_pretty) == compact, "the pretty form reads back");
        (void)json::read_u64(*value);
        (void)json::read_u32(*value);
        (void)json::read_string(*value);
        (void)json::read_bool(*value);
    }
    return 0;
}
