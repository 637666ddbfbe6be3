#pragma once
// The PKCE pair of one browser sign-in (method S256). Never stored on disk and never logged.
#include <string>
#include <string_view>

#include "base/result.h"

namespace tw {

struct PkcePair {
  std::string verifier;   // 43 characters: 32 random bytes in base64url without padding
  std::string challenge;  // 43 characters: SHA-256 of the verifier's text, base64url, no padding
};

// 32 bytes from the system's secure random source (an interrupted draw is retried).
Result<std::string> secure_random_bytes(std::size_t count);
PkcePair pkce_pair_from_bytes(std::string_view random_bytes);

}  // namespace tw
