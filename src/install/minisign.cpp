/*
 * Parses minisign key and signature texts into fixed-size byte arrays and checks signatures with
 * OpenSSL's Ed25519 and BLAKE2b-512. A caller decodes the public key and the signature, calls
 * StreamVerifier::start, feeds the data through update and calls finish. A caller that holds a
 * BLAKE2b-512 digest taken elsewhere calls finish_with_prehash directly instead. Both ends check
 * the Ed25519 signature over the 64-byte digest, then the global signature over the signature
 * bytes followed by the trusted comment. Any failure there gives kVerificationFailed.
 */
#include "install/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/base64.h"

namespace tw::minisign {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::string_view trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Standard base64 with padding, as minisign writes it; an empty text is no key or signature.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto bytes = base64_decode(text);
  if (!bytes) return std::nullopt;
  return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

// Splits on line feeds and drops one trailing carriage return per line: "a\r\nb\n" gives "a", "b"
// and an empty last line, and an empty text gives one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  for (auto& line : lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return lines;
}

// The decoded key is 42 bytes: two algorithm bytes, which must be "Ed" or "ED", an 8-byte key id
// at offset 2 and the 32-byte Ed25519 key at offset 10.
Result<PublicKey> decode_key_bytes(std::string_view base64) {
  auto bytes = decode_base64(trim(base64));
  if (!bytes || bytes->size() != 42) return fail(std::string(kInvalidEncoding));
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
    return fail(std::string(kUnsupportedAlgorithm));
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// OpenSSL's Ed25519 takes no separate digest and verifies in one call. The digest type passed to
// EVP_DigestVerifyInit is therefore null, and the whole message goes to EVP_DigestVerify. Any
// allocation or setup failure reads as a failed check.
bool ed25519_verify(const std::array<unsigned char, 32>& key, std::span<const unsigned char> sig,
                    std::span<const unsigned char> message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

}  // namespace

Result<PublicKey> decode_public_key(std::string_view text) {
  text = trim(text);
  // A one-line text is the bare key; otherwise the second line holds it, the first being the
  // comment.
  if (text.find('\n') == std::string_view::npos) return decode_key_bytes(text);
  auto lines = split_lines(text);
  if (lines.size() < 2) return fail(std::string(kInvalidEncoding));
  return decode_key_bytes(lines[1]);
}

Result<Signature> decode_signature(std::string_view text) {
  while (!text.empty() && trim(text.substr(0, 1)).empty()) text.remove_prefix(1);
  auto lines = split_lines(text);
  if (lines.size() < 4) return fail(std::string(kInvalidEncoding));
  auto sig_bytes = decode_base64(trim(lines[1]));
  // 74 bytes: the two algorithm bytes, the 8-byte key id and the 64-byte signature.
  if (!sig_bytes || sig_bytes->size() != 74) return fail(std::string(kInvalidEncoding));
  if (!lines[2].starts_with(kTrustedPrefix)) return fail(std::string(kInvalidEncoding));
  auto global = decode_base64(trim(lines[3]));
  if (!global || global->size() != 64) return fail(std::string(kInvalidEncoding));
  const auto& b = *sig_bytes;
  if (b[0] != 'E' || (b[1] != 'd' && b[1] != 'D')) return fail(std::string(kUnsupportedAlgorithm));
  Signature sig;
  sig.prehashed = b[1] == 'D';
  std::copy_n(b.begin() + 2, 8, sig.key_id.begin());
  std::copy_n(b.begin() + 10, 64, sig.signature.begin());
  // The comment is taken untrimmed after the prefix, since the global signature covers its exact
  // bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

struct StreamVerifier::Impl {
  PublicKey key;
  Signature signature;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> blake{EVP_MD_CTX_new()};
};

StreamVerifier::StreamVerifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StreamVerifier::StreamVerifier(StreamVerifier&&) noexcept = default;
StreamVerifier& StreamVerifier::operator=(StreamVerifier&&) noexcept = default;
StreamVerifier::~StreamVerifier() = default;

Result<StreamVerifier> StreamVerifier::start(const PublicKey& key, const Signature& signature) {
  // Key ids are compared before any hashing, so data signed with another key fails at once with
  // kOtherKey rather than after the whole file is read.
  if (signature.key_id != key.key_id) return fail(std::string(kOtherKey));
  if (!signature.prehashed) return fail(std::string(kLegacyRefused));
  auto impl = std::make_unique<Impl>();
  impl->key = key;
  impl->signature = signature;
  if (!impl->blake || EVP_DigestInit_ex(impl->blake.get(), EVP_blake2b512(), nullptr) != 1) {
    return fail(std::string(kVerificationFailed));
  }
  return StreamVerifier(std::move(impl));
}

void StreamVerifier::update(std::span<const unsigned char> data) {
  EVP_DigestUpdate(impl_->blake.get(), data.data(), data.size());
}

void StreamVerifier::update(std::span<const char> data) {
  update(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}

Status StreamVerifier::finish() {
  std::array<unsigned char, 64> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->blake.get(), digest.data(), &length) != 1 || length != 64) {
    return fail(std::string(kVerificationFailed));
  }
  return finish_with_prehash(digest);
}

Status StreamVerifier::finish_with_prehash(std::span<const unsigned char> digest) {
  const auto& sig = impl_->signature;
  // In the prehashed kind the Ed25519 signature is over the 64-byte BLAKE2b-512 digest itself, not
  // over the data.
  if (digest.size() != 64 || !ed25519_verify(impl_->key.key, sig.signature, digest)) {
    return fail(std::string(kVerificationFailed));
  }
  // The global message is the 64 signature bytes followed by the comment text, so a 20-character
  // comment gives 84 checked bytes.
  std::vector<unsigned char> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(),
                        sig.trusted_comment.end());
  if (!ed25519_verify(impl_->key.key, sig.global_signature, global_message)) {
    return fail(std::string(kVerificationFailed));
  }
  return {};
}

}  // namespace tw::minisign
