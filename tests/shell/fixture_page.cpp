/*
 * Compresses each given file with brotli once, at construction, keeping the paths and compressed
 * bytes in parallel vectors in map order. tables() then copies the prepared file table into a
 * fresh PageTables together with the allowed commands and optional script hashes, so one
 * FixturePage can supply many contexts.
 */
#include "shell/fixture_page.h"

#include <brotli/encode.h>

#include <stdexcept>

namespace tw::shell::testing {

std::string brotli_compress(const std::string& bytes) {
  // The buffer is sized to the encoder's worst case plus slack. size is passed in as the capacity
  // and comes back as the bytes written, which the resize keeps; a failed compression throws.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

FixturePage::FixturePage(std::map<std::string, std::string> files) : plain_(std::move(files)) {
  for (const auto& [path, bytes] : plain_) {
    paths_.push_back(path);
    compressed_.push_back(brotli_compress(bytes));
  }
  // table_ is filled only after both vectors are complete, pairing each path with its compressed
  // bytes by index.
  for (size_t i = 0; i < paths_.size(); ++i) table_.push_back({paths_[i], compressed_[i]});
}

PageTables FixturePage::tables(std::vector<std::string> allowed_commands,
                               std::vector<std::string> script_hashes) const {
  PageTables t;
  t.files = table_;
  t.script_hashes = std::move(script_hashes);
  t.allowed_commands = std::move(allowed_commands);
  return t;
}

}  // namespace tw::shell::testing
