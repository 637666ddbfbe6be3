#include "base/json.h"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace tw {
namespace {

// Builds the value while it is read and refuses the second of two equal keys in one object, so
// nothing of a text with a duplicate key is ever used. Each open object keeps a hash set of its
// keys, and members are appended without the ordered map's own (linear) key search: reading is
// linear in the size of the text. nlohmann's reader does the lexing and its errors are its own.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  Json take() { return std::move(root_); }
  const std::optional<std::string>& error() const { return error_; }

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t) override {
    open_.push_back(add_container(Json::object()));
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& value) override {
    if (!keys_.back().insert(value).second) {
      error_ = fmt::format("duplicate field `{}`", value);
      return false;
    }
    pending_key_ = std::move(value);
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open_.push_back(add_container(Json::array()));
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

 private:
  // Places a value in the innermost open container (or as the document) and answers where it
  // now lives. Only the innermost container grows, so the places of the outer ones stay valid.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    auto& members = static_cast<Json::object_t::Container&>(parent.get_ref<Json::object_t&>());
    members.emplace_back(std::move(pending_key_), std::move(value));
    return &members.back().second;
  }
  bool add(Json value) {
    place(std::move(value));
    return true;
  }
  Json* add_container(Json empty) { return place(std::move(empty)); }

  Json root_;
  std::vector<Json*> open_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string pending_key_;
  std::optional<std::string> error_;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  StrictBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder) || builder.error())
    return fail(builder.error().value_or("invalid JSON"));
  return builder.take();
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
