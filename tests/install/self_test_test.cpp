// The self-test's lines and exit codes for success and each failure class.
#include <cstdio>

#include "install/install_fixture.h"
#include "install/self_test.h"

namespace tw::test {
namespace {

// Holds the exit code and the text written to each stream by one in-process self-test run.
struct Output {
  int code;
  std::string out;
  std::string err;
};

class SelfTest : public InstallTest {
 protected:
  // The self-test runs in-process, writing to two temporary FILE streams, and checks against the
  // fixture's public key.
  Output run() {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int code = run_self_test_with(st, key.public_text, out, err);
    return {code, slurp(out), slurp(err)};
  }
  // The stream is rewound because writing left its position at the end. Reading stops when fread
  // returns 0, and the file is closed, so each stream can be read only once.
  static std::string slurp(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
    std::fclose(f);
    return text;
  }
  // Builds the state line that comes before any install. Each field is passed as already-formatted
  // text such as None or Some("1.0.0").
  std::string first_line(const char* platform, const char* available, const char* installed,
                         const char* action) {
    return fmt::format(
        "self-test: launcher 0.3.0, platform {}, manifest {}, available {}, installed {}, "
        "action {}\n",
        platform, st.manifest_url, available, installed, action);
  }
  // Fakes an existing install: a client file holding "x" and a state.json that names the version
  // as current.
  void install_version(const std::string& version) {
    write_file_bytes(game() / version / "tarnwick_client", "x");
    write_file_bytes(st.data_dir / "state.json",
                     fmt::format(R"({{"current_version":"{}"}})", version));
  }
};

TEST_F(SelfTest, InstallsAndFindsTheClient) {
  Published p;
  p.archive = client_build("st");
  publish(p);
  auto o = run();
  auto client = game() / "1.0.0/tarnwick_client";
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, first_line("Some(\"linux-x86_64\")", "Some(\"1.0.0\")", "None", "Install") +
                       "self-test: ok, game 1.0.0 installed, client " + client.string() + "\n");
  EXPECT_EQ(o.err, "");
}

// With the same version already installed the action reads Play, yet the self-test still installs,
// and the marker file from the new build proves the archive was unpacked again.
TEST_F(SelfTest, UpToDateInstallsAgain) {
  install_version("1.0.0");
  Published p;
  p.archive = client_build("again");
  publish(p);
  auto o = run();
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(o.out.starts_with(
      first_line("Some(\"linux-x86_64\")", "Some(\"1.0.0\")", "Some(\"1.0.0\")", "Play")));
  EXPECT_EQ(read_file_bytes(game() / "1.0.0/marker-again"), "again");
}

TEST_F(SelfTest, UnsupportedPlatform) {
  // With no platform, available is None and the action is Unavailable; this is reported under
  // "nothing to install" and the exit code is 1.
  st.platform.reset();
  auto o = run();
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, first_line("None", "None", "None", "Unavailable"));
  EXPECT_EQ(o.err, "self-test: nothing to install: Tarnwick is not available on this platform.\n");
}

TEST_F(SelfTest, ManifestUnreachable) {
  // With nothing installed, a 503 leads to Retry and the user-facing offline message. Once a
  // version is installed, the action becomes Play but the install is still tried, and it fails
  // with the raw server error under "install failed".
  server.serve("/game-version.json", TestReply::error(503));
  auto o = run();
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, first_line("Some(\"linux-x86_64\")", "None", "None", "Retry"));
  EXPECT_EQ(o.err,
            "self-test: nothing to install: Couldn't check for the game (server answered HTTP "
            "503). Check your internet connection and try again. Tarnwick must be downloaded "
            "once before it can be played offline.\n");

  install_version("0.9.0");
  o = run();
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, first_line("Some(\"linux-x86_64\")", "None", "Some(\"0.9.0\")", "Play"));
  EXPECT_EQ(o.err, "self-test: install failed: server answered HTTP 503\n");
}

TEST_F(SelfTest, BuildFailingItsChecks) {
  install_version("0.9.0");
  Published p;
  p.archive = client_build("bad");
  // Sixty-four zeros cannot match the archive's hash, so the install stops at the checksum. The
  // error shows the expected value and the actual lowercase hex.
  p.sha256 = std::string(64, '0');
  publish(p);
  auto o = run();
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out,
            first_line("Some(\"linux-x86_64\")", "Some(\"1.0.0\")", "Some(\"0.9.0\")", "Update"));
  EXPECT_EQ(o.err, "self-test: install failed: checksum mismatch: expected " +
                       std::string(64, '0') + ", got " + sha256_hex(p.archive) + "\n");
}

}  // namespace
}  // namespace tw::test
