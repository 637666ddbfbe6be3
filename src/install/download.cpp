#include "install/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

#include "base/data_file.h"
#include "base/safe_fs.h"
#include "install/block_pipeline.h"

namespace tw {
namespace {

// Blocks of the download in flight: a stalled disk write or a late thread wake-up is absorbed
// here instead of holding up the transfer.
constexpr std::size_t kBlocksInFlight = 4;
// Write-back of the part file is started in windows this large, so the final sync has little
// left to wait for, without a system call on every block.
constexpr std::uint64_t kWritebackWindowBytes = 8u << 20;

// Writes whole blocks at the file's end; an interrupted write is repeated, one that accepts no
// bytes fails. The result is 0 or the errno value.
int write_all(int fd, const char* p, std::size_t left) {
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The part file's contents go to the file and to both digests at once, each on a thread of its
// own, while the next blocks arrive.
class PartFileWriter {
 public:
  PartFileWriter(UniqueFd fd, Digest sha, Digest blake)
      : fd_(std::move(fd)),
        sha_(std::move(sha)),
        blake_(std::move(blake)),
        pipeline_(kBlocksInFlight, DOWNLOAD_BUFFER_BYTES,
                  {[this](const char* p, std::size_t n) { return write_block(p, n); },
                   [this](const char* p, std::size_t n) { return sha_.update(p, n), 0; },
                   [this](const char* p, std::size_t n) { return blake_.update(p, n), 0; }}) {}

  // 0 or the errno of a failed write (this one or an earlier one).
  int append(const char* data, std::size_t size) {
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

  // Writes what is left, syncs the file and closes it; the digests of everything appended.
  Result<PartFileDigest, int> finish() {
    if (filled_ > 0) hand_off();
    if (int e = pipeline_.drain()) return fail_with(e);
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

 private:
  void hand_off() {
    pipeline_.submit(filled_);
    filling_ = {};
    filled_ = 0;
  }

  // On the writer's thread.
  int write_block(const char* p, std::size_t n) {
    if (int e = write_all(fd_.get(), p, n)) return e;
    written_ += n;
    if (kWritebackWindowBytes > 0 && written_ - writeback_from_ >= kWritebackWindowBytes) {
      ::sync_file_range(fd_.get(), static_cast<off_t>(writeback_from_),
                        static_cast<off_t>(written_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
      writeback_from_ = written_;
    }
    return 0;
  }

  UniqueFd fd_;
  Digest sha_;
  Digest blake_;
  std::uint64_t written_ = 0;
  std::uint64_t writeback_from_ = 0;
  std::span<char> filling_;
  std::size_t filled_ = 0;
  BlockPipeline pipeline_;  // last: its threads stop before the rest goes
};

}  // namespace

Result<DownloadedBuild, InstallError> download_build(const HttpClient& http, const std::string& url,
                                                     std::uint64_t size_bytes,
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
    auto sha = Digest::sha256();
    auto blake = Digest::blake2b512();
    if (!sha || !blake) {
      failure = InstallError::other("SHA-256 is not available");
      return Flow::Stop;
    }
    writer.emplace(std::move(file.value()), std::move(*sha), std::move(*blake));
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
  auto digest = writer->finish();
  if (!digest) return fail_with(InstallError::io("writing download", digest.error()));
  return DownloadedBuild{total, std::move(*digest)};
}

}  // namespace tw
