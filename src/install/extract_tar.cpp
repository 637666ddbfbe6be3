// The tar reader over a gzip stream: headers, GNU long names and PAX records are read here so
// that every entry's own type flag decides what happens to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "install/crc32.h"
#include "install/entry_path.h"
#include "install/extract.h"

namespace tw {
namespace {

constexpr std::size_t kBlock = 512;
// GNU long names and PAX records are small; a larger one is no build the launcher can use.
constexpr std::uint64_t kMaxMetadataBytes = 1u << 20;
constexpr std::size_t kChunk = 256u << 10;

// The bytes of a tar, read in order.
class TarSource {
 public:
  virtual ~TarSource() = default;
  // Fills out completely: true; nothing at all before the end: false; a part: an error.
  virtual Result<bool> read_exact(char* out, std::size_t n) = 0;
};

std::size_t input_buffer_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return ARCHIVE_READ_BUFFER_BYTES;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(ARCHIVE_READ_BUFFER_BYTES, std::max<off_t>(st.st_size, 4096)));
}

// zlib checks each gzip member's header and length; the check value of the data is computed here
// instead, by the faster CRC-32, and compared with the member's trailer.
class GzipStream : public TarSource {
 public:
  // The input buffer is no larger than the file: a small archive does not pay for a large one.
  explicit GzipStream(int fd) : fd_(fd), in_(input_buffer_size(fd)) {
    std::memset(&zs_, 0, sizeof zs_);
    ok_ = inflateInit2(&zs_, 15 + 16) == Z_OK;
    if (ok_) start_member();
  }
  ~GzipStream() {
    if (ok_) inflateEnd(&zs_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Bytes read into out (0 at the end of the stream), or the reader's error text.
  Result<std::size_t> read(char* out, std::size_t n) {
    if (!ok_) return fail("could not start the gzip decompressor");
    if (ended_ || n == 0) return std::size_t{0};
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = static_cast<uInt>(n);
    while (zs_.avail_out == n) {
      if (zs_.avail_in == 0) {
        if (auto s = fill(); !s) return fail(s.error());
        if (zs_.avail_in == 0) return fail("unexpected end of gzip stream");
      }
      Bytef* produced_from = zs_.next_out;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      crc_ =
          crc32_update(crc_, produced_from, static_cast<std::size_t>(zs_.next_out - produced_from));
      // Once the header (and its own check, if it has one) is behind, zlib need not compute the
      // data's check value too.
      if (checking_header_ && header_.done == 1) {
        inflateValidate(&zs_, 0);
        checking_header_ = false;
      }
      if (rc == Z_STREAM_END) {
        if (trailer_crc() != crc_) return fail("incorrect data check");
        // Concatenated gzip members form one stream; anything else after a member ends it.
        if (zs_.avail_in < 2 && !eof_) {
          if (auto s = fill(); !s) return fail(s.error());
        }
        if (zs_.avail_in >= 2 && zs_.next_in[0] == 0x1f && zs_.next_in[1] == 0x8b) {
          inflateReset(&zs_);
          start_member();
          continue;
        }
        ended_ = true;
        break;
      }
      if (rc == Z_BUF_ERROR && zs_.avail_in == 0) continue;
      if (rc != Z_OK) return fail(zs_.msg ? std::string(zs_.msg) : "invalid gzip data");
    }
    return n - zs_.avail_out;
  }

  // Fills out completely: true; nothing at all before the end: false; a part: an error.
  Result<bool> read_exact(char* out, std::size_t n) override {
    std::size_t got = 0;
    while (got < n) {
      auto r = read(out + got, n - got);
      if (!r) return fail(r.error());
      if (*r == 0) {
        if (got == 0) return false;
        return fail("unexpected end of archive");
      }
      got += *r;
    }
    return true;
  }

 private:
  void start_member() {
    header_ = {};
    inflateGetHeader(&zs_, &header_);
    inflateValidate(&zs_, 1);
    checking_header_ = true;
    crc_ = 0;
  }

  // The check value in the trailer just consumed: the last 8 bytes read are the check value and
  // the length, and may have begun in the buffer before this one.
  std::uint32_t trailer_crc() const {
    unsigned char last[8];
    auto consumed = static_cast<std::size_t>(zs_.next_in - in_.data());
    std::size_t from_here = std::min<std::size_t>(consumed, 8);
    std::memcpy(last, consumed_tail_ + from_here, 8 - from_here);
    std::memcpy(last + 8 - from_here, zs_.next_in - from_here, from_here);
    return static_cast<std::uint32_t>(last[0]) | static_cast<std::uint32_t>(last[1]) << 8 |
           static_cast<std::uint32_t>(last[2]) << 16 | static_cast<std::uint32_t>(last[3]) << 24;
  }

  Status fill() {
    // The last bytes consumed, for a trailer that a refill cuts in two.
    auto consumed = zs_.next_in ? static_cast<std::size_t>(zs_.next_in - in_.data()) : 0;
    if (std::size_t from_here = std::min<std::size_t>(consumed, 8); from_here > 0) {
      std::memmove(consumed_tail_, consumed_tail_ + from_here, 8 - from_here);
      std::memcpy(consumed_tail_ + 8 - from_here, zs_.next_in - from_here, from_here);
    }
    // Keep unread input at the front of the buffer.
    std::size_t keep = zs_.avail_in;
    if (keep > 0) std::memmove(in_.data(), zs_.next_in, keep);
    ssize_t r;
    do {
      r = ::read(fd_, in_.data() + keep, in_.size() - keep);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(std::string(std::strerror(errno)));
    if (r == 0) eof_ = true;
    zs_.next_in = in_.data();
    zs_.avail_in = static_cast<uInt>(keep + static_cast<std::size_t>(r));
    return {};
  }

  int fd_;
  std::vector<unsigned char> in_;
  z_stream zs_;
  gz_header header_ = {};
  bool checking_header_ = true;
  std::uint32_t crc_ = 0;
  unsigned char consumed_tail_[8] = {};
  bool ok_ = false;
  bool eof_ = false;
  bool ended_ = false;
};

// An octal number field (blanks and NULs around it allowed), or GNU base-256.
std::optional<std::uint64_t> parse_numeric(const char* field, std::size_t size) {
  auto b0 = static_cast<unsigned char>(field[0]);
  if (b0 & 0x80) {
    if (b0 == 0xff) return std::nullopt;  // negative
    std::uint64_t v = b0 & 0x7f;
    for (std::size_t i = 1; i < size; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | static_cast<unsigned char>(field[i]);
    }
    return v;
  }
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  std::size_t end = i;
  while (end < size && field[end] >= '0' && field[end] <= '7') ++end;
  for (std::size_t j = end; j < size; ++j) {
    if (field[j] != ' ' && field[j] != '\0') return std::nullopt;
  }
  std::uint64_t v = 0;
  for (std::size_t j = i; j < end; ++j) {
    if (v >> 60) return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(field[j] - '0');
  }
  return v;
}

std::string field_text(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

bool checksum_ok(const char* h) {
  auto stored = parse_numeric(h + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  }
  return sum == *stored;
}

struct PaxRecords {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
  bool sparse = false;
};

Result<PaxRecords> parse_pax(std::string_view data) {
  PaxRecords out;
  while (!data.empty()) {
    auto space = data.find(' ');
    if (space == std::string_view::npos || space == 0) return fail("invalid PAX record");
    std::uint64_t length = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9' || length > kMaxMetadataBytes) return fail("invalid PAX record");
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') {
      return fail("invalid PAX record");
    }
    std::string_view record = data.substr(space + 1, length - space - 2);
    data.remove_prefix(length);
    auto eq = record.find('=');
    if (eq == std::string_view::npos) return fail("invalid PAX record");
    std::string_view key = record.substr(0, eq);
    std::string_view value = record.substr(eq + 1);
    if (key == "path") {
      out.path = std::string(value);
    } else if (key == "size") {
      std::uint64_t v = 0;
      if (value.empty()) return fail("invalid PAX size");
      for (char c : value) {
        if (c < '0' || c > '9' || (v >> 59)) return fail("invalid PAX size");
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      out.size = v;
    } else if (key.starts_with("GNU.sparse.")) {
      out.sparse = true;
    }
  }
  return out;
}

std::uint64_t padded(std::uint64_t size) {
  return (size + kBlock - 1) / kBlock * kBlock;
}

// An uncompressed tar in memory.
class MemorySource : public TarSource {
 public:
  explicit MemorySource(std::span<const char> bytes) : rest_(bytes) {}
  Result<bool> read_exact(char* out, std::size_t n) override {
    if (n == 0) return true;
    if (rest_.empty()) return false;
    if (rest_.size() < n) return fail("unexpected end of archive");
    std::memcpy(out, rest_.data(), n);
    rest_ = rest_.subspan(n);
    return true;
  }

 private:
  std::span<const char> rest_;
};

class TarReader {
 public:
  TarReader(TarSource& source, EntrySink& sink) : gz_(source), writer_(sink) {}

  InstallStatus read_entries() {
    std::optional<std::string> long_name;
    PaxRecords pax;
    char header[kBlock];
    while (true) {
      if (writer_.failed()) return {};
      auto got = gz_.read_exact(header, kBlock);
      if (!got) return fail_with(InstallError::archive_unreadable(got.error()));
      if (!*got) return {};
      bool zero = std::all_of(header, header + kBlock, [](char c) { return c == 0; });
      if (zero) return {};
      if (!checksum_ok(header)) {
        return fail_with(InstallError::archive_unreadable("archive header checksum mismatch"));
      }
      auto header_size = parse_numeric(header + 124, 12);
      if (!header_size) {
        return fail_with(InstallError::archive_unreadable("invalid size in archive header"));
      }
      char type = header[156];

      if (type == 'L' || type == 'K' || type == 'x') {
        if (*header_size > kMaxMetadataBytes) {
          return fail_with(InstallError::archive_unreadable("archive metadata record too large"));
        }
        std::string data(padded(*header_size), '\0');
        auto r = gz_.read_exact(data.data(), data.size());
        if (!r || !*r) {
          return fail_with(
              InstallError::archive_unreadable(r ? "unexpected end of archive" : r.error()));
        }
        data.resize(*header_size);
        if (type == 'L') {
          while (!data.empty() && data.back() == '\0') data.pop_back();
          long_name = std::move(data);
        } else if (type == 'x') {
          auto records = parse_pax(data);
          if (!records) return fail_with(InstallError::archive_unreadable(records.error()));
          pax = std::move(*records);
        }
        continue;  // 'K' names a link target; the link itself is refused below
      }

      std::string raw_name;
      if (long_name) {
        raw_name = *long_name;
      } else if (pax.path) {
        raw_name = *pax.path;
      } else {
        raw_name = field_text(header, 100);
        bool ustar = std::memcmp(header + 257, "ustar\0", 6) == 0;
        std::string prefix = ustar ? field_text(header + 345, 155) : std::string();
        if (!prefix.empty()) raw_name = prefix + "/" + raw_name;
      }
      std::uint64_t size = pax.size.value_or(*header_size);
      bool sparse = pax.sparse;
      long_name.reset();
      pax = PaxRecords{};
      std::string name = lossy_utf8(raw_name);

      if (type == 'g') {
        if (auto s = skip(padded(size)); !s) return s;
        continue;
      }
      auto path = sanitize_entry_path(name);
      if (path.verdict == SanitizedPath::Verdict::Unsafe) {
        return fail_with(InstallError::unsafe_path(name));
      }
      bool regular = type == '0' || type == '\0' || type == '7';
      if (!(regular || type == '5') || (regular && sparse)) {
        return fail_with(InstallError::unsupported_entry(name));
      }
      if (path.verdict == SanitizedPath::Verdict::Skip) {
        if (auto s = skip(padded(size)); !s) return s;
        continue;
      }
      if (type == '5') {
        if (!writer_.make_dir(std::move(path.components))) return {};
        if (auto s = skip(padded(size)); !s) return s;
        continue;
      }
      auto mode = parse_numeric(header + 100, 8);
      auto mtime = parse_numeric(header + 136, 12);
      if (!mode || !mtime) {
        return fail_with(InstallError::archive_unreadable("invalid number in archive header"));
      }
      if (!writer_.begin_file(std::move(path.components), name, EntrySink::FileStyle::Tar,
                              static_cast<std::uint32_t>(*mode & 07777),
                              static_cast<std::int64_t>(*mtime))) {
        return {};
      }
      if (auto s = copy_contents(size, name); !s) return s;
      if (!writer_.end_file()) return {};
      if (auto s = skip(padded(size) - size); !s) return s;
    }
  }

  InstallStatus copy_contents(std::uint64_t size, const std::string& name) {
    while (size > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunk));
      Chunk chunk(n);
      auto r = gz_.read_exact(chunk.data(), n);
      if (!r) return fail_with(InstallError::io_text("extracting " + name, r.error()));
      if (!*r)
        return fail_with(InstallError::io_text("extracting " + name, "unexpected end of archive"));
      if (!writer_.write(std::move(chunk))) return {};
      size -= n;
    }
    return {};
  }

  InstallStatus skip(std::uint64_t size) {
    char scratch[64 * 1024];
    while (size > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof scratch));
      auto r = gz_.read_exact(scratch, n);
      if (!r) return fail_with(InstallError::archive_unreadable(r.error()));
      if (!*r) return fail_with(InstallError::archive_unreadable("unexpected end of archive"));
      size -= n;
    }
    return {};
  }

  TarSource& gz_;
  EntrySink& writer_;
};

}  // namespace

InstallStatus read_tar_gz_entries(int archive_fd, EntrySink& sink) {
  GzipStream gz(archive_fd);
  return TarReader(gz, sink).read_entries();
}

InstallStatus read_tar_entries(std::span<const char> tar, EntrySink& sink) {
  MemorySource source(tar);
  return TarReader(source, sink).read_entries();
}

}  // namespace tw
