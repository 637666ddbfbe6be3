// The launcher program run with --self-test against a local download server.
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "install/install_fixture.h"

namespace tw::test {
namespace {

struct LauncherRun {
  int code;
  std::string out;
  std::string err;
};

class LauncherSelfTest : public InstallTest {
 protected:
  // The command starts from an empty environment through env -i, so only the listed variables
  // reach the launcher: HOME and every XDG directory sit under the temporary directory, and both
  // the manifest base and the API base point at the local test server. Standard output and
  // standard error go to files, which are read back once the command returns.
  LauncherRun launch() {
    auto home = dir.path() / "home";
    std::filesystem::create_directories(home);
    auto out_file = dir.path() / "out.txt";
    auto err_file = dir.path() / "err.txt";
    std::string command = fmt::format(
        "env -i PATH=/usr/bin:/bin HOME='{0}' XDG_DATA_HOME='{0}/data' "
        "XDG_CONFIG_HOME='{0}/config' "
        "XDG_CACHE_HOME='{0}/cache' XDG_RUNTIME_DIR='{0}/run' TW_LAUNCHER_DATA_DIR='{1}' "
        "TW_LAUNCHER_MANIFEST_BASE='{2}' TW_LAUNCHER_API_BASE='{2}' '{3}' --self-test "
        ">'{4}' 2>'{5}'",
        home.string(), st.data_dir.string(), server.url(""), TW_TEST_LAUNCHER, out_file.string(),
        err_file.string());
    // The tests compare this value with 0 for success and 1 for a failed install.
    int code = run_command(command);
    return {code, read_file_bytes(out_file), read_file_bytes(err_file)};
  }
};

TEST_F(LauncherSelfTest, SucceedsWithAPublishedBuild) {
  Published p;
  p.archive = client_build("e2e");
  publish(p);
  auto r = launch();
  EXPECT_EQ(r.code, 0) << r.err;
  // The client is expected under the data directory at game/<version>/tarnwick_client.
  auto client = st.data_dir / "game/1.0.0/tarnwick_client";
  // The first line reports the state before installing (nothing installed, action Install) and the
  // second reports the result. The manifest URL is whatever the local server gives for
  // /game-version.json.
  EXPECT_EQ(r.out, fmt::format("self-test: launcher 0.3.0, platform Some(\"linux-x86_64\"), "
                               "manifest {}, available Some(\"1.0.0\"), installed None, action "
                               "Install\nself-test: ok, game 1.0.0 installed, client {}\n",
                               server.url("/game-version.json"), client.string()));
  // The launcher also writes launcher.log into its data directory, and the install step must
  // appear there at INFO level.
  std::string log = read_file_bytes(st.data_dir / "launcher.log");
  EXPECT_NE(log.find("INFO  tarnwick_launcher_lib: installing game 1.0.0"), std::string::npos)
      << log;
}

TEST_F(LauncherSelfTest, FailsOnABadSignature) {
  Published p;
  p.archive = client_build("e2e");
  // The archive is signed with a freshly made key rather than the one the launcher checks against.
  // Verification therefore fails on the key mismatch, the run exits with 1, and only stderr
  // carries the reason.
  p.minisig = sign(make_signing_key(dir.path() / "k"), p.archive, dir.path() / "s");
  publish(p);
  auto r = launch();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "self-test: install failed: signature verification failed: The signature was created "
            "with a different key than the one provided\n");
}

}  // namespace
}  // namespace tw::test
