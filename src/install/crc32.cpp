#include "install/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tw {
namespace {

std::uint32_t table_crc(std::uint32_t crc, const unsigned char* p, std::size_t size) {
  while (size > 0) {
    auto n = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    crc = static_cast<std::uint32_t>(::crc32(crc, p, n));
    p += n;
    size -= n;
  }
  return crc;
}

#if defined(__x86_64__)
// Folding with carry-less multiplication (Gopal et al., "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction", Intel, 2009), for the bit-reflected polynomial
// 0xEDB88320. The constants are x^(4*128+32), x^(4*128-32), x^(128+32) and x^(128-32) mod P,
// bit-reflected and shifted left by one. Four 128-bit lanes are folded forward across 64 bytes at
// a time, then into one lane; the CRC of that last lane, with no initial value, is the CRC of
// everything folded, which the table finishes.
#define TW_FOLDING __attribute__((target("pclmul,sse4.1")))

TW_FOLDING inline __m128i load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The lane carried forward by the distance k stands for, added to the lane found there.
TW_FOLDING inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

TW_FOLDING std::uint32_t folded_crc(std::uint32_t crc, const unsigned char* p, std::size_t size) {
  const __m128i across_four = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i across_one = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);

  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  size -= 64;
  for (; size >= 64; p += 64, size -= 64) {
    x0 = fold(x0, across_four, load(p));
    x1 = fold(x1, across_four, load(p + 16));
    x2 = fold(x2, across_four, load(p + 32));
    x3 = fold(x3, across_four, load(p + 48));
  }
  __m128i x = fold(x0, across_one, x1);
  x = fold(x, across_one, x2);
  x = fold(x, across_one, x3);
  for (; size >= 16; p += 16, size -= 16) x = fold(x, across_one, load(p));

  unsigned char lane[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x);
  // zlib's crc32(c, ...) runs from ~c and returns the complement: from 0xffffffff it is the plain
  // remainder of the lane, complemented, which is the check value of all bytes so far.
  crc = table_crc(0xffffffffu, lane, sizeof lane);
  return table_crc(crc, p, size);
}

#undef TW_FOLDING

bool has_carry_less_multiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (size >= 64 && has_carry_less_multiply()) return folded_crc(crc, p, size);
#endif
  return table_crc(crc, p, size);
}

}  // namespace tw
