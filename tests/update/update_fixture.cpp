#include "update/update_fixture.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/json.h"

namespace tw::test {

namespace fs = std::filesystem;

std::string tree_fingerprint(const fs::path& root) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string line = fmt::format("{} {:o}", fs::relative(it->path(), root).string(), st.st_mode);
    if (S_ISREG(st.st_mode)) line += " " + sha256_hex(read_file_bytes(it->path()));
    if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(it->path()).string();
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::vector<Entry> launcher_package_entries(const std::string& version) {
  return {
      Entry::file("TarnwickLauncher", "#!/bin/sh\necho launcher " + version + "\n", 0755),
      Entry::file("version", version + "\n"),
      Entry::file("libtarnwick_base.so", "base " + version),
      Entry::file("libtarnwick_shell_window.so", "window " + version),
  };
}

void UpdateTest::SetUp() {
  log.clear();
  fs::create_directories(folder());
  fs::create_directories(lib() / "other-program");
  write_file_bytes(lib() / "other-program/data", "not the launcher's");
  write_file_bytes(program(), "#!/bin/sh\necho launcher 0.3.0\n");
  fs::permissions(program(), fs::perms(0755));
  write_file_bytes(folder() / "version", "0.3.0\n");
  write_file_bytes(folder() / "libtarnwick_base.so", "base 0.3.0");
  auto client = HttpClient::create(launcher_http_settings());
  ASSERT_TRUE(client) << client.error();
  http = client.value();
}

void UpdateTest::publish(const std::string& version, const std::string& package,
                         const std::string& minisig) {
  Json manifest = Json::object();
  manifest["version"] = version;
  manifest["notes"] = "Fixes";
  manifest["pub_date"] = "2026-12-01T10:00:00Z";
  manifest["platforms"] = {
      {"linux-x86_64", {{"url", server.url("/package.tar.gz")}, {"signature", minisig}}}};
  server.serve("/launcher-version.json", TestReply::text(manifest.dump(), 200, "application/json"));
  server.serve("/package.tar.gz", TestReply::text(package, 200, "application/gzip"));
}

}  // namespace tw::test
