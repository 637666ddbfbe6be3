#include "install/part_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "install/safe_fs.h"

namespace tw {
namespace {

// Writes whole buffers at the file's end; an interrupted write is repeated, one that accepts no
// bytes fails. The result is 0 or the errno value.
int write_buffer(int fd, const std::vector<char>& buffer, std::uint64_t offset) {
  const char* p = buffer.data();
  std::size_t left = buffer.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Start the disk's write-back now, so the final sync has little left to wait for.
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(buffer.size()),
                    SYNC_FILE_RANGE_WRITE);
  return 0;
}

}  // namespace

PartFileWriter::PartFileWriter(Runtime* runtime, UniqueFd fd)
    : runtime_(runtime), fd_(std::move(fd)) {
  filling_.reserve(PART_FILE_BUFFER_BYTES);
  spare_.reserve(PART_FILE_BUFFER_BYTES);
}

PartFileWriter::~PartFileWriter() {
  wait();
}

int PartFileWriter::append(const char* data, std::size_t size) {
  while (size > 0) {
    std::size_t room = PART_FILE_BUFFER_BYTES - filling_.size();
    std::size_t n = std::min(room, size);
    filling_.insert(filling_.end(), data, data + n);
    data += n;
    size -= n;
    if (filling_.size() == PART_FILE_BUFFER_BYTES) {
      if (int e = hand_off()) return e;
    }
  }
  return 0;
}

int PartFileWriter::finish() {
  if (!filling_.empty()) {
    if (int e = hand_off()) return e;
  }
  if (int e = wait()) return e;
  int fd = fd_.get();
  if (runtime_) {
    in_flight_ = runtime_->run_blocking([fd] { return fsync_retry(fd); });
    if (int e = wait()) return e;
  } else if (int e = fsync_retry(fd)) {
    return e;
  }
  return close_checked(fd_);
}

// Waits for the buffer in flight, then sends the full one off and fills the other.
int PartFileWriter::hand_off() {
  if (int e = wait()) return e;
  std::swap(filling_, spare_);
  filling_.clear();
  const std::uint64_t offset = written_;
  written_ += spare_.size();
  int fd = fd_.get();
  const std::vector<char>* buffer = &spare_;
  if (runtime_) {
    in_flight_ =
        runtime_->run_blocking([fd, buffer, offset] { return write_buffer(fd, *buffer, offset); });
    return 0;
  }
  return write_buffer(fd, spare_, offset);
}

int PartFileWriter::wait() {
  if (!in_flight_.valid()) return 0;
  try {
    return in_flight_.get();
  } catch (...) {
    return EIO;  // the blocking pool dropped the write
  }
}

}  // namespace tw
