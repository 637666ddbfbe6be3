#include "install/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <optional>
#include <vector>

#include "install/part_file_writer.h"
#include "install/safe_fs.h"

namespace tw {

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
    int fd = ::open(part_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      failure = InstallError::io("creating " + path_text(part_file), errno);
      return Flow::Stop;
    }
    writer.emplace(runtime, UniqueFd(fd));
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
