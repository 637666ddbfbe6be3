#pragma once
// Reading JSON values into the fields of a record, with error texts that name the field or the
// expected type ("missing field `version`", "invalid type: string \"1\", expected u32").
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace tw::record {

// "string \"x\"", "integer `-1`", "floating point `1.5`", "null", "map", "sequence", "boolean".
std::string describe(const Json& value);

Result<std::uint32_t> as_u32(const Json& value);
Result<std::uint64_t> as_u64(const Json& value);
Result<std::string> as_string(const Json& value);
// Null is none; anything else must be a string.
Result<std::optional<std::string>> as_optional_string(const Json& value);
Result<std::optional<std::uint32_t>> as_optional_u32(const Json& value);

std::string missing_field(const char* name);
std::string with_field(const char* name, const std::string& error);

}  // namespace tw::record
