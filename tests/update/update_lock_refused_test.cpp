// A launcher update where the update's lock is refused, as a network file system without locks
// refuses it. This program runs under tw_refusing_fs --flock ENOLCK (tests/support): the check
// and the install name that error, not another launcher, and a start says so and removes nothing.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <functional>

#include "base/unique_fd.h"
#include "update/update_fixture.h"
#include "update/update_folder.h"
#include "update/update_install.h"
#include "update/updater.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// Fixture whose SetUp makes every test fail fast unless an exclusive lock on lib() is refused with
// ENOLCK, so the expectations below never run on a file system where locking works.
class UpdateLockRefusedTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    UniqueFd probe(::open(lib().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(probe);
    // LOCK_NB keeps the probe from blocking, and the && reads errno only after flock has failed;
    // EWOULDBLOCK from a lock held elsewhere fails this assertion just as a granted lock does.
    ASSERT_TRUE(::flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && errno == ENOLCK)
        << "run this program under tw_refusing_fs --flock ENOLCK: the lock worked here";
  }

  // Expected error text, the path followed by strerror's text for ENOLCK; with lib() at /tmp/p/lib
  // it is "locking /tmp/p/lib: No locks available".
  std::string refusal() const { return "locking " + lib().string() + ": No locks available"; }
};

TEST_F(UpdateLockRefusedTest, TheCheckAndTheInstallNameTheError) {
  const std::string package = make_tar_gz(launcher_package_entries("0.4.0"));
  const std::string minisig = sign(key, package, dir.path());
  publish("0.4.0", package, minisig);
  struct Case {
    const char* what;
    // Returns the error text, or an empty string when the step succeeded, so a success fails the
    // comparison with refusal().
    std::function<std::string(UpdateLockRefusedTest& t)> refused;  // the answer's error
  };
  const std::vector<Case> cases = {
      {"the check",
       [](UpdateLockRefusedTest& t) {
         Updater updater({{t.endpoint()}, t.key.public_text, "0.3.0", t.program()}, t.http,
                         t.runtime);
         auto answers = std::make_shared<Answers>();
         updater.handle(
             shell::CommandRequest("plugin:updater|check", Json::object(), answers, nullptr));
         answers->wait_for(1);
         return answers->rejected.empty() ? std::string() : answers->rejected.front();
       }},
      {"the install",
       [&minisig](UpdateLockRefusedTest& t) {
         auto layout = find_launcher_layout(t.program());
         // A layout failure returns its own text, which then fails the comparison instead of
         // reaching install_update.
         if (!layout) return layout.error();
         auto installed =
             install_update(*t.http, {"0.4.0", "0.3.0", t.server.url("/package.tar.gz"), minisig},
                            *layout, t.key.public_text, {});
         return installed ? std::string() : installed.error();
       }},
  };
  for (const auto& c : cases) {
    // Cleared for each case so a warning from the check is not counted against the install.
    log.clear();
    const std::string before = tree_fingerprint(prefix());
    EXPECT_EQ(c.refused(*this), refusal()) << c.what;
    // The refusal must reach the caller only as the returned error, not as a logged warning.
    EXPECT_EQ(log.messages(log::Level::Warn, log::kUpdate), std::vector<std::string>{}) << c.what;
    // Zero package requests shows the lock is tried before anything is downloaded.
    EXPECT_EQ(package_requests(), 0u) << c.what;
    EXPECT_EQ(tree_fingerprint(prefix()), before) << c.what;
  }
}

TEST_F(UpdateLockRefusedTest, AStartSaysSoAndRemovesNothing) {
  // Leftovers an interrupted update could leave, which a granted lock would let
  // remove_update_leftovers delete.
  write_file_bytes(lib() / "tarnwick-launcher.staging/TarnwickLauncher", "new program");
  write_file_bytes(lib() / ".tarnwick-launcher.update.part", "package");
  auto layout = find_launcher_layout(program());
  ASSERT_TRUE(layout) << layout.error();
  const std::string before = tree_fingerprint(prefix());

  remove_update_leftovers(*layout);

  EXPECT_EQ(tree_fingerprint(prefix()), before);
  const auto records = log.records();
  // Exactly one record: the single warning that names the folder and wraps the refusal.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].target, log::kUpdate);
  EXPECT_EQ(records[0].message, "cannot remove what an interrupted launcher update left in " +
                                    lib().string() + ": " + refusal());
}

}  // namespace
}  // namespace tw::test
