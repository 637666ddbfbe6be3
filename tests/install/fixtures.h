#pragma once
// Real build archives and minisign signatures for the installer's tests: tar.gz and zip written
// with libarchive, raw tar and zip writers for entries that libarchive will not write (unknown
// type flags, DOS attributes, chosen raw names), and signatures made by the minisign tool.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tw::test {

struct Entry {
  enum class Type { File, Dir, Symlink, Hardlink, CharDevice, BlockDevice, Fifo };
  std::string name;
  Type type = Type::File;
  std::string content;
  mode_t mode = 0644;
  std::string link;  // link target

  static Entry file(std::string name, std::string content, mode_t mode = 0644) {
    return {std::move(name), Type::File, std::move(content), mode, {}};
  }
  static Entry dir(std::string name) { return {std::move(name), Type::Dir, {}, 0755, {}}; }
  static Entry special(std::string name, Type type, std::string link = {}) {
    return {std::move(name), type, {}, 0777, std::move(link)};
  }
};

enum class TarFlavor { Pax, Gnu, Ustar };
std::string make_tar_gz(const std::vector<Entry>& entries, TarFlavor flavor = TarFlavor::Pax);
std::string make_zip(const std::vector<Entry>& entries);

// One raw tar member: the header fields as given, contents padded.
struct RawTarEntry {
  std::string name;
  char type = '0';
  std::string content;
  std::string prefix;  // ustar prefix
};
std::string make_raw_tar_gz(const std::vector<RawTarEntry>& entries);

struct RawZipEntry {
  std::string raw_name;
  std::string content;
  int made_by_system = 3;  // 3 Unix, 0 MS-DOS
  std::uint32_t external_attributes = 0;
  bool deflate = true;
  std::uint16_t flags = 0;
  bool corrupt_crc = false;
};
std::string make_raw_zip(const std::vector<RawZipEntry>& entries);
std::uint32_t unix_attributes(mode_t mode);  // mode << 16

// minisign keys and signatures made by the real tool.
struct SigningKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_text;
};
// The committed test key (tests/keys).
SigningKey committed_test_key();
// A fresh key pair in dir.
SigningKey make_signing_key(const std::filesystem::path& dir);
// The text of the .minisig file for data, signed prehashed (or legacy) with a trusted comment.
std::string sign(const SigningKey& key, const std::string& data,
                 const std::filesystem::path& work_dir, bool legacy = false,
                 const std::string& trusted_comment = "timestamp:1 file:build");

std::string sha256_hex(const std::string& data);
std::string read_file_bytes(const std::filesystem::path& path);
void write_file_bytes(const std::filesystem::path& path, const std::string& data);

// Runs a shell command; its exit status.
int run_command(const std::string& command);

}  // namespace tw::test
