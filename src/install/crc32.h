#pragma once
// CRC-32 as gzip and ZIP use it, with zlib's conventions: crc32_update(0, ...) starts a check
// value and each call continues it. On processors with carry-less multiplication it folds 64 bytes
// at a time, several times faster than zlib's table, which the archive readers would otherwise
// spend a fifth of their time in.
#include <cstddef>
#include <cstdint>

namespace tw {

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace tw
