#include "install/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <optional>
#include <vector>

#include "base/data_file.h"
#include "base/safe_fs.h"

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

class PartFileWriter {
 public:
  PartFileWriter(Runtime* runtime, UniqueFd fd) : runtime_(runtime), fd_(std::move(fd)) {
    filling_.reserve(DOWNLOAD_BUFFER_BYTES);
    spare_.reserve(DOWNLOAD_BUFFER_BYTES);
  }
  ~PartFileWriter() { wait(); }

  // 0 or the errno of a failed write (this one or an earlier one).
  int append(const char* data, std::size_t size) {
    while (size > 0) {
      std::size_t room = DOWNLOAD_BUFFER_BYTES - filling_.size();
      std::size_t n = std::min(room, size);
      filling_.insert(filling_.end(), data, data + n);
      data += n;
      size -= n;
      if (filling_.size() == DOWNLOAD_BUFFER_BYTES) {
        if (int e = hand_off()) return e;
      }
    }
    return 0;
  }

  int finish() {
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

 private:
  // Waits for the buffer in flight, then sends the full one off and fills the other.
  int hand_off() {
    if (int e = wait()) return e;
    std::swap(filling_, spare_);
    filling_.clear();
    const std::uint64_t offset = written_;
    written_ += spare_.size();
    int fd = fd_.get();
    const std::vector<char>* buffer = &spare_;
    if (runtime_) {
      in_flight_ = runtime_->run_blocking(
          [fd, buffer, offset] { return write_buffer(fd, *buffer, offset); });
      return 0;
    }
    return write_buffer(fd, spare_, offset);
  }

  int wait() {
    if (!in_flight_.valid()) return 0;
    try {
      return in_flight_.get();
    } catch (...) {
      return EIO;  // the blocking pool dropped the write
    }
  }

  Runtime* runtime_;
  UniqueFd fd_;
  std::vector<char> filling_;
  std::vector<char> spare_;
  std::future<int> in_flight_;
  std::uint64_t written_ = 0;
};

}  // namespace

Result<std::uint64_t, InstallError> download_build(const HttpClient& http, Runtime* runtime,
                                                   const std::string& url, std::uint64_t size_bytes,
                                                   const std::filesystem::path& part_file,
                                                   const ProgressSink& sink) {
  std::optional<InstallError> failure;
  std::optional<PartFileWriter> writer;
  std::optional<ProgressThrottle> throttle;
  std::uint64_t total = 0;

  HttpRequest request;
  request.url = url;
  auto on_head = [&](const HttpHead& head) {
    if (head.status < 200 || head.status > 299) {
      failure = InstallError::download_failed("server answered " + status_with_reason(head.status));
      return Flow::Stop;
    }
    if (head.content_length && *head.content_length != size_bytes) {
      failure = InstallError::size_mismatch(size_bytes, *head.content_length);
      return Flow::Stop;
    }
    auto file = open_data_file(part_file, O_WRONLY | O_CREAT | O_TRUNC);
    if (!file) {
      failure = InstallError::io_text("creating " + path_text(part_file), file.error().text);
      return Flow::Stop;
    }
    writer.emplace(runtime, std::move(file.value()));
    throttle = ProgressThrottle::begin(InstallPhase::Downloading);
    emit(sink, {InstallPhase::Downloading, 0, size_bytes, 0.0});
    return Flow::Continue;
  };
  auto on_chunk = [&](std::span<const char> chunk) {
    if (!writer) return Flow::Stop;
    total += chunk.size();
    if (total > size_bytes) {
      failure = InstallError::size_mismatch(size_bytes, total);
      return Flow::Stop;
    }
    if (int e = writer->append(chunk.data(), chunk.size())) {
      failure = InstallError::io("writing download", e);
      return Flow::Stop;
    }
    if (auto event = throttle_progress(*throttle, total, size_bytes)) emit(sink, *event);
    return Flow::Continue;
  };

  auto result = http.stream(request, on_head, on_chunk);
  if (failure) return fail_with(std::move(*failure));
  if (!result) return fail_with(InstallError::download_failed(result.error()));
  if (!writer) return fail_with(InstallError::download_failed("no response"));
  if (int e = writer->finish()) return fail_with(InstallError::io("writing download", e));
  return total;
}

}  // namespace tw
