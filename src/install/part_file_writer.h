#pragma once
// A file written from a download stream: 1 MiB blocks go to the file and to both digests of the
// bytes (SHA-256 and BLAKE2b-512) at once, each on a thread of its own, while the next blocks
// arrive. Memory stays flat whatever the size.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "base/unique_fd.h"
#include "install/background_sync.h"
#include "install/block_pipeline.h"
#include "install/digest.h"

namespace tw {

inline constexpr std::size_t PART_FILE_BLOCK_BYTES = 1048576;

class PartFileWriter {
 public:
  PartFileWriter(UniqueFd fd, Digest sha, Digest blake);
  PartFileWriter(const PartFileWriter&) = delete;
  PartFileWriter& operator=(const PartFileWriter&) = delete;

  // 0 or the errno of a failed write (this one or an earlier one).
  int append(const char* data, std::size_t size);
  // Writes what is left, syncs the file and closes it; the digests of everything appended.
  Result<PartFileDigest, int> finish();

 private:
  void hand_off();
  // On the writer's thread.
  int write_block(const char* p, std::size_t n);

  UniqueFd fd_;
  Digest sha_;
  Digest blake_;
  std::uint64_t written_ = 0;
  std::uint64_t writeback_from_ = 0;
  std::uint64_t synced_to_ = 0;
  BackgroundSync background_sync_;  // after the descriptor: stopped before it closes
  std::span<char> filling_;
  std::size_t filled_ = 0;
  BlockPipeline pipeline_;  // last: its threads stop before the rest goes
};

}  // namespace tw
