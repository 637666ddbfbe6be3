// The ZIP reader: the central directory gives the entries, their raw names, the system that
// made them and their attributes; each entry is inflated (or copied) with its CRC-32 and size
// checked as it goes.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "install/crc32.h"
#include "install/entry_path.h"
#include "install/extract.h"

namespace tw {
namespace {

// Stored data is copied, and inflated output produced, in chunks of at most 256 KiB each.
constexpr std::size_t kChunk = 256u << 10;

// No larger than the file: a small archive does not pay for a large buffer.
std::size_t buffer_size_for(int fd, std::size_t most) {
  struct stat st {};
  // An unreadable or empty size keeps the full buffer; otherwise the size is raised to 4096 and
  // capped at most, so a 1000-byte file with most 65536 gets 4096.
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return most;
  return static_cast<std::size_t>(std::min<std::uint64_t>(most, std::max<off_t>(st.st_size, 4096)));
}

// A buffered reader at a position of the file (pread: two of them share one descriptor).
class FileCursor {
 public:
  FileCursor(int fd, std::size_t buffer_size) : fd_(fd), buffer_(buffer_size) {}
  // Only records the offset and drops buffered bytes; the next read refills with a pread there.
  void seek(std::uint64_t offset) {
    pos_ = offset;
    begin_ = end_ = 0;
  }
  std::uint64_t position() const { return pos_; }

  // Serves at most n bytes from the buffer, refilling it with one pread at pos_ when it is empty;
  // a return of 0 means end of file, so callers loop.
  Result<std::size_t> read(char* out, std::size_t n) {
    if (begin_ == end_) {
      ssize_t r;
      do {
        r = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(pos_));
      } while (r < 0 && errno == EINTR);
      if (r < 0) return fail(std::string(std::strerror(errno)));
      begin_ = 0;
      end_ = static_cast<std::size_t>(r);
      if (r == 0) return std::size_t{0};
    }
    std::size_t k = std::min(n, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, k);
    begin_ += k;
    pos_ += k;
    if (begin_ == end_) begin_ = end_ = 0;
    return k;
  }

  // Fails if end of file comes before n bytes, so a truncated archive never yields a short field.
  Status read_exact(char* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      auto r = read(out + got, n - got);
      if (!r) return fail(r.error());
      if (*r == 0) return fail("unexpected end of archive");
      got += *r;
    }
    return {};
  }

 private:
  int fd_;
  std::vector<char> buffer_;
  std::uint64_t pos_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

std::uint16_t le16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                    (static_cast<unsigned char>(p[1]) << 8));
}
std::uint32_t le32(const char* p) {
  return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}
std::uint64_t le64(const char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
};

Result<Directory> find_directory(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::string(std::strerror(errno)));
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < 22) return fail("invalid Zip archive: no end of central directory");
  // The end record is 22 bytes plus a comment of at most 65535, so it lies in this tail; a
  // 100-byte file is read whole.
  std::uint64_t tail_size = std::min<std::uint64_t>(size, 22 + 65535);
  std::vector<char> tail(tail_size);
  FileCursor cursor(fd, buffer_size_for(fd, 64 * 1024));
  cursor.seek(size - tail_size);
  if (auto s = cursor.read_exact(tail.data(), tail.size()); !s) return fail(s.error());
  std::optional<std::size_t> eocd;
  // Scanning backward from the last offset where 22 bytes fit takes the match nearest the end; for
  // a 100-byte file i runs from 78 down to 0.
  for (std::size_t i = tail_size - 22 + 1; i-- > 0;) {
    if (le32(&tail[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (!eocd) return fail("invalid Zip archive: no end of central directory");
  const char* e = &tail[*eocd];
  if (le16(e + 4) != 0 || le16(e + 6) != 0) {
    return fail("unsupported Zip archive: spans several disks");
  }
  Directory dir{le16(e + 10), le32(e + 16)};
  // The Zip64 records replace the count and offset when either classic field holds its all-ones
  // value.
  bool zip64 = le16(e + 10) == 0xFFFF || le32(e + 16) == 0xFFFFFFFF;
  std::uint64_t eocd_offset = size - tail_size + *eocd;
  if (zip64) {
    if (eocd_offset < 20) return fail("invalid Zip64 archive");
    char locator[20];
    // The 20-byte locator sits just before the end record; its bytes 8 to 15 give the offset of
    // the 56-byte Zip64 end record.
    cursor.seek(eocd_offset - 20);
    if (auto s = cursor.read_exact(locator, 20); !s) return fail(s.error());
    if (le32(locator) != 0x07064b50) return fail("invalid Zip64 archive: no locator");
    char record[56];
    cursor.seek(le64(locator + 8));
    if (auto s = cursor.read_exact(record, 56); !s) return fail(s.error());
    if (le32(record) != 0x06064b50) return fail("invalid Zip64 archive: no end record");
    dir.entries = le64(record + 32);
    dir.offset = le64(record + 48);
  }
  return dir;
}

struct CentralEntry {
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint32_t external = 0;
  std::uint64_t local_offset = 0;
  std::string raw_name;
};

// Reads the 46-byte header, then the name, extra field and comment in order, so the cursor ends at
// the next entry.
Result<CentralEntry> read_central_entry(FileCursor& cd) {
  char h[46];
  if (auto s = cd.read_exact(h, 46); !s) return fail(s.error());
  if (le32(h) != 0x02014b50) return fail("invalid Zip archive: bad central directory entry");
  CentralEntry e;
  e.made_by = le16(h + 4);
  e.flags = le16(h + 8);
  e.method = le16(h + 10);
  e.crc = le32(h + 16);
  e.compressed = le32(h + 20);
  e.uncompressed = le32(h + 24);
  std::uint16_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
  e.external = le32(h + 38);
  e.local_offset = le32(h + 42);
  e.raw_name.resize(name_len);
  if (auto s = cd.read_exact(e.raw_name.data(), name_len); !s) return fail(s.error());
  std::string extra(extra_len, '\0');
  if (auto s = cd.read_exact(extra.data(), extra_len); !s) return fail(s.error());
  std::string comment(comment_len, '\0');
  if (auto s = cd.read_exact(comment.data(), comment_len); !s) return fail(s.error());
  // Zip64 extended information: the fields whose 32-bit values are saturated, in this order.
  for (std::size_t i = 0; i + 4 <= extra.size();) {
    std::uint16_t id = le16(&extra[i]), len = le16(&extra[i + 2]);
    // A block whose length runs past the extra field stops parsing, leaving the 32-bit values in
    // place.
    if (i + 4 + len > extra.size()) break;
    if (id == 0x0001) {
      const char* p = &extra[i + 4];
      std::size_t left = len;
      // A field is replaced only when saturated and 8 bytes remain; if only the offset is
      // saturated, the block's first 8 bytes are the offset.
      auto take = [&](std::uint64_t& field) {
        if (field == 0xFFFFFFFF && left >= 8) {
          field = le64(p);
          p += 8;
          left -= 8;
        }
      };
      take(e.uncompressed);
      take(e.compressed);
      take(e.local_offset);
    }
    i += 4 + len;
  }
  return e;
}

// The entry's Unix mode when the archive records one.
std::optional<std::uint32_t> unix_mode(const CentralEntry& e) {
  // With no external attributes there is no mode; otherwise the high byte of made_by names the
  // system that wrote the entry.
  if (e.external == 0) return std::nullopt;
  std::uint32_t high = e.external >> 16;
  switch (e.made_by >> 8) {
    case 3:  // Unix
      // Unix keeps st_mode in the high 16 bits; the mask drops setuid, setgid and sticky.
      return high & 0170777;
    case 0: {  // MS-DOS
      std::uint32_t mode = (e.external & 0x10) ? 040775 : 0100664;
      // Read-only clears the write bits: 0100664 becomes 0100444, and a directory's 040775 becomes
      // 040555.
      if (e.external & 0x01) mode &= 0140555;
      return mode;
    }
    default:
      if (high == 0) return std::nullopt;
      return high & 0170777;
  }
}

class ZipReader {
 public:
  // data_ reads entry contents while read_entries keeps a second cursor for the directory, so
  // reading an entry never moves the directory position.
  ZipReader(int archive_fd, EntrySink& sink)
      : fd_(archive_fd),
        data_(archive_fd, buffer_size_for(archive_fd, ARCHIVE_READ_BUFFER_BYTES)),
        writer_(sink) {}

  InstallStatus read_entries() {
    auto dir = find_directory(fd_);
    if (!dir) return fail_with(InstallError::archive_unreadable(dir.error()));
    FileCursor cd(fd_, buffer_size_for(fd_, 256 * 1024));
    cd.seek(dir->offset);
    for (std::uint64_t index = 0; index < dir->entries; ++index) {
      // After the sink has failed, the loop stops without an error of its own.
      if (writer_.failed()) return {};
      auto entry = read_central_entry(cd);
      if (!entry) return fail_with(InstallError::archive_unreadable(entry.error()));
      // This runs before the name is decoded, so an encrypted or unsupported entry fails even if
      // its path would be skipped.
      if (auto s = open_entry(*entry); !s) return s;
      auto name = decode_zip_entry_name(entry->raw_name);
      if (!name) return fail_with(InstallError::archive_unreadable(name.error()));
      auto path = sanitize_entry_path(*name);
      if (path.verdict == SanitizedPath::Verdict::Unsafe) {
        return fail_with(InstallError::unsafe_path(*name));
      }
      if (path.verdict == SanitizedPath::Verdict::Skip) continue;
      auto mode = unix_mode(*entry);
      // Type bits containing 0120000, as Unix symbolic links have, are refused.
      if (mode && (*mode & 0120000) == 0120000) {
        return fail_with(InstallError::unsupported_entry(*name));
      }
      const std::string& raw = entry->raw_name;
      // A directory is known by a trailing slash or backslash in the raw name, not by its mode.
      if (!raw.empty() && (raw.back() == '/' || raw.back() == '\\')) {
        if (!writer_.make_dir(std::move(path.components))) return {};
        continue;
      }
      // A false from the sink, here or in make_dir, write or end_file, ends the install with an
      // empty status.
      if (!writer_.begin_file(std::move(path.components), *name, EntrySink::FileStyle::Zip, mode,
                              std::nullopt)) {
        return {};
      }
      if (auto s = copy_contents(*entry, *name); !s) return s;
      if (!writer_.end_file()) return {};
    }
    return {};
  }

 private:
  // Checks that the entry can be read and places the data cursor at its contents.
  InstallStatus open_entry(const CentralEntry& e) {
    // Encrypted entries and methods other than 0 (stored) and 8 (deflate) are refused.
    if (e.flags & 0x0001) {
      return fail_with(InstallError::archive_unreadable("encrypted entries are not supported"));
    }
    if (e.method != 0 && e.method != 8) {
      return fail_with(InstallError::archive_unreadable("unsupported compression method " +
                                                        std::to_string(e.method)));
    }
    char local[30];
    data_.seek(e.local_offset);
    if (auto s = data_.read_exact(local, 30); !s) {
      return fail_with(InstallError::archive_unreadable(s.error()));
    }
    if (le32(local) != 0x04034b50) {
      return fail_with(InstallError::archive_unreadable("invalid Zip archive: bad local header"));
    }
    // Contents follow the 30-byte local header and the local name and extra lengths, which can
    // differ from the central ones.
    data_.seek(e.local_offset + 30 + le16(local + 26) + le16(local + 28));
    return {};
  }

  // Streams the entry to the sink, then compares size and CRC-32 with the central directory; the
  // data has already reached the sink when a mismatch fails.
  InstallStatus copy_contents(const CentralEntry& e, const std::string& name) {
    auto failed = [&](std::string why) {
      return fail_with(InstallError::io_text("extracting " + name, why));
    };
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    if (e.method == 0) {
      // With equal sizes, 600 KiB is read as chunks of 256, 256 and 88 KiB.
      if (e.compressed != e.uncompressed) return failed("stored entry sizes differ");
      std::uint64_t left = e.uncompressed;
      while (left > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        Chunk chunk(n);
        if (auto s = data_.read_exact(chunk.data(), n); !s) return failed(s.error());
        crc = crc32_update(crc, chunk.data(), n);
        produced += n;
        left -= n;
        if (!writer_.write(std::move(chunk))) return {};
      }
    } else {
      z_stream zs;
      std::memset(&zs, 0, sizeof zs);
      // Negative window bits mean raw deflate without a zlib header; End calls inflateEnd on every
      // later return.
      if (inflateInit2(&zs, -15) != Z_OK) return failed("could not start the decompressor");
      struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
      } end{&zs};
      std::vector<char> in(
          static_cast<std::size_t>(std::clamp<std::uint64_t>(e.compressed, 1, 64 * 1024)));
      std::uint64_t compressed_left = e.compressed;
      bool done = false;
      while (!done) {
        // Each chunk asks for the declared bytes left, at least 1 and at most kChunk; with 100 KiB
        // declared, the first chunk is 100 KiB and the next is 1 byte, which either sees stream
        // end or catches excess output.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
            kChunk,
            std::max<std::uint64_t>(e.uncompressed - std::min(produced, e.uncompressed), 1)));
        Chunk out(std::min<std::size_t>(want, kChunk));
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        while (zs.avail_out > 0 && !done) {
          if (zs.avail_in == 0) {
            // Needing input after all compressed bytes are used means the stream was cut short.
            if (compressed_left == 0) return failed("unexpected end of compressed data");
            std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(compressed_left, in.size()));
            if (auto s = data_.read_exact(in.data(), n); !s) return failed(s.error());
            compressed_left -= n;
            zs.next_in = reinterpret_cast<Bytef*>(in.data());
            zs.avail_in = static_cast<uInt>(n);
          }
          int rc = inflate(&zs, Z_NO_FLUSH);
          if (rc == Z_STREAM_END) {
            done = true;
          } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_in == 0)) {
            return failed(zs.msg ? zs.msg : "invalid deflate data");
          }
        }
        out.shrink(out.size() - zs.avail_out);
        crc = crc32_update(crc, out.data(), out.size());
        produced += out.size();
        if (produced > e.uncompressed) return failed("entry is larger than its declared size");
        if (!writer_.write(std::move(out))) return {};
      }
    }
    // The size check comes before the checksum, so an early stream end reports a size error.
    if (produced != e.uncompressed) return failed("entry is smaller than its declared size");
    if (crc != e.crc) return failed("invalid checksum");
    return {};
  }

  int fd_;
  FileCursor data_;
  EntrySink& writer_;
};

}  // namespace

InstallStatus read_zip_entries(int archive_fd, EntrySink& sink) {
  return ZipReader(archive_fd, sink).read_entries();
}

}  // namespace tw
