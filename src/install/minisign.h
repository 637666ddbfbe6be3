#pragma once
// Verification of minisign signatures (prehashed Ed25519 over BLAKE2b-512 of the data), fed in
// blocks so that a file is never held in memory. Error texts are the verifier's own messages.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tw::minisign {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kOtherKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kLegacyRefused =
    "Legacy signatures are not supported: only prehashed (non-legacy) signatures are accepted";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"; the legacy kind "Ed" signs the data itself
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// A public key file (comment line, base64 line) when the text holds a line feed, else the bare
// base64 key. Surrounding white space is ignored.
Result<PublicKey> decode_public_key(std::string_view text);

// A signature file: untrusted comment, base64 signature, trusted comment, base64 global signature.
Result<Signature> decode_signature(std::string_view text);

// Keeps the BLAKE2b-512 digest of the data fed to it and checks both signatures at the end.
class StreamVerifier {
 public:
  // Refuses a signature of another key or of the legacy kind.
  static Result<StreamVerifier> start(const PublicKey& key, const Signature& signature);
  StreamVerifier(StreamVerifier&&) noexcept;
  StreamVerifier& operator=(StreamVerifier&&) noexcept;
  ~StreamVerifier();

  void update(std::span<const unsigned char> data);
  void update(std::span<const char> data);
  // The Ed25519 signature over the digest and the global signature over signature ‖ comment.
  Status finish();
  // The same for a BLAKE2b-512 digest of the data taken elsewhere (nothing was fed here).
  Status finish_with_prehash(std::span<const unsigned char> digest);

 private:
  struct Impl;
  explicit StreamVerifier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::minisign
