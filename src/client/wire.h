#pragma once
// The protobuf wire format: reading fields one at a time (unknown ones skipped by the caller,
// groups skipped whole) and writing the few kinds of field the requests use.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tw::wire {

enum class WireType : std::uint8_t {
  Varint = 0,
  Fixed64 = 1,
  Len = 2,
  StartGroup = 3,
  EndGroup = 4,
  Fixed32 = 5,
};

// Messages and groups may nest this deep below the outermost message.
inline constexpr int kMaxDepth = 100;

const char* wire_type_name(WireType type);

struct Field {
  std::uint32_t number = 0;
  WireType type = WireType::Varint;
  std::uint64_t value = 0;   // Varint, Fixed32, Fixed64
  std::string_view payload;  // Len: the bytes; StartGroup: the group's content
};

class Reader {
 public:
  // depth: how deep the message being read lies below the outermost one.
  Reader(std::string_view data, int depth) : data_(data), depth_(depth) {}
  bool at_end() const { return pos_ == data_.size(); }
  // Reads one whole field: key and value; a group up to its matching end tag.
  Result<Field> next();

 private:
  Result<std::uint64_t> varint();
  Status skip_group(std::uint32_t number, int depth);
  std::string_view data_;
  std::size_t pos_ = 0;
  int depth_;
};

class Writer {
 public:
  void varint_field(std::uint32_t number, std::uint64_t value);
  void bytes_field(std::uint32_t number, std::string_view bytes);
  std::string take() { return std::move(out_); }

 private:
  void varint(std::uint64_t value);
  std::string out_;
};

}  // namespace tw::wire
