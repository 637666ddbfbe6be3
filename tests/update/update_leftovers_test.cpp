// What an interrupted update leaves beside the launcher's folder, removed at start: real folders
// and files, links planted in their place (never followed), and a lock another launcher holds.
#include <fcntl.h>
#include <sys/file.h>

#include "base/unique_fd.h"
#include "update/update_fixture.h"
#include "update/update_folder.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// The staging folder and the partial download sit in lib beside the launcher's folder; outside
// lies beyond the prefix as a link target.
class UpdateLeftoversTest : public UpdateTest {
 public:
  fs::path staging() const { return lib() / "tarnwick-launcher.staging"; }
  fs::path download() const { return lib() / ".tarnwick-launcher.update.part"; }
  fs::path outside() const { return dir.path() / "outside"; }
};

TEST_F(UpdateLeftoversTest, AStartRemovesThemUnlessAnotherLauncherIsUpdating) {
  struct Case {
    const char* what;
    // Captureless lambdas convert to this function pointer.
    void (*plant)(UpdateLeftoversTest& t);
    bool locked;  // another launcher holds the update's lock
    bool removed;
  };
  const std::vector<Case> cases = {
      {"nothing left", [](UpdateLeftoversTest&) {}, false, false},
      {"the old copy after the swap, and the download",
       [](UpdateLeftoversTest& t) {
         write_file_bytes(t.staging() / "TarnwickLauncher", "old program");
         write_file_bytes(t.staging() / "web-extension/libtarnwick_web_extension.so", "old");
         // Links inside the staging folder must be removed as links, leaving outside untouched.
         fs::create_directory_symlink(t.outside(), t.staging() / "linked-folder");
         fs::create_symlink(t.outside() / "keep", t.staging() / "linked-file");
         write_file_bytes(t.download(), "package");
       },
       false, true},
      {"links at both names",
       [](UpdateLeftoversTest& t) {
         // The names themselves are links, to a folder and to a file outside.
         fs::create_directory_symlink(t.outside(), t.staging());
         fs::create_symlink(t.outside() / "keep", t.download());
       },
       false, true},
      {"a check's exchange probe cut short",
       [](UpdateLeftoversTest& t) {
         // Each name holds the other kind of entry: staging an empty file, the download a folder.
         write_file_bytes(t.staging(), "");
         fs::create_directory(t.download());
       },
       false, true},
      {"another launcher is updating",
       [](UpdateLeftoversTest& t) {
         // With the lock held, even these must be left in place.
         write_file_bytes(t.staging() / "TarnwickLauncher", "new program");
         write_file_bytes(t.download(), "package");
       },
       true, false},
  };
  auto layout = find_launcher_layout(program());
  ASSERT_TRUE(layout) << layout.error();
  // Contents outside, fingerprinted to prove no link is followed during removal.
  write_file_bytes(outside() / "keep", "precious");
  write_file_bytes(outside() / "sub/keep", "precious");
  const std::string outside_before = tree_fingerprint(outside());
  const std::string installed = tree_fingerprint(folder());
  const std::string other = tree_fingerprint(lib() / "other-program");
  for (const auto& c : cases) {
    log.clear();
    c.plant(*this);
    // Taken after planting, so a refused removal must leave exactly what was planted.
    const std::string before = tree_fingerprint(lib());
    UniqueFd held(::open(lib().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    if (c.locked) {
      ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    }

    remove_update_leftovers(*layout);

    if (c.removed) {
      EXPECT_EQ(lib_names(), (std::vector<std::string>{"other-program", "tarnwick-launcher"}))
          << c.what;
      // One message lists both names in every removing case.
      EXPECT_EQ(log.all_messages(),
                std::vector<std::string>{"removed what an interrupted launcher update left in " +
                                         lib().string() +
                                         ": tarnwick-launcher.staging, "
                                         ".tarnwick-launcher.update.part"})
          << c.what;
    } else {
      EXPECT_EQ(tree_fingerprint(lib()), before) << c.what;
      EXPECT_EQ(log.all_messages(), std::vector<std::string>{}) << c.what;
    }
    EXPECT_EQ(tree_fingerprint(folder()), installed) << c.what;
    EXPECT_EQ(tree_fingerprint(lib() / "other-program"), other) << c.what;
    EXPECT_EQ(tree_fingerprint(outside()), outside_before) << c.what;
    // Releasing the lock before cleanup lets the next case start unlocked; remove_all clears
    // whatever stayed, removing links without following them.
    held.reset();
    fs::remove_all(staging());
    fs::remove_all(download());
  }
}

}  // namespace
}  // namespace tw::test
