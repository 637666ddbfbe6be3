/*
 * Lays out a build folder under work_dir holding the client program copied as tarnwick_client, a
 * two-language list and a data/bulk.bin of pseudo-random bytes. It packs the folder with tar,
 * signs the archive with minisign and hashes it with sha256sum; any tool exiting nonzero throws
 * std::runtime_error. It returns the archive's bytes, the first 64 characters of sha256sum's
 * output (the hex digest leading its line) and the signature file's text.
 */
#include "e2e/game_build.h"

#include <random>
#include <stdexcept>

#include "e2e/process.h"
#include "support/temp_dir.h"

namespace tw::e2e {

GameBuild make_game_build(const std::filesystem::path& work_dir,
                          const std::filesystem::path& client_program,
                          const std::filesystem::path& secret_key, std::size_t bulk_bytes) {
  namespace fs = std::filesystem;
  auto root = work_dir / "build-root";
  fs::create_directories(root / "data");
  // The build's own language list, which the page loads once the build is installed.
  test::write_file(root / "assets/locale/languages.json",
                   R"({"languages": [{"code": "en", "native": "English"},
                                     {"code": "fr", "native": "Fran\u00e7ais"}]})");
  fs::copy_file(client_program, root / "tarnwick_client", fs::copy_options::overwrite_existing);
  fs::permissions(root / "tarnwick_client", fs::perms(0755));

  // Random bytes do not compress, so the archive keeps the size the download should have.
  std::string bulk(bulk_bytes, '\0');
  // A fixed seed gives the same bulk bytes on every run; each byte is the low 8 bits of one 32-bit
  // draw.
  std::mt19937 random(20261215);
  for (auto& c : bulk) c = static_cast<char>(random());
  test::write_file(root / "data" / "bulk.bin", bulk);

  auto archive = work_dir / "tarnwick-linux-x86_64.tar.gz";
  // With -C root, the archive's entries start at tarnwick_client, data and assets, without the
  // build-root prefix.
  if (run_tool({"tar", "-czf", archive.string(), "-C", root.string(), "tarnwick_client", "data",
                "assets"})
          .code != 0)
    throw std::runtime_error("tar failed");
  auto signature = work_dir / "tarnwick-linux-x86_64.tar.gz.minisig";
  if (run_tool({"minisign", "-S", "-s", secret_key.string(), "-m", archive.string(), "-x",
                signature.string(), "-t", "e2e build"})
          .code != 0)
    throw std::runtime_error("minisign -S failed");
  auto sum = run_tool({"sha256sum", archive.string()});
  if (sum.code != 0 || sum.out.size() < 64) throw std::runtime_error("sha256sum failed");

  return {test::read_file(archive), sum.out.substr(0, 64), test::read_file(signature)};
}

}  // namespace tw::e2e
