/*
 * Test fixture for whole installs. SetUp points an AppState at a temporary data folder and a local
 * HTTP server, and publish makes that server answer with a manifest and an archive. install then
 * runs install_build_with_key with the committed test key while recording progress events. Call
 * publish before install: it also drops the cached manifest, so the next install fetches the
 * manifest just served.
 */
#pragma once
// A launcher state on a temporary data folder, a local download server that publishes builds,
// and the installer run with the committed test key.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "install/fixtures.h"
#include "install/install_build.h"
#include "manifest/capture_log.h"
#include "manifest/temp_dir.h"
#include "support/http_test_server.h"

namespace tw::test {

// Leave an optional empty to publish the value derived from archive; set it to publish a wrong
// one.
struct Published {
  std::string version = "1.0.0";
  std::string archive;
  std::string path = "/builds/game.tar.gz";
  std::optional<std::string> sha256;        // default: the archive's
  std::optional<std::string> minisig;       // default: signed with the test key
  std::optional<std::uint64_t> size_bytes;  // default: the archive's size
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CaptureLog::get().clear();
    auto http = HttpClient::create(launcher_http_settings());
    ASSERT_TRUE(http.ok()) << http.error();
    st.http = *http;
    st.data_dir = dir.path() / "data";
    std::filesystem::create_directories(st.data_dir);
    st.platform = "linux-x86_64";
    st.manifest_url = server.url("/game-version.json");
    st.runtime = std::make_shared<Runtime>(2, 2);
  }

  // Signs the archive anew on each call, by running minisign in dir/sign, unless a minisig is
  // given.
  std::string manifest_json(const Published& p) {
    std::string sig = p.minisig ? *p.minisig : sign(key, p.archive, dir.path() / "sign");
    return to_compact_json(Json{{"schema_version", 1},
                                {"version", p.version},
                                {"platforms",
                                 {{"linux-x86_64",
                                   {{"url", server.url(p.path)},
                                    {"sha256", p.sha256.value_or(sha256_hex(p.archive))},
                                    {"size_bytes", p.size_bytes.value_or(p.archive.size())},
                                    {"minisig", sig}}}}}});
  }

  // Serves the manifest and the archive.
  void publish(const Published& p, std::optional<TestReply> archive_reply = std::nullopt) {
    server.serve("/game-version.json", TestReply::text(manifest_json(p), 200, "application/json"));
    if (!archive_reply) archive_reply = TestReply::text(p.archive, 200, "application/gzip");
    server.serve(p.path, *archive_reply);
    // Without this, a manifest cached by an earlier install would be used and the one just served
    // ignored.
    st.manifest.set(std::nullopt);
  }

  Result<LauncherStatus> install(std::optional<std::string> public_key = std::nullopt) {
    // The lock keeps sink calls from any thread from racing on events.
    auto sink = make_progress_sink([this](ProgressEvent e) {
      std::lock_guard lock(events_mutex);
      events.push_back(e);
    });
    return install_build_with_key(st, sink, public_key.value_or(key.public_text));
  }

  std::filesystem::path game() const { return st.data_dir / "game"; }
  // Returns the sorted file names in folder, or none when the folder does not exist.
  std::vector<std::string> names_in(const std::filesystem::path& folder) const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(folder)) return out;
    for (auto& e : std::filesystem::directory_iterator(folder)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> messages(log::Level level, std::string_view target) const {
    return CaptureLog::get().messages(level, target);
  }

  // A small build whose client is stored without execute bits and whose marker-<marker> file names
  // the build it came from.
  static std::string client_build(const std::string& marker, bool zip = false) {
    std::vector<Entry> entries = {
        Entry::file("tarnwick_client", "#!/bin/sh\necho " + marker + "\n", 0644),
        Entry::dir("assets"), Entry::file("assets/locale/languages.json", "[]"),
        Entry::file("marker-" + marker, marker)};
    return zip ? make_zip(entries) : make_tar_gz(entries);
  }

  TempDir dir;
  HttpTestServer server;
  AppState st;
  SigningKey key = committed_test_key();
  std::mutex events_mutex;
  std::vector<ProgressEvent> events;
};

}  // namespace tw::test
