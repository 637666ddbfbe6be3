#pragma once
// JSON as the launcher reads and writes it: key order kept, duplicate keys refused.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "base/result.h"

namespace tw {

using Json = nlohmann::ordered_json;

// Parses exactly one JSON value surrounded only by white space. A key that occurs twice in one
// object is an error. The error is the reader's message (it names the position or the key).
Result<Json> parse_json_strict(std::string_view text);

// The compact form used over IPC and in events.
std::string to_compact_json(const Json& value);
// The pretty form of the launcher's files: two-space indent, no final line feed.
std::string to_pretty_json(const Json& value);

// The quoted form of log lines and error texts: between double quotes, with a backslash before a
// double quote or backslash and backslash escapes for control characters.
std::string quoted(std::string_view text);

}  // namespace tw
