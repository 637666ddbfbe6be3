#include "install/verify.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.h"
#include "install/minisign.h"
#include "install/safe_fs.h"

namespace tw {
namespace {

std::string_view trim_ascii(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_leading(std::string_view s) {
  while (!s.empty() && trim_ascii(s.substr(0, 1)).empty()) s.remove_prefix(1);
  return s;
}

// Runs one digest over a block on a thread of its own: SHA-256 and the signature's BLAKE2b-512
// of one pass run side by side while the next block is read.
class DigestWorker {
 public:
  explicit DigestWorker(std::function<void(const char*, std::size_t)> update)
      : update_(std::move(update)) {
    thread_ = std::thread([this] { run(); });
  }
  ~DigestWorker() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void start(const char* data, std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      data_ = data;
      size_ = size;
      pending_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !pending_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return stop_ || pending_; });
      if (stop_) return;
      lock.unlock();
      update_(data_, size_);
      lock.lock();
      pending_ = false;
      cv_.notify_all();
    }
  }

  std::function<void(const char*, std::size_t)> update_;
  std::mutex mutex_;
  std::condition_variable cv_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

}  // namespace

bool hex_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

InstallStatus verify_file_signature(int fd, std::string_view public_key, std::string_view minisig) {
  auto key = minisign::decode_public_key(trim_ascii(public_key));
  if (!key) return fail_with(InstallError::bad_signature("invalid public key: " + key.error()));
  auto signature = minisign::decode_signature(trim_leading(minisig));
  if (!signature) {
    return fail_with(InstallError::bad_signature("invalid signature: " + signature.error()));
  }
  auto verifier = minisign::StreamVerifier::start(*key, *signature);
  if (!verifier) return fail_with(InstallError::bad_signature(verifier.error()));
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail_with(InstallError::io("reading archive", errno));
  std::vector<char> block(HASH_BLOCK_BYTES);
  while (true) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_with(InstallError::io("reading archive", errno));
    if (n == 0) break;
    verifier->update(std::span<const char>(block.data(), static_cast<std::size_t>(n)));
  }
  if (auto s = verifier->finish(); !s) return fail_with(InstallError::bad_signature(s.error()));
  return {};
}

InstallStatus verify_part_file(const std::filesystem::path& part_file, const BuildInfo& build,
                               const ProgressSink& sink) {
  auto key = minisign::decode_public_key(trim_ascii(build.public_key));
  if (!key) return fail_with(InstallError::bad_signature("invalid public key: " + key.error()));
  auto signature = minisign::decode_signature(trim_leading(build.minisig));
  if (!signature) {
    return fail_with(InstallError::bad_signature("invalid signature: " + signature.error()));
  }

  const std::string part_text = path_text(part_file);
  struct stat st {};
  if (::stat(part_file.c_str(), &st) != 0) {
    return fail_with(InstallError::io("reading " + part_text, errno));
  }
  auto length = static_cast<std::uint64_t>(st.st_size);
  if (length != build.size_bytes) {
    return fail_with(InstallError::size_mismatch(build.size_bytes, length));
  }

  auto verifier = minisign::StreamVerifier::start(*key, *signature);
  if (!verifier) return fail_with(InstallError::bad_signature(verifier.error()));

  UniqueFd file(::open(part_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail_with(InstallError::io("opening " + part_text, errno));
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> sha(EVP_MD_CTX_new());
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) {
    return fail_with(InstallError::other("SHA-256 is not available"));
  }

  auto throttle = ProgressThrottle::begin(InstallPhase::Verifying);
  // Two blocks: one is read while both digests take in the other.
  std::vector<char> blocks[2] = {std::vector<char>(HASH_BLOCK_BYTES),
                                 std::vector<char>(HASH_BLOCK_BYTES)};
  std::uint64_t done = 0;
  {
    DigestWorker sha_worker(
        [&sha](const char* p, std::size_t n) { EVP_DigestUpdate(sha.get(), p, n); });
    DigestWorker blake_worker(
        [&verifier](const char* p, std::size_t n) { verifier->update(std::span(p, n)); });
    std::size_t in_flight = 0;  // bytes of the block the workers are taking in
    for (int current = 0;; current ^= 1) {
      ssize_t n = ::read(file.get(), blocks[current].data(), blocks[current].size());
      sha_worker.wait();
      blake_worker.wait();
      if (in_flight > 0) {
        done += in_flight;
        if (auto event = throttle_progress(throttle, done, build.size_bytes)) emit(sink, *event);
      }
      if (n < 0) return fail_with(InstallError::io("reading archive", errno));
      if (n == 0) break;
      in_flight = static_cast<std::size_t>(n);
      sha_worker.start(blocks[current].data(), in_flight);
      blake_worker.start(blocks[current].data(), in_flight);
    }
  }

  unsigned char digest[32];
  unsigned int digest_length = 0;
  EVP_DigestFinal_ex(sha.get(), digest, &digest_length);
  std::string got = to_hex(digest, digest_length);
  std::string_view expected = trim_ascii(build.sha256);
  if (!hex_equal_ignoring_case(expected, got)) {
    return fail_with(InstallError::checksum_mismatch(std::string(expected), got));
  }
  if (auto s = verifier->finish(); !s) return fail_with(InstallError::bad_signature(s.error()));
  file.reset();
  log::info(log::kInstall, "verified size, sha256 and signature of {}", part_text);
  return {};
}

}  // namespace tw
