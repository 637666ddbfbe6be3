#pragma once
// A small page table made in the test: files compressed here, the way the build step stores them.
#include <map>
#include <string>
#include <vector>

#include "shell/app_context.h"

namespace tw::shell::testing {

class FixturePage {
 public:
  // path → uncompressed bytes
  explicit FixturePage(std::map<std::string, std::string> files);
  PageTables tables(std::vector<std::string> allowed_commands,
                    std::vector<std::string> script_hashes = {}) const;
  const std::map<std::string, std::string>& files() const { return plain_; }

 private:
  std::map<std::string, std::string> plain_;
  std::vector<std::string> paths_;
  std::vector<std::string> compressed_;
  std::vector<PageFile> table_;
};

std::string brotli_compress(const std::string& bytes);

}  // namespace tw::shell::testing
