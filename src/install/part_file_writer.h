#pragma once
// A file written from a stream through two 1 MiB buffers: one fills while the other is written on
// the blocking pool, so the network never waits on the disk. Memory stays flat whatever the size.
#include <cstddef>
#include <cstdint>
#include <future>
#include <vector>

#include "base/runtime.h"
#include "base/unique_fd.h"

namespace tw {

inline constexpr std::size_t PART_FILE_BUFFER_BYTES = 1048576;

class PartFileWriter {
 public:
  // runtime may be null: the writes then run on the calling thread.
  PartFileWriter(Runtime* runtime, UniqueFd fd);
  ~PartFileWriter();
  PartFileWriter(const PartFileWriter&) = delete;
  PartFileWriter& operator=(const PartFileWriter&) = delete;

  // 0 or the errno of a failed write (this one or an earlier one).
  int append(const char* data, std::size_t size);
  // Writes what is left, syncs and closes the file: 0 or the errno.
  int finish();

 private:
  int hand_off();
  int wait();

  Runtime* runtime_;
  UniqueFd fd_;
  std::vector<char> filling_;
  std::vector<char> spare_;
  std::future<int> in_flight_;
  std::uint64_t written_ = 0;
};

}  // namespace tw
