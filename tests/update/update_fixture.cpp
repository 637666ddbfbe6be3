/*
 * Test support for launcher updates: SetUp lays out an installed launcher 0.3.0 in a temporary
 * prefix beside another program's folder and creates the HTTP client. Then publish serves a
 * manifest and package from the local server, and tests may serve the package path again to swap
 * its reply. Answers records command answers and channel messages under one mutex, so a test
 * thread can wait for a count of answers that other threads deliver.
 */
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
    // lstat reports a link itself, so a planted link is recorded as a link with its target text,
    // and nothing it points at is hashed.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // The mode is printed in octal with its type bits, e.g. an executable regular file reads
    // "TarnwickLauncher 100755".
    std::string line = fmt::format("{} {:o}", fs::relative(it->path(), root).string(), st.st_mode);
    if (S_ISREG(st.st_mode)) line += " " + sha256_hex(read_file_bytes(it->path()));
    if (S_ISLNK(st.st_mode)) line += " -> " + fs::read_symlink(it->path()).string();
    lines.push_back(std::move(line));
  }
  // Sorting makes the text independent of the order the directory iteration yields entries.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The version file holds the version and a newline, the same form SetUp writes, and the program is
// listed first.
std::vector<Entry> launcher_package_entries(const std::string& version) {
  return {
      Entry::file("TarnwickLauncher", "#!/bin/sh\necho launcher " + version + "\n", 0755),
      Entry::file("version", version + "\n"),
      Entry::file("libtarnwick_base.so", "base " + version),
      Entry::file("libtarnwick_shell_window.so", "window " + version),
  };
}

void Answers::resolve(Json value) {
  std::lock_guard lock(mutex);
  resolved.push_back(std::move(value));
  cv.notify_all();
}

void Answers::reject(std::string error) {
  std::lock_guard lock(mutex);
  rejected.push_back(std::move(error));
  cv.notify_all();
}

// Ids that aren't objects get no channel; otherwise every message is appended to messages under
// the same mutex the answers use. The sink holds a plain pointer, so the Answers must outlive the
// channel.
std::optional<shell::Channel> Answers::channel(const Json& id) {
  if (!id.is_object()) return std::nullopt;
  struct Sink : shell::Channel::Sink {
    Answers* answers;
    explicit Sink(Answers* a) : answers(a) {}
    void send(const Json& m) override {
      std::lock_guard lock(answers->mutex);
      answers->messages.push_back(m);
    }
  };
  return shell::Channel(std::make_shared<Sink>(this));
}

// Counts are cumulative over the object's life: after two answers, the third command waits for 3.
// A timeout returns silently, so callers check the vectors afterwards.
void Answers::wait_for(std::size_t count) {
  std::unique_lock lock(mutex);
  cv.wait_for(lock, std::chrono::seconds(30),
              [&] { return resolved.size() + rejected.size() >= count; });
}

// The other-program data file lets tests prove an update never touches what sits beside the
// launcher's folder.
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
  // The single platform entry points at this server's package path with the signature text the
  // caller gives.
  manifest["platforms"] = {
      {"linux-x86_64", {{"url", server.url("/package.tar.gz")}, {"signature", minisig}}}};
  server.serve("/launcher-version.json", TestReply::text(manifest.dump(), 200, "application/json"));
  server.serve("/package.tar.gz", TestReply::text(package, 200, "application/gzip"));
}

std::vector<std::string> UpdateTest::lib_names() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(lib())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t UpdateTest::package_requests() const {
  std::size_t count = 0;
  // Each matching request adds one, the comparison converting to 0 or 1.
  for (const auto& r : server.requests()) count += r.path == "/package.tar.gz";
  return count;
}

}  // namespace tw::test
