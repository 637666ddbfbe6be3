// Any entry name either is refused, is skipped, or yields normal components that stay inside
// the staging folder; ZIP names always decode to valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "install/entry_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  auto path = tw::sanitize_entry_path(name);
  if (path.verdict == tw::SanitizedPath::Verdict::Path) {
    if (path.components.empty()) std::abort();
    for (const auto& c : path.components) {
      if (c.empty() || c == "." || c == ".." ||
          c.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos) {
        std::abort();
      }
    }
    auto rel = path.relative();
    if (rel.is_absolute() || rel.has_root_path()) std::abort();
  } else if (path.verdict == tw::SanitizedPath::Verdict::Skip) {
    if (!path.components.empty()) std::abort();
  }
  auto decoded = tw::decode_zip_entry_name(name);
  if (!decoded || !tw::utf8_is_valid(*decoded)) std::abort();
  return 0;
}
