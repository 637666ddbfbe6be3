/*
 * Wraps an OpenSSL EVP context behind a pimpl: sha256() and blake2b512() create and initialise
 * one, update() feeds it, finish() reads the result. Also hex encoding and the stat fields that
 * identify a file's contents.
 */
#include "install/digest.h"

#include <openssl/evp.h>

namespace tw {

struct Digest::Impl {
  struct CtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx{EVP_MD_CTX_new()};
};

namespace {
std::unique_ptr<Digest::Impl> start_digest(const EVP_MD* md) {
  auto impl = std::make_unique<Digest::Impl>();
  // A failed allocation or initialisation gives null, which the factories turn into nullopt.
  if (!impl->ctx || EVP_DigestInit_ex(impl->ctx.get(), md, nullptr) != 1) return nullptr;
  return impl;
}
}  // namespace

Digest::Digest(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

std::optional<Digest> Digest::sha256() {
  auto impl = start_digest(EVP_sha256());
  if (!impl) return std::nullopt;
  return Digest(std::move(impl));
}

std::optional<Digest> Digest::blake2b512() {
  auto impl = start_digest(EVP_blake2b512());
  if (!impl) return std::nullopt;
  return Digest(std::move(impl));
}

void Digest::update(const char* data, std::size_t size) {
  EVP_DigestUpdate(impl_->ctx.get(), data, size);
}

std::vector<unsigned char> Digest::finish() {
  // Sized for the largest digest, then cut to what was written: 32 bytes for SHA-256, 64 for
  // BLAKE2b-512.
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &length) != 1) return {};
  out.resize(length);
  return out;
}

std::string to_hex(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High nibble first: 0xa5 becomes "a5".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

bool FileIdentity::operator==(const FileIdentity& o) const {
  // Times compare to the nanosecond, so a rewrite within the same second still differs.
  auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return device == o.device && inode == o.inode && size == o.size && same(modified, o.modified) &&
         same(changed, o.changed);
}

FileIdentity file_identity(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

}  // namespace tw
