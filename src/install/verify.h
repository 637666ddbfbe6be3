#pragma once
// Proves that the downloaded file is the published build: its size, its SHA-256 digest and its
// minisign signature by the given key, in one pass over the file.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "install/build_info.h"
#include "install/digest.h"
#include "install/extract.h"
#include "install/progress.h"

namespace tw {

inline constexpr std::size_t HASH_BLOCK_BYTES = 1048576;

// Sends the "verifying" messages; the first is sent by the caller. streamed, when given, holds
// the digests the download took; they stand for a reading of the file while it is unchanged.
// The answer is the part file open as it was verified, so the bytes unpacked are those bytes.
Result<UniqueFd, InstallError> verify_part_file(const std::filesystem::path& part_file,
                                                const BuildInfo& build, const ProgressSink& sink,
                                                const PartFileDigest* streamed = nullptr);

// The minisign signature of a whole file (read from its start in blocks) by the given key; a
// refusal is BadSignature with the verifier's text.
InstallStatus verify_file_signature(int fd, std::string_view public_key, std::string_view minisig);

// Same length in bytes and equal after ASCII letters are folded to lower case.
bool hex_equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace tw
