/*
 * Binds the plain typed reads to a record read's context, so each refusal carries the current path
 * to the refused value.
 */
#include "common/json_record.h"

namespace skyloft::json::record {

Read<std::uint64_t> read_u64(const Value& value, ReadContext& context)
{
    return at_path(json::read_u64(value), context);
}

Read<std::uint32_t> read_u32(const Value& value, ReadContext& context)
{
    return at_path(json::read_u32(value), context);
}

Read<std::string> read_text(const Value& value, ReadContext& context)
{
    // Checks the string type itself rather than calling json::read_string, with the same "invalid
    // type" wording.
    if (!value.is_string())
        return std::unexpected(ReadFailure { json::type_error(value, "a string"), context.path });
    return value.get_ref<const std::string&>();
}

Read<bool> read_bool(const Value& value, ReadContext& context)
{
    return at_path(json::read_bool(value), context);
}

}  // namespace skyloft::json::record
