#pragma once
// Where an archive reader hands its entries, in archive order: the staging folder's writer, or
// the fuzzer's checks.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// A block of an entry's contents; not zero-filled, since it is written over at once.
class Chunk {
 public:
  Chunk() = default;
  explicit Chunk(std::size_t size) : data_(new char[size]), size_(size) {}
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void shrink(std::size_t size) { size_ = std::min(size, size_); }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

class EntrySink {
 public:
  enum class FileStyle {
    Tar,  // created anew, then the entry's mode (masked with 0o777) and time are applied
    Zip,  // created or truncated, then the optional mode rule of ZIP entries
  };

  virtual ~EntrySink() = default;
  // Each call takes one step; false once an earlier step failed (the reader then stops).
  // Components are normal path components only (see sanitize_entry_path).
  virtual bool make_dir(std::vector<std::string> components) = 0;
  virtual bool begin_file(std::vector<std::string> components, std::string entry_name,
                          FileStyle style, std::optional<std::uint32_t> mode,
                          std::optional<std::int64_t> mtime) = 0;
  virtual bool write(Chunk data) = 0;
  virtual bool end_file() = 0;
  virtual bool failed() const = 0;
};

}  // namespace tw
