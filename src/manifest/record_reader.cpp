/*
 * Converts JSON values into the integer, string and optional types of record fields, failing with
 * a text that names the value's JSON type and the expected type. describe renders the offending
 * value for those texts. missing_field builds the text for an absent field, and with_field appends
 * the field name to an error returned by one of the as_ functions.
 */
#include "manifest/record_reader.h"

#include <fmt/format.h>

#include <limits>

namespace tw::record {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string:
      return "string " + tw::quoted(value.get_ref<const std::string&>());
    // Both integer kinds read as "integer", but only number_unsigned passes as_u64 and as_u32, so
    // -1 fails as "invalid type: integer `-1`, expected u64".
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    default:
      return "unsupported value";
  }
}

Result<std::uint64_t> as_u64(const Json& value) {
  if (value.type() != Json::value_t::number_unsigned)
    return fail(fmt::format("invalid type: {}, expected u64", describe(value)));
  return value.get<std::uint64_t>();
}

Result<std::uint32_t> as_u32(const Json& value) {
  if (value.type() != Json::value_t::number_unsigned)
    return fail(fmt::format("invalid type: {}, expected u32", describe(value)));
  auto n = value.get<std::uint64_t>();
  // A value such as 4294967296 has the right JSON type but is too large, so it fails as an invalid
  // value rather than an invalid type.
  if (n > std::numeric_limits<std::uint32_t>::max())
    return fail(fmt::format("invalid value: integer `{}`, expected u32", n));
  return static_cast<std::uint32_t>(n);
}

Result<std::string> as_string(const Json& value) {
  if (!value.is_string())
    return fail(fmt::format("invalid type: {}, expected a string", describe(value)));
  return value.get<std::string>();
}

Result<std::optional<std::string>> as_optional_string(const Json& value) {
  // Null gives none with no error; a present value of any other wrong type fails with as_string's
  // message.
  if (value.is_null()) return std::optional<std::string>{};
  auto s = as_string(value);
  if (!s) return fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

Result<std::optional<std::uint32_t>> as_optional_u32(const Json& value) {
  if (value.is_null()) return std::optional<std::uint32_t>{};
  auto n = as_u32(value);
  if (!n) return fail(n.error());
  return std::optional<std::uint32_t>(*n);
}

std::string missing_field(const char* name) {
  return fmt::format("missing field `{}`", name);
}

std::string with_field(const char* name, const std::string& error) {
  return fmt::format("{} in field `{}`", error, name);
}

}  // namespace tw::record
