/*
 * Gives back memory the process holds but is not using: it trims the malloc heap, then reads
 * /proc/self/smaps block by block, gathering each mapping's header, Rss, Anonymous and VmFlags
 * lines into one record. At the VmFlags line, the last of a block, a private read-only mapping of
 * a regular file with resident pages and no copied-on-write pages is advised MADV_DONTNEED, so the
 * kernel drops those pages and reads them from the file again on next access. The result sums the
 * Rss, as read, of the mappings so advised.
 */
#include "shell/idle_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace tw::shell {
namespace {

// What /proc/self/smaps says about one mapping, as far as releasing goes.
struct MappingFacts {
  bool writable = false;
  bool shared = false;
  bool regular_file = false;  // a path on disk, not a device, anonymous or special mapping
  bool locked_or_io = false;  // VmFlags: lo (locked), io, pf (device memory)
  std::size_t resident = 0;   // Rss in bytes
  std::size_t anonymous = 0;  // Anonymous in bytes: pages copied on write
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  MappingFacts facts;
};

// "start-end perms offset dev inode [path]"
bool parse_header(std::string_view line, Mapping& out) {
  // Example: "7f00-7f10 r--p 00000000 08:01 1234 /usr/lib/x.so" gives start 0x7f00, end 0x7f10,
  // not writable, private and a regular file.
  const auto dash = line.find('-');
  const auto space = line.find(' ');
  if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) {
    return false;
  }
  auto hex = [](std::string_view text, std::uintptr_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
  };
  if (!hex(line.substr(0, dash), out.start) ||
      !hex(line.substr(dash + 1, space - dash - 1), out.end)) {
    return false;
  }
  const std::string_view perms = line.substr(space + 1, 4);
  if (perms.size() != 4) return false;
  out.facts = {};
  out.facts.writable = perms[1] == 'w';
  out.facts.shared = perms[3] == 's';
  // The path is the sixth field; device files and special names ("[heap]", "memfd:…") are not
  // regular files.
  std::size_t field_start = space + 1;
  // Each pass skips one field (perms, offset, dev, inode), leaving field_start on the path; a line
  // that ends first, as an anonymous mapping's does, keeps regular_file false.
  for (int field = 0; field < 4; ++field) {
    field_start = line.find(' ', field_start);
    if (field_start == std::string_view::npos) return true;
    field_start = line.find_first_not_of(' ', field_start);
    if (field_start == std::string_view::npos) return true;
  }
  const std::string_view path = line.substr(field_start);
  out.facts.regular_file = path.starts_with('/') && !path.starts_with("/dev/") &&
                           !path.starts_with("/SYSV") && !path.starts_with("/memfd:");
  return true;
}

// "Rss:   123 kB"
std::size_t kilobytes_field(std::string_view line) {
  const auto colon = line.find(':');
  std::string_view rest = line.substr(colon + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  std::size_t value = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // Example: "Rss:   123 kB" gives 123 × 1024 = 125952 bytes; digits that fail to parse leave 0.
  return value * 1024;
}

bool has_vm_flag(std::string_view line, std::string_view flag) {
  for (std::size_t at = line.find(flag); at != std::string_view::npos;
       at = line.find(flag, at + 1)) {
    // Matches whole words only, so "lo" counts in "rd mr lo" but not inside a longer flag name.
    const bool starts = line[at - 1] == ' ';
    const bool ends = at + flag.size() == line.size() || line[at + flag.size()] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

bool can_release(const MappingFacts& mapping) {
  return mapping.regular_file && !mapping.writable && !mapping.shared && !mapping.locked_or_io &&
         mapping.anonymous == 0 && mapping.resident > 0;
}

}  // namespace

std::size_t release_idle_memory() {
  ::malloc_trim(0);
  // The "e" mode opens the file close-on-exec in glibc.
  std::unique_ptr<std::FILE, FileCloser> smaps(std::fopen("/proc/self/smaps", "re"));
  if (!smaps) return 0;
  std::size_t released = 0;
  Mapping mapping;
  bool in_mapping = false;
  char* buffer = nullptr;
  std::size_t capacity = 0;
  ssize_t length = 0;
  while ((length = ::getline(&buffer, &capacity, smaps.get())) > 0) {
    std::string_view line(buffer, static_cast<std::size_t>(length));
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.starts_with("Rss:")) {
      mapping.facts.resident = kilobytes_field(line);
    } else if (line.starts_with("Anonymous:")) {
      mapping.facts.anonymous = kilobytes_field(line);
    } else if (line.starts_with("VmFlags:")) {
      // The last line of a mapping: decide now, while what was read still holds.
      mapping.facts.locked_or_io =
          has_vm_flag(line, "lo") || has_vm_flag(line, "io") || has_vm_flag(line, "pf");
      // A block whose header did not parse leaves in_mapping false, so its facts are never acted
      // on; a failed madvise adds nothing.
      if (in_mapping && can_release(mapping.facts) &&
          ::madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start,
                    MADV_DONTNEED) == 0) {
        released += mapping.facts.resident;
      }
      in_mapping = false;
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
               line.find(':') > line.find(' ')) {
      // The test above tells a header from field lines such as "AnonHugePages:" that also start
      // with a hex letter: in a header the first colon, in the dev field, comes after the first
      // space.
      in_mapping = parse_header(line, mapping);
    }
  }
  std::free(buffer);
  return released;
}

}  // namespace tw::shell
