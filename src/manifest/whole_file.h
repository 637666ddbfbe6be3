#pragma once
// Reading a small file whole; the error is the system's error number.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace tw {

Result<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace tw
