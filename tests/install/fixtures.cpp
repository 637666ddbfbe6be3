/*
 * Builds test inputs for the installer: archives and minisign signatures. write_with_libarchive
 * turns Entry lists into tar.gz or zip bytes, collected in memory through append_to_string.
 * make_raw_tar_gz and make_raw_zip instead lay out tar headers and zip records byte by byte, so
 * any field can hold a chosen value. Signing runs the minisign tool through run_command, passing
 * paths through shell_quote and exchanging data through files written and read with
 * write_file_bytes and read_file_bytes.
 */
#include "install/fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/sysmacros.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tw::test {
namespace {

// libarchive write callback: client is the std::string given to archive_write_open, and returning
// the full length tells libarchive that every byte was taken.
la_ssize_t append_to_string(struct archive*, void* client, const void* buffer, size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// flavor picks the tar header format and is ignored when zip is set. Throws std::runtime_error if
// opening fails or a header write reports worse than a warning; a warning alone is accepted.
std::string write_with_libarchive(const std::vector<Entry>& entries, bool zip, TarFlavor flavor) {
  std::string out;
  struct archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    if (flavor == TarFlavor::Pax) archive_write_set_format_pax(a);
    if (flavor == TarFlavor::Gnu) archive_write_set_format_gnutar(a);
    if (flavor == TarFlavor::Ustar) archive_write_set_format_ustar(a);
    archive_write_add_filter_gzip(a);
  }
  // Without this, libarchive pads the last block out to its full block size; 1 ends the output
  // right after the last data written.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, append_to_string, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    // Every entry gets the same fixed modification time, whatever the clock says when the test
    // runs.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.type) {
      case Entry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Type::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Type::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      // A hard link is a regular-file entry that names its target; no size is set, and no data
      // follows it.
      case Entry::Type::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case Entry::Type::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        // Device entries get fixed device numbers so the header has a value to store.
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case Entry::Type::BlockDevice:
        archive_entry_set_filetype(entry, AE_IFBLK);
        archive_entry_set_rdev(entry, makedev(7, 0));
        break;
      case Entry::Type::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_entry_set_perm(entry, e.mode);
    if (archive_write_header(a, entry) < ARCHIVE_WARN) {
      throw std::runtime_error(archive_error_string(a));
    }
    // Only regular files carry data, and the size set above must match the bytes written here.
    if (e.type == Entry::Type::File && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

namespace {

// Deflates with zlib's window bits: 15 + 16 writes a gzip stream, -15 a raw deflate stream.
std::string deflate_with(const std::string& data, int window_bits) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is an upper bound for this input, plus a margin, so the single Z_FINISH call
  // below can write the whole stream at once.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // Shrinks the buffer to the bytes actually produced.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

std::string gzip(const std::string& data) {
  return deflate_with(data, 15 + 16);
}

std::string raw_deflate(const std::string& data) {
  return deflate_with(data, -15);
}

// Writes little-endian, as zip records need, and keeps only the low 16 bits: put32(s, 0x04034b50)
// appends 50 4b 03 04.
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// Wraps s in single quotes for /bin/sh, where only the quote itself is special. Each ' becomes
// '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace

std::string make_tar_gz(const std::vector<Entry>& entries, TarFlavor flavor) {
  return write_with_libarchive(entries, false, flavor);
}

std::string make_zip(const std::vector<Entry>& entries) {
  return write_with_libarchive(entries, true, TarFlavor::Pax);
}

// Writes ustar headers by hand so that the type flag, name and prefix can hold values libarchive
// would not write. Mode, owner and time fields are fixed, and the whole tar is gzipped.
std::string make_raw_tar_gz(const std::vector<RawTarEntry>& entries) {
  std::string tar;
  for (const auto& e : entries) {
    char h[512] = {};
    // The name field is 100 bytes: longer names are cut, and a name of exactly 100 bytes gets no
    // terminating NUL.
    std::memcpy(h, e.name.data(), std::min<std::size_t>(e.name.size(), 100));
    std::snprintf(h + 100, 8, "%07o", 0644);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    // The size is 11 octal digits plus a NUL in its 12-byte field.
    std::snprintf(h + 124, 12, "%011lo", static_cast<unsigned long>(e.content.size()));
    std::snprintf(h + 136, 12, "%011o", 1700000000u);
    h[156] = e.type;
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memcpy(h + 345, e.prefix.data(), std::min<std::size_t>(e.prefix.size(), 155));
    // The checksum is the byte sum of the header with its own 8-byte field counted as spaces. It
    // is written as six octal digits, a NUL and a space: snprintf's NUL lands at offset 154, and
    // the space goes at 155.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    tar.append(h, 512);
    tar += e.content;
    // Pads data to a 512-byte boundary: 700 bytes gets 512 - 188 = 324 zeros, while a multiple of
    // 512, empty included, gets none.
    tar.append((512 - e.content.size() % 512) % 512, '\0');
  }
  // Two zero blocks end the archive.
  tar.append(1024, '\0');
  return gzip(tar);
}

// Puts the Unix mode in the high 16 bits of the zip external attributes: 0755 gives 0x01ED0000.
std::uint32_t unix_attributes(mode_t mode) {
  return static_cast<std::uint32_t>(mode) << 16;
}

// Writes each local header with its data, then the central directory, then the end record, so
// names, flags, system and attributes can be set freely. Nothing is checked: sizes and offsets are
// cast to 32 bits and counts to 16.
std::string make_raw_zip(const std::vector<RawZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    // The CRC and the uncompressed size always describe e.content; with deflate off, the data is
    // stored as is under method 0.
    std::string data = e.deflate ? raw_deflate(e.content) : e.content;
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
    // Flips bits of the stored CRC so it no longer matches the content.
    if (e.corrupt_crc) crc ^= 0xdeadbeef;
    // The central record needs the offset where this entry's local header starts.
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    std::uint16_t method = e.deflate ? 8 : 0;
    // Local file header: signature, version needed, flags, method, fixed time and date, CRC,
    // compressed and uncompressed sizes, name length, and no extra field.
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(data.size()));
    put32(out, static_cast<std::uint32_t>(e.content.size()));
    put16(out, static_cast<std::uint32_t>(e.raw_name.size()));
    put16(out, 0);
    out += e.raw_name;
    out += data;

    put32(central, 0x02014b50);
    // The central record repeats the local fields. "Version made by" has the system in its high
    // byte, so 3 gives 0x0314; comment length, disk and internal attributes are zero.
    put16(central, static_cast<std::uint32_t>(e.made_by_system << 8) | 20);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(data.size()));
    put32(central, static_cast<std::uint32_t>(e.content.size()));
    put16(central, static_cast<std::uint32_t>(e.raw_name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.external_attributes);
    put32(central, offset);
    central += e.raw_name;
  }
  // End record: disk numbers 0, the entry count twice (this disk and total), the directory's size
  // and offset, and no comment.
  std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// Points at the key pair under tests/keys in the source tree; only the public key text is loaded.
SigningKey committed_test_key() {
  std::filesystem::path dir = std::filesystem::path(TW_SOURCE_DIR) / "tests/keys";
  SigningKey key{dir / "test-build.pub", dir / "test-build.key", {}};
  key.public_text = read_file_bytes(key.public_file);
  return key;
}

SigningKey make_signing_key(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  SigningKey key{dir / "other.pub", dir / "other.key", {}};
  // Removes any earlier pair so that the files read afterwards are the ones minisign just made.
  std::filesystem::remove(key.public_file);
  std::filesystem::remove(key.secret_file);
  // -W leaves the secret key without a password, so signing needs no input.
  std::string command = "minisign -G -W -p " + shell_quote(key.public_file) + " -s " +
                        shell_quote(key.secret_file) + " >/dev/null";
  if (run_command(command) != 0) throw std::runtime_error("minisign -G failed");
  key.public_text = read_file_bytes(key.public_file);
  return key;
}

// Writes data to to-sign.bin in work_dir, signs it and returns the .minisig text; legacy adds -l.
// Every call reuses the same two file names in work_dir.
std::string sign(const SigningKey& key, const std::string& data,
                 const std::filesystem::path& work_dir, bool legacy,
                 const std::string& trusted_comment) {
  std::filesystem::create_directories(work_dir);
  auto file = work_dir / "to-sign.bin";
  auto sig = work_dir / "to-sign.bin.minisig";
  write_file_bytes(file, data);
  // Removed first so that a signature left by an earlier call can never be returned.
  std::filesystem::remove(sig);
  // stdin comes from /dev/null, so a password prompt cannot wait for input.
  std::string command = "minisign -S" + std::string(legacy ? " -l" : "") + " -s " +
                        shell_quote(key.secret_file) + " -m " + shell_quote(file) + " -x " +
                        shell_quote(sig) + " -t " + shell_quote(trusted_comment) +
                        " </dev/null >/dev/null";
  if (run_command(command) != 0) throw std::runtime_error("minisign -S failed");
  return read_file_bytes(sig);
}

// Lowercase hex of the SHA-256 digest, high nibble first: 32 bytes give 64 characters, and byte
// 0xa3 becomes a3.
std::string sha256_hex(const std::string& data) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// Returns the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders and replaces any existing contents.
void write_file_bytes(const std::filesystem::path& path, const std::string& data) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

int run_command(const std::string& command) {
  // A command ended by a signal gives -1 instead of an exit status.
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace tw::test
