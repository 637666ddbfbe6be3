/*
 * Checks a downloaded part file against its build record. The key and signature are decoded first.
 * Then the file is opened and its length is compared with the published size. The SHA-256 and
 * BLAKE2b-512 digests come either from the download's streamed digests or from one pipelined read.
 * The SHA-256 text is compared with the published one ignoring case, and the minisign verifier is
 * finished on the BLAKE2b-512 digest as its prehash. The verified descriptor is handed back, so
 * later steps read the same file. verify_file_signature is a separate whole-file check that feeds
 * the raw bytes to the verifier.
 */
#include "install/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/data_file.h"
#include "base/log.h"
#include "base/safe_fs.h"
#include "install/block_pipeline.h"
#include "install/digest.h"
#include "install/minisign.h"

namespace tw {
namespace {

// Only the six ASCII white-space characters are trimmed; other Unicode spaces are kept.
std::string_view trim_ascii(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Drops leading ASCII white space one character at a time; unlike trim_ascii, it leaves the end of
// the text as it is.
std::string_view trim_leading(std::string_view s) {
  while (!s.empty() && trim_ascii(s.substr(0, 1)).empty()) s.remove_prefix(1);
  return s;
}

// Both digests in one pass over the file: one block is read while the two digests take in the
// ones before it, each on a thread of its own.
Result<PartFileDigest, InstallError> digest_file(int fd, std::uint64_t total,
                                                 ProgressThrottle& throttle,
                                                 const ProgressSink& sink) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto sha = Digest::sha256();
  auto blake = Digest::blake2b512();
  if (!sha || !blake) return fail_with(InstallError::other("SHA-256 is not available"));
  {
    // Two consumers, one per digest, each take every submitted block. The pipeline is drained and
    // leaves this scope before either digest is finished.
    BlockPipeline pipeline(2, HASH_BLOCK_BYTES,
                           {[&](const char* p, std::size_t n) { return sha->update(p, n), 0; },
                            [&](const char* p, std::size_t n) { return blake->update(p, n), 0; }});
    std::uint64_t read_bytes = 0;
    while (true) {
      std::span<char> block = pipeline.acquire();
      // Every block before the one being read now has been taken in by both digests.
      if (read_bytes > 0 && read_bytes < total) {
        if (auto event = throttle_progress(throttle, read_bytes, total)) emit(sink, *event);
      }
      ssize_t n = ::read(fd, block.data(), block.size());
      if (n < 0) return fail_with(InstallError::io("reading archive", errno));
      // A zero read ends the loop. The caller checked the length against the published size
      // beforehand, so read_bytes normally ends equal to total.
      if (n == 0) break;
      pipeline.submit(static_cast<std::size_t>(n));
      read_bytes += static_cast<std::uint64_t>(n);
    }
    pipeline.drain();
    // drain() has waited for both consumers to take the last blocks. This report reaches total, so
    // the throttle lets it through.
    if (auto event = throttle_progress(throttle, read_bytes, total)) emit(sink, *event);
  }
  PartFileDigest out;
  out.sha256_hex = to_hex(sha->finish());
  out.blake2b512 = blake->finish();
  return out;
}

// The build's public key and its signature, decoded; a refusal is BadSignature.
Result<std::pair<minisign::PublicKey, minisign::Signature>, InstallError> decode_key_and_signature(
    std::string_view public_key, std::string_view minisig) {
  // The key is trimmed at both ends, the signature only at its start.
  auto key = minisign::decode_public_key(trim_ascii(public_key));
  if (!key) return fail_with(InstallError::bad_signature("invalid public key: " + key.error()));
  auto signature = minisign::decode_signature(trim_leading(minisig));
  if (!signature) {
    return fail_with(InstallError::bad_signature("invalid signature: " + signature.error()));
  }
  return std::pair{std::move(*key), std::move(*signature)};
}

}  // namespace

bool hex_equal_ignoring_case(std::string_view a, std::string_view b) {
  // Example: "ABcd" and "abCD" are equal. Non-letters are compared unchanged, so this does not
  // check that either text is hex.
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

InstallStatus verify_file_signature(int fd, std::string_view public_key, std::string_view minisig) {
  auto decoded = decode_key_and_signature(public_key, minisig);
  if (!decoded) return fail_with(decoded.error());
  auto verifier = minisign::StreamVerifier::start(decoded->first, decoded->second);
  if (!verifier) return fail_with(InstallError::bad_signature(verifier.error()));
  // Rewinds first, since the descriptor may already have been read to its end. Any result other
  // than 0, including -1, is reported with errno.
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail_with(InstallError::io("reading archive", errno));
  std::vector<char> block(HASH_BLOCK_BYTES);
  while (true) {
    ssize_t n = ::read(fd, block.data(), block.size());
    // A read interrupted by a signal is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_with(InstallError::io("reading archive", errno));
    if (n == 0) break;
    verifier->update(std::span<const char>(block.data(), static_cast<std::size_t>(n)));
  }
  // finish judges the signature over every byte fed to the verifier; a refusal keeps the
  // verifier's text.
  if (auto s = verifier->finish(); !s) return fail_with(InstallError::bad_signature(s.error()));
  return {};
}

Result<UniqueFd, InstallError> verify_part_file(const std::filesystem::path& part_file,
                                                const BuildInfo& build, const ProgressSink& sink,
                                                const PartFileDigest* streamed) {
  // Decoding comes before the file is opened, so a bad key or signature fails without touching the
  // disk.
  auto decoded = decode_key_and_signature(build.public_key, build.minisig);
  if (!decoded) return fail_with(decoded.error());

  const std::string part_text = path_text(part_file);
  // The part file is only ever a regular file the download wrote; anything else planted in its
  // place (a link, a FIFO) is refused rather than read.
  auto opened_file = open_data_file(part_file, O_RDONLY);
  if (!opened_file) {
    return fail_with(InstallError::io_text("reading " + part_text, opened_file.error().text));
  }
  UniqueFd file = std::move(opened_file.value());
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    return fail_with(InstallError::io("reading " + part_text, errno));
  }
  auto length = static_cast<std::uint64_t>(st.st_size);
  // The size is compared before any hashing, so a short or overlong file fails at once with both
  // sizes in the error.
  if (length != build.size_bytes) {
    return fail_with(InstallError::size_mismatch(build.size_bytes, length));
  }

  // The verifier is started before the digests are taken but is fed no bytes here; it is finished
  // later with the prehash.
  auto verifier = minisign::StreamVerifier::start(decoded->first, decoded->second);
  if (!verifier) return fail_with(InstallError::bad_signature(verifier.error()));

  auto throttle = ProgressThrottle::begin(InstallPhase::Verifying);
  PartFileDigest digest;
  struct stat opened {};
  // The streamed digests are used only when they are given, the second fstat succeeds, and the
  // file's identity matches the one recorded with them. In any other case, a failing fstat
  // included, the file is read in full.
  if (streamed && ::fstat(file.get(), &opened) == 0 && file_identity(opened) == streamed->file) {
    // The digests were taken of these bytes as they were written, and the file has not
    // changed since: reading it again would only repeat them.
    digest = *streamed;
    // The file is not read on this path, so a single report at size of size stands in for the
    // reading; it reaches total and always passes the throttle.
    if (auto event = throttle_progress(throttle, build.size_bytes, build.size_bytes)) {
      emit(sink, *event);
    }
  } else {
    auto read = digest_file(file.get(), build.size_bytes, throttle, sink);
    if (!read) return fail_with(read.error());
    digest = std::move(*read);
  }
  const std::string& got = digest.sha256_hex;
  // Only the published text is trimmed; the computed hex is compared as it is.
  std::string_view expected = trim_ascii(build.sha256);
  if (!hex_equal_ignoring_case(expected, got)) {
    return fail_with(InstallError::checksum_mismatch(std::string(expected), got));
  }
  // The BLAKE2b-512 digest is given to the verifier in place of the file's bytes.
  if (auto s = verifier->finish_with_prehash(digest.blake2b512); !s) {
    return fail_with(InstallError::bad_signature(s.error()));
  }
  log::info(log::kInstall, "verified size, sha256 and signature of {}", part_text);
  // After digest_file the read offset sits at the end of the file, so a reader of this descriptor
  // must seek first.
  return file;
}

}  // namespace tw
