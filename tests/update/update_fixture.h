#pragma once
// An installed launcher in a private prefix (lib/tarnwick-launcher beside another program's
// folder), a local update server, and launcher packages signed with the committed test key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "base/json.h"
#include "base/runtime.h"
#include "install/fixtures.h"
#include "manifest/capture_log.h"
#include "shell/shell.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "update/launcher_layout.h"

namespace tw::test {

// Every entry under root, with its type, mode and contents: equal exactly when the trees are.
std::string tree_fingerprint(const std::filesystem::path& root);

// The files of a launcher package of this version (a program that names the version).
std::vector<Entry> launcher_package_entries(const std::string& version);

// What the page's commands answer, and the messages of their channels.
struct Answers : shell::CommandRequest::Responder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Json> resolved;
  std::vector<std::string> rejected;
  std::vector<Json> messages;
  void resolve(Json value) override;
  void reject(std::string error) override;
  std::optional<shell::Channel> channel(const Json& id) override;
  // Until count commands have been answered (30 s at most).
  void wait_for(std::size_t count);
};

class UpdateTest : public ::testing::Test {
 public:
  void SetUp() override;

  std::filesystem::path prefix() const { return dir.path() / "prefix"; }
  std::filesystem::path lib() const { return prefix() / "lib"; }
  std::filesystem::path folder() const { return lib() / "tarnwick-launcher"; }
  std::filesystem::path program() const { return folder() / "TarnwickLauncher"; }
  // The manifest at /launcher-version.json publishing this package at /package.tar.gz.
  void publish(const std::string& version, const std::string& package, const std::string& minisig);
  std::string endpoint() const { return server.url("/launcher-version.json"); }
  // The names in lib(), sorted.
  std::vector<std::string> lib_names() const;
  // How many requests of the package publish() serves reached the server.
  std::size_t package_requests() const;

  TempDir dir;
  HttpTestServer server;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  SigningKey key = committed_test_key();
  CaptureLog& log = CaptureLog::get();
};

}  // namespace tw::test
