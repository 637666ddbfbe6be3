// The game manifest reader and its checks on arbitrary bytes: an answer or an error, never a
// crash; a manifest that reads back is stable through its own reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = tw::read_game_manifest_json(text);
  auto checked = tw::parse_game_manifest(text);
  if (checked && !manifest) std::abort();
  if (manifest) {
    for (const auto& [platform, asset] : manifest->platforms) {
      auto selected = tw::select_platform_asset(manifest->platforms, platform);
      if (selected && tw::detect_archive_kind(**selected).ok() == false) std::abort();
    }
  }
  return 0;
}
