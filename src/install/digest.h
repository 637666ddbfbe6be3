#pragma once
// The two digests that prove a build archive (SHA-256 for the manifest, BLAKE2b-512 for the
// prehashed signature), fed in blocks, and what the download learned of its part file so that
// verification can take them over without reading the file again.
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {

class Digest {
 public:
  static std::optional<Digest> sha256();
  static std::optional<Digest> blake2b512();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  ~Digest();

  void update(const char* data, std::size_t size);
  // Empty when the digest could not be finished.
  std::vector<unsigned char> finish();

  struct Impl;

 private:
  explicit Digest(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

std::string to_hex(const std::vector<unsigned char>& bytes);

// The identity of a file's contents: the same inode, length and change times. Any write to the
// file, a replacement of it by another or a truncation changes it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileIdentity& other) const;
};
FileIdentity file_identity(const struct stat& st);

struct PartFileDigest {
  FileIdentity file;                      // the part file after its last write and sync
  std::string sha256_hex;                 // 64 lower-case digits
  std::vector<unsigned char> blake2b512;  // 64 bytes
};

}  // namespace tw
