#include "base/json.h"

#include <fmt/format.h>

#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace tw {
namespace {

// nlohmann's parser keeps the last of two equal keys; this callback refuses the second one while
// the object is being read, so nothing of a file with a duplicate key is ever used.
struct DuplicateKeyGuard {
  std::vector<std::vector<std::string>> keys_per_object;
  std::string duplicate;

  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    (void)depth;
    switch (event) {
      case Json::parse_event_t::object_start:
        keys_per_object.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        keys_per_object.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        auto& seen = keys_per_object.back();
        for (const auto& k : seen) {
          if (k == key) {
            duplicate = key;
            throw std::runtime_error("duplicate");
          }
        }
        seen.push_back(key);
        break;
      }
      default:
        break;
    }
    return true;
  }
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  DuplicateKeyGuard guard;
  try {
    Json value = Json::parse(text.begin(), text.end(),
                             [&guard](int depth, Json::parse_event_t event, Json& parsed) {
                               return guard(depth, event, parsed);
                             });
    return value;
  } catch (const Json::exception& e) {
    return fail(e.what());
  } catch (const std::runtime_error&) {
    return fail(fmt::format("duplicate field `{}`", guard.duplicate));
  }
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    auto c = decode_utf8_at(text, i);
    if (!c) {
      out.push_back(text[i++]);  // bytes that are not UTF-8 stay as they are
    } else if (*c == '"' || *c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(*c));
    } else if (is_control_character(*c)) {
      append_backslash_escape(out, *c);
    } else {
      out.append(text, start, i - start);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace tw
