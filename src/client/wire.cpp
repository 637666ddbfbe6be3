/*
 * Reads and writes the protobuf wire format over a byte view. A Reader keeps a position into its
 * data that varint() and next() advance; next() decodes one key, checks it, then consumes that
 * key's value, leaving the position at the next key. Groups are walked by skip_group, which
 * recurses into nested groups and checks structure only, so next() hands back a group's raw bytes.
 * A Writer appends keys and values to its own string until take() moves it out.
 */
#include "client/wire.h"
#include "base/utf8.h"

#include <fmt/format.h>

namespace tw::wire {

// A value outside the six cases, which a cast from a raw byte could produce, falls through to the
// final return.
const char* wire_type_name(WireType type) {
  switch (type) {
    case WireType::Varint:
      return "varint";
    case WireType::Fixed64:
      return "fixed64";
    case WireType::Len:
      return "length-delimited";
    case WireType::StartGroup:
      return "start-group";
    case WireType::EndGroup:
      return "end-group";
    case WireType::Fixed32:
      return "fixed32";
  }
  return "unknown";
}

// Little-endian groups of seven bits, the high bit set on every byte but the last: 0x96 0x01 gives
// 0x16 | (1 << 7) = 150.
Result<std::uint64_t> Reader::varint() {
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos_ >= data_.size()) return fail("truncated varint");
    auto byte = static_cast<std::uint8_t>(data_[pos_++]);
    // The tenth byte lands at bit 63, so only its lowest bit still fits in 64 bits.
    if (i == 9 && byte > 1) return fail("varint longer than 64 bits");
    value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  return fail("varint longer than 10 bytes");
}

Result<Field> Reader::next() {
  auto key = varint();
  if (!key) return fail("key: " + key.error());
  // Keys wider than 32 bits are refused before the shift, so the field number fits in uint32.
  if (*key > 0xffffffffULL) return fail(fmt::format("key {} above 32 bits", *key));
  Field field;
  // The key is number << 3 | type: 0x0a gives field 1 with type 2, length-delimited.
  field.number = static_cast<std::uint32_t>(*key >> 3);
  auto type = static_cast<std::uint8_t>(*key & 7);
  if (type > 5) return fail(fmt::format("field {}: invalid wire type {}", field.number, type));
  field.type = static_cast<WireType>(type);
  if (field.number == 0) return fail("field number 0");
  auto remaining = [&] { return data_.size() - pos_; };
  switch (field.type) {
    case WireType::Varint: {
      auto v = varint();
      if (!v) return fail(fmt::format("field {}: {}", field.number, v.error()));
      field.value = *v;
      break;
    }
    case WireType::Fixed64:
    case WireType::Fixed32: {
      std::size_t size = field.type == WireType::Fixed64 ? 8 : 4;
      if (remaining() < size)
        return fail(fmt::format("field {}: truncated fixed value", field.number));
      // Fixed values are little-endian; field.value starts at 0, so the ORs build it byte by byte.
      for (std::size_t i = 0; i < size; ++i)
        field.value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data_[pos_ + i]))
                       << (8 * i);
      pos_ += size;
      break;
    }
    case WireType::Len: {
      auto size = varint();
      if (!size) return fail(fmt::format("field {}: length: {}", field.number, size.error()));
      // Checked before the cast and the advance, so pos_ never passes the end of data_.
      if (*size > remaining())
        return fail(fmt::format("field {}: length {} beyond the end", field.number, *size));
      field.payload = data_.substr(pos_, static_cast<std::size_t>(*size));
      pos_ += static_cast<std::size_t>(*size);
      break;
    }
    case WireType::StartGroup: {
      std::size_t start = pos_;
      if (auto s = skip_group(field.number, depth_ + 1); !s)
        return fail(fmt::format("group {}: {}", field.number, s.error()));
      // pos_ now lies past the matching end-group key, so the payload runs from just after the
      // start key through that end key.
      field.payload = data_.substr(start, pos_ - start);
      break;
    }
    case WireType::EndGroup:
      return fail(fmt::format("end-group tag {} closes no group", field.number));
  }
  return field;
}

// Skips fields up to the end tag of the group `number`, which is already open.
Status Reader::skip_group(std::uint32_t number, int depth) {
  // next() calls this with depth_ + 1 and each nested group adds one more, so the recursion stops
  // after kMaxDepth levels.
  if (depth > kMaxDepth) return fail("nesting deeper than 100 levels");
  while (true) {
    if (at_end()) return fail("missing end-group tag");
    auto key = varint();
    if (!key) return fail("key: " + key.error());
    if (*key > 0xffffffffULL) return fail(fmt::format("key {} above 32 bits", *key));
    auto inner = static_cast<std::uint32_t>(*key >> 3);
    auto type = static_cast<std::uint8_t>(*key & 7);
    if (type > 5) return fail(fmt::format("field {}: invalid wire type {}", inner, type));
    if (inner == 0) return fail("field number 0");
    switch (static_cast<WireType>(type)) {
      case WireType::EndGroup:
        if (inner != number)
          return fail(fmt::format("end-group tag {} does not close group {}", inner, number));
        return {};
      case WireType::StartGroup:
        if (auto s = skip_group(inner, depth + 1); !s)
          return fail(fmt::format("group {}: {}", inner, s.error()));
        break;
      case WireType::Varint:
        if (auto v = varint(); !v) return fail(fmt::format("field {}: {}", inner, v.error()));
        break;
      case WireType::Fixed64:
      case WireType::Fixed32: {
        // Here type is the raw key bits: 1 is Fixed64, anything else reaching this case is
        // Fixed32.
        std::size_t size = type == 1 ? 8 : 4;
        if (data_.size() - pos_ < size)
          return fail(fmt::format("field {}: truncated fixed value", inner));
        pos_ += size;
        break;
      }
      case WireType::Len: {
        auto size = varint();
        if (!size) return fail(fmt::format("field {}: length: {}", inner, size.error()));
        if (*size > data_.size() - pos_)
          return fail(fmt::format("field {}: length {} beyond the end", inner, *size));
        pos_ += static_cast<std::size_t>(*size);
        break;
      }
    }
  }
}
// 300 is written as 0xac 0x02: the low seven bits 0x2c with the high bit set, then 300 >> 7 = 2.
void Writer::varint(std::uint64_t value) {
  while (value >= 0x80) {
    out_.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<char>(value));
}

void Writer::varint_field(std::uint32_t number, std::uint64_t value) {
  varint((static_cast<std::uint64_t>(number) << 3) | 0);
  varint(value);
}

void Writer::bytes_field(std::uint32_t number, std::string_view bytes) {
  // Key with wire type 2, then the length as a varint, then the bytes unchanged.
  varint((static_cast<std::uint64_t>(number) << 3) | 2);
  varint(bytes.size());
  out_.append(bytes);
}

}  // namespace tw::wire
