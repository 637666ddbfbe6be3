#include "install/part_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fd_io.h"
#include "base/safe_fs.h"

namespace tw {
namespace {

// Blocks of the download in flight: a stalled disk write or a late thread wake-up is absorbed
// here instead of holding up the transfer.
constexpr std::size_t kBlocksInFlight = 4;
// Write-back of the part file is started in windows this large, so the final sync has little
// left to wait for, without a system call on every block.
constexpr std::uint64_t kWritebackWindowBytes = 8u << 20;
// The file's data is synced in the background this often: a disk (or a virtual machine's host)
// that keeps written data in its cache flushes it on each sync, so the final one finds little
// left to flush instead of the whole file.
constexpr std::uint64_t kBackgroundSyncBytes = 32u << 20;

}  // namespace

PartFileWriter::PartFileWriter(UniqueFd fd, Digest sha, Digest blake)
    : fd_(std::move(fd)),
      sha_(std::move(sha)),
      blake_(std::move(blake)),
      background_sync_([fd = fd_.get()] { return ::fdatasync(fd) == 0 ? 0 : errno; }),
      pipeline_(kBlocksInFlight, PART_FILE_BLOCK_BYTES,
                {[this](const char* p, std::size_t n) { return write_block(p, n); },
                 [this](const char* p, std::size_t n) { return sha_.update(p, n), 0; },
                 [this](const char* p, std::size_t n) { return blake_.update(p, n), 0; }}) {}

int PartFileWriter::append(const char* data, std::size_t size) {
  while (size > 0) {
    if (filling_.empty()) {
      if (int e = pipeline_.error()) return e;
      filling_ = pipeline_.acquire();
      filled_ = 0;
    }
    std::size_t n = std::min(filling_.size() - filled_, size);
    std::memcpy(filling_.data() + filled_, data, n);
    filled_ += n;
    data += n;
    size -= n;
    if (filled_ == filling_.size()) hand_off();
  }
  return 0;
}

Result<PartFileDigest, int> PartFileWriter::finish() {
  if (filled_ > 0) hand_off();
  if (int e = pipeline_.drain()) return fail_with(e);
  background_sync_.stop();
  if (int e = background_sync_.error()) return fail_with(e);
  if (int e = fsync_retry(fd_.get())) return fail_with(e);
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return fail_with(errno);
  if (int e = close_checked(fd_)) return fail_with(e);
  PartFileDigest digest;
  digest.file = file_identity(st);
  digest.sha256_hex = to_hex(sha_.finish());
  digest.blake2b512 = blake_.finish();
  return digest;
}

void PartFileWriter::hand_off() {
  pipeline_.submit(filled_);
  filling_ = {};
  filled_ = 0;
}

int PartFileWriter::write_block(const char* p, std::size_t n) {
  if (!write_all(fd_.get(), p, n)) return errno;
  written_ += n;
  if (written_ - writeback_from_ >= kWritebackWindowBytes) {
    ::sync_file_range(fd_.get(), static_cast<off_t>(writeback_from_),
                      static_cast<off_t>(written_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
    writeback_from_ = written_;
  }
  if (written_ - synced_to_ >= kBackgroundSyncBytes) {
    background_sync_.request();
    synced_to_ = written_;
  }
  return 0;
}

}  // namespace tw
