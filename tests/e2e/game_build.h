#pragma once
// A game build as the download server publishes it: a tar.gz holding the fixture client as
// tarnwick_client, its language list and some bulk (so the download takes a moment), signed with
// the test key by the minisign tool.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tw::e2e {

struct GameBuild {
  std::string archive;  // the archive's bytes
  std::string sha256;   // 64 lower-case hex digits
  std::string minisig;  // the .minisig file's text
};

GameBuild make_game_build(const std::filesystem::path& work_dir,
                          const std::filesystem::path& client_program,
                          const std::filesystem::path& secret_key, std::size_t bulk_bytes);

}  // namespace tw::e2e
