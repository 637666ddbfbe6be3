#pragma once
// An installed launcher in a private prefix (lib/tarnwick-launcher beside another program's
// folder), a local update server, and launcher packages signed with the committed test key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "base/runtime.h"
#include "install/fixtures.h"
#include "manifest/capture_log.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "update/launcher_layout.h"

namespace tw::test {

// Every entry under root, with its type, mode and contents: equal exactly when the trees are.
std::string tree_fingerprint(const std::filesystem::path& root);

// The files of a launcher package of this version (a program that names the version).
std::vector<Entry> launcher_package_entries(const std::string& version);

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

  TempDir dir;
  HttpTestServer server;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
  SigningKey key = committed_test_key();
  CaptureLog& log = CaptureLog::get();
};

}  // namespace tw::test
