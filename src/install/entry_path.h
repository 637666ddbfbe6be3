#pragma once
// The rules that keep every archive entry inside the staging folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tw {

struct SanitizedPath {
  enum class Verdict { Unsafe, Skip, Path };
  Verdict verdict = Verdict::Skip;
  std::vector<std::string> components;  // normal components only, for Path

  std::filesystem::path relative() const;
};

// Backslashes count as slashes; a leading slash, a NUL, a ".." part or a part with a colon makes
// the name unsafe; empty and "." parts are dropped; nothing left means skip.
SanitizedPath sanitize_entry_path(std::string_view name);

// A ZIP entry's raw name: itself when it is UTF-8, else read as code page 437.
Result<std::string> decode_zip_entry_name(std::string_view raw);

}  // namespace tw
