/*
 * Streams a build archive over HTTP into its part file, refusing a non-2xx status or a declared
 * length other than size_bytes before any file is opened. The head callback creates the part file
 * writer (fed into SHA-256 and BLAKE2b-512 digests) and the progress throttle. The chunk callback
 * needs both, so it stops if no head came first. A failure met inside either callback is kept in a
 * local and reported ahead of the stream's own result.
 */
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
#include "install/part_file_writer.h"

namespace tw {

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
  request.receive_buffer_bytes = DOWNLOAD_BUFFER_BYTES;
  auto on_head = [&](const HttpHead& head) {
    if (head.status < 200 || head.status > 299) {
      failure = InstallError::download_failed("server answered " + status_with_reason(head.status));
      return Flow::Stop;
    }
    // A response without a length passes here; the running total in on_chunk then enforces
    // size_bytes.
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
    // Checked before writing, so no more than size_bytes bytes ever reach the file: with size 100
    // and chunks of 60 and 50, the second makes total 110 and stops unwritten.
    if (total > size_bytes) {
      failure = InstallError::size_mismatch(size_bytes, total);
      return Flow::Stop;
    }
    if (int e = writer->append(chunk.data(), chunk.size())) {
      failure = InstallError::io("writing download", e);
      return Flow::Stop;
    }
    // The throttle returns an event only now and then, so the sink is not called for every chunk.
    if (auto event = throttle_progress(*throttle, total, size_bytes)) emit(sink, *event);
    return Flow::Continue;
  };

  auto result = http.stream(request, on_head, on_chunk);
  // A callback's own failure explains why the stream stopped, so it wins over the transport's
  // error.
  if (failure) return fail_with(std::move(*failure));
  if (!result) return fail_with(InstallError::download_failed(result.error()));
  // A successful stream whose head never reached on_head created no file.
  if (!writer) return fail_with(InstallError::download_failed("no response"));
  auto digest = writer->finish();
  if (!digest) return fail_with(InstallError::io("writing download", digest.error()));
  return DownloadedBuild{total, std::move(*digest)};
}

}  // namespace tw
