// A launcher update on a file system that cannot exchange two entries in one step. This program
// runs under tw_refusing_fs (tests/support), where renameat2 with RENAME_EXCHANGE answers EINVAL
// as such a file system does, or EXDEV as an overlay mount does: the check says so before anything
// is downloaded and leaves nothing behind, and an install that meets it only at the swap leaves the
// copy as it was.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "update/update_fixture.h"
#include "update/update_install.h"
#include "update/updater.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

class UpdateWithoutExchangeTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    fs::create_directories(dir.path() / "probe/a");
    fs::create_directories(dir.path() / "probe/b");
    const int rc = ::renameat2(AT_FDCWD, (dir.path() / "probe/a").c_str(), AT_FDCWD,
                               (dir.path() / "probe/b").c_str(), RENAME_EXCHANGE);
    ASSERT_TRUE(rc != 0 && (errno == EINVAL || errno == EXDEV))
        << "run this program under tw_refusing_fs --exchange: the exchange worked here";
    fs::remove_all(dir.path() / "probe");
  }

  std::string refusal() const {
    return "the file system of " + lib().string() +
           " cannot replace the launcher's folder in one step: update it the way it was installed";
  }
};

TEST_F(UpdateWithoutExchangeTest, TheCheckSaysSoOnceAndNothingIsDownloadedOrLeft) {
  const std::string package = make_tar_gz(launcher_package_entries("0.4.0"));
  publish("0.4.0", package, sign(key, package, dir.path()));
  const std::string before = tree_fingerprint(prefix());
  Updater updater({{endpoint()}, key.public_text, "0.3.0", program()}, http, runtime);
  auto answers = std::make_shared<Answers>();
  updater.handle(shell::CommandRequest("plugin:updater|check", Json::object(), answers, nullptr));
  answers->wait_for(1);
  EXPECT_EQ(answers->rejected, std::vector<std::string>{refusal()});
  updater.handle(shell::CommandRequest("plugin:updater|download_and_install",
                                       {{"onEvent", {{"__twChannel", 1}}}}, answers, nullptr));
  answers->wait_for(2);
  EXPECT_EQ(answers->rejected.back(), kNoUpdateFound);

  EXPECT_EQ(log.messages(log::Level::Warn, log::kUpdate), std::vector<std::string>{refusal()});
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_EQ(tree_fingerprint(prefix()), before);  // the probe's two entries are gone
}

// The check passed on another file system (the folder moved meanwhile): the swap is refused with
// the same text and the attempt removes what it made.
TEST_F(UpdateWithoutExchangeTest, AnInstallThatMeetsItAtTheSwapLeavesTheCopyAsItWas) {
  const std::string package = make_tar_gz(launcher_package_entries("0.4.0"));
  const std::string minisig = sign(key, package, dir.path());
  publish("0.4.0", package, minisig);
  const std::string before = tree_fingerprint(prefix());
  auto layout = find_launcher_layout(program());
  ASSERT_TRUE(layout) << layout.error();
  auto installed = install_update(*http, {"0.4.0", "0.3.0", server.url("/package.tar.gz"), minisig},
                                  *layout, key.public_text, {});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), refusal());
  EXPECT_EQ(package_requests(), 1u);
  EXPECT_EQ(tree_fingerprint(prefix()), before);
}

}  // namespace
}  // namespace tw::test
