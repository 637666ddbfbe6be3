/*
 * Draws random bytes with getrandom and turns them into the S256 PKCE pair. The verifier is the
 * bytes in unpadded base64url, and the challenge is the SHA-256 of the verifier text, encoded the
 * same way.
 */
#include "account/pkce.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/base64.h"

namespace tw {

Result<std::string> secure_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked for, so the loop continues from the filled
    // offset until count bytes are in.
    ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

PkcePair pkce_pair_from_bytes(std::string_view random_bytes) {
  PkcePair pair;
  pair.verifier = base64url_encode_unpadded(random_bytes);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(pair.verifier.data(), pair.verifier.size(), digest, &length, EVP_sha256(), nullptr);
  pair.challenge =
      base64url_encode_unpadded(std::string_view(reinterpret_cast<const char*>(digest), length));
  return pair;
}

}  // namespace tw
