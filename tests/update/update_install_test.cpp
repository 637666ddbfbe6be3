// Download and install of a launcher update into a private installed layout: the good package,
// and every refusal leaving the installed tree exactly as it was with nothing left behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "base/unique_fd.h"
#include "update/update_fixture.h"
#include "update/update_install.h"
#include "update/updater.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// The current version "0.3.0" matches what SetUp installs.
FoundUpdate found_update(UpdateTest& t, const std::string& version, const std::string& minisig) {
  return {version, "0.3.0", t.server.url("/package.tar.gz"), minisig};
}

class UpdateInstallTest : public UpdateTest {
 protected:
  struct Seen {
    std::vector<std::string> events;
    std::uint64_t bytes = 0;
  };

  // Finds the layout from the program path, returning its error before any download, and wires the
  // download events into seen when given.
  Status install(const FoundUpdate& update, Seen* seen = nullptr) {
    auto layout = find_launcher_layout(program());
    if (!layout) return fail(layout.error());
    UpdateEvents events;
    // An unknown length is recorded as "Started null".
    events.started = [seen](std::optional<std::uint64_t> length) {
      if (seen) seen->events.push_back("Started " + (length ? std::to_string(*length) : "null"));
    };
    events.progress = [seen](std::uint64_t chunk) {
      if (!seen) return;
      // Consecutive chunks collapse into one "Progress" entry, so the expected event list stays
      // the same whatever chunk sizes the download uses, while bytes still sums every chunk.
      if (seen->events.back() != "Progress") seen->events.push_back("Progress");
      seen->bytes += chunk;
    };
    events.finished = [seen] {
      if (seen) seen->events.push_back("Finished");
    };
    return install_update(*http, update, *layout, key.public_text, events);
  }
};

TEST_F(UpdateInstallTest, AGoodPackageReplacesOnlyTheLaunchersFolder) {
  const std::string package = make_tar_gz(launcher_package_entries("0.4.0"));
  const std::string minisig = sign(key, package, dir.path());
  publish("0.4.0", package, minisig);
  // Taken before the install so the comparison proves the other program's folder is unchanged.
  const std::string other = tree_fingerprint(lib() / "other-program");

  Seen seen;
  auto installed = install(found_update(*this, "0.4.0", minisig), &seen);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file_bytes(folder() / "version"), "0.4.0\n");
  EXPECT_EQ(read_file_bytes(program()), "#!/bin/sh\necho launcher 0.4.0\n");
  // No copy of the old files may remain after the swap.
  EXPECT_FALSE(fs::exists(folder() / "libtarnwick_base.so.old"));
  // The exec bit must survive extraction, or the new launcher could not be started.
  EXPECT_EQ((fs::status(program()).permissions() & fs::perms::owner_exec), fs::perms::owner_exec);
  EXPECT_EQ(lib_names(), (std::vector<std::string>{"other-program", "tarnwick-launcher"}));
  EXPECT_EQ(tree_fingerprint(lib() / "other-program"), other);
  // A package read in several chunks still yields exactly three events: its length, one collapsed
  // progress, the end.
  EXPECT_EQ(seen.events, (std::vector<std::string>{"Started " + std::to_string(package.size()),
                                                   "Progress", "Finished"}));
  EXPECT_EQ(seen.bytes, package.size());
}

TEST_F(UpdateInstallTest, TheSignatureMayComeInBase64) {
  const std::string package = make_tar_gz(launcher_package_entries("0.4.0"));
  // The signature text itself is base64 encoded, and the install must still verify it.
  const std::string minisig = base64_encode(sign(key, package, dir.path()));
  publish("0.4.0", package, minisig);
  auto installed = install(found_update(*this, "0.4.0", minisig));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file_bytes(folder() / "version"), "0.4.0\n");
}

// Each case serves a package the install must refuse; after each, the whole prefix must match the
// fingerprint taken before the first case, so no case may leave anything behind for the next.
TEST_F(UpdateInstallTest, EveryRefusalLeavesTheInstalledTreeAsItWas) {
  const std::string good = make_tar_gz(launcher_package_entries("0.4.0"));
  // A second key, so its signature is well formed but not from the trusted key.
  const SigningKey other_key = make_signing_key(dir.path() / "other-key");
  std::vector<Entry> hostile = launcher_package_entries("0.4.0");
  // An entry whose path climbs out of the extraction folder.
  hostile.push_back(Entry::file("../escaped", "outside"));
  std::vector<Entry> linked = launcher_package_entries("0.4.0");
  // A link entry pointing outside the prefix, which the extraction must not create.
  linked.push_back(Entry::special("lib.so", Entry::Type::Symlink, "/etc/passwd"));
  // A correctly signed package whose version file says 0.2.0 while the manifest says 0.4.0.
  const std::string old_in_new_name = make_tar_gz(launcher_package_entries("0.2.0"));
  std::vector<Entry> no_program = launcher_package_entries("0.4.0");
  // Drops the first entry, which is the program.
  no_program.erase(no_program.begin());

  // An empty signed_data means the served bytes themselves are signed; error_start is matched as a
  // prefix of the error.
  struct Case {
    const char* what;
    std::string served;  // the package the server sends
    std::string signed_data;
    const SigningKey* signer;
    std::string error_start;
    TestReply reply;
  };
  // In "wrong signature" the signed bytes differ from the served ones by one trailing byte, so
  // verification fails though the key is right.
  std::vector<Case> cases = {
      {"wrong signature", good, good + "x", &key, "signature verification failed: ", {}},
      {"other key",
       good,
       good,
       &other_key,
       "signature verification failed: The signature was created with a different key",
       {}},
      {"truncated download", good, good, &key, "download failed: ", {}},
      {"hostile entry", make_tar_gz(hostile), "", &key, "archive contains an unsafe path", {}},
      {"link entry", make_tar_gz(linked), "", &key, "archive contains an unsupported entry", {}},
      {"version mismatch",
       old_in_new_name,
       "",
       &key,
       "the update package holds version \"0.2.0\", not the published \"0.4.0\"",
       {}},
      {"no program",
       make_tar_gz(no_program),
       "",
       &key,
       "the update package has no program TarnwickLauncher at its root",
       {}},
      {"server error", good, good, &key, "download failed: server answered 500", {}},
  };
  const std::string before = tree_fingerprint(prefix());
  for (auto& c : cases) {
    // Signing happens per case, so each case's signature covers exactly the bytes named for it.
    const std::string minisig =
        sign(*c.signer, c.signed_data.empty() ? c.served : c.signed_data, dir.path() / "sig");
    publish("0.4.0", c.served, minisig);
    // The reply stops after half the bytes, e.g. 600 of a 1200-byte package, so only the download
    // can fail: the signature is valid for the whole package.
    if (std::string(c.what) == "truncated download") {
      TestReply cut = TestReply::text(c.served, 200, "application/gzip");
      cut.truncate_after = c.served.size() / 2;
      server.serve("/package.tar.gz", cut);
    }
    // This replaces the package reply publish just served.
    if (std::string(c.what) == "server error")
      server.serve("/package.tar.gz", TestReply::error(500));
    auto installed = install(found_update(*this, "0.4.0", minisig));
    ASSERT_FALSE(installed) << c.what;
    EXPECT_TRUE(installed.error().starts_with(c.error_start))
        << c.what << ": " << installed.error();
    EXPECT_EQ(tree_fingerprint(prefix()), before) << c.what;
    EXPECT_EQ(lib_names(), (std::vector<std::string>{"other-program", "tarnwick-launcher"}))
        << c.what;
    // Together with lib_names, this checks the ../ entry landed neither in lib nor one level above
    // it.
    EXPECT_FALSE(fs::exists(prefix() / "escaped")) << c.what;
  }
}

// The install folder's parent may not be changed by this user. Root passes every permission
// check, so as root the attempt runs in a child process that has dropped to an unprivileged user.
TEST_F(UpdateInstallTest, AFolderThisUserCannotChangeIsRefusedByTheCheckAndTheInstall) {
  const std::string package = make_tar_gz(launcher_package_entries("0.4.0"));
  const std::string minisig = sign(key, package, dir.path());
  publish("0.4.0", package, minisig);
  const std::string before = tree_fingerprint(prefix());
  // Both lib and the launcher's folder become read-only, while the temporary root stays searchable
  // so the dropped user can reach the paths.
  fs::permissions(lib(), fs::perms(0555));
  fs::permissions(folder(), fs::perms(0555));
  fs::permissions(dir.path(), fs::perms(0755));

  // Exit codes carry the result out of a forked child: 10 means the check accepted the layout, 11
  // that it refused for another reason, 12 that the install succeeded, 0 that both refused.
  auto attempt = [&]() -> int {
    auto layout = find_launcher_layout(program());
    if (layout) return 10;  // the check must refuse it
    if (layout.error().find("cannot be changed by this user") == std::string::npos) return 11;
    // A layout built by hand skips the check, proving the install itself also refuses.
    LauncherLayout forced{program(), folder(), lib(), "0.3.0"};
    auto installed =
        install_update(*http, found_update(*this, "0.4.0", minisig), forced, key.public_text, {});
    if (installed) return 12;
    return 0;
  };
  int code = 0;
  if (::geteuid() == 0) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group is dropped before the user, because once the user is dropped the process may no
      // longer change its group; failing to drop exits with 20.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(20);
      ::_exit(attempt());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    code = WEXITSTATUS(status);
  } else {
    code = attempt();
  }
  // The fingerprint includes modes, so they are set back before it is compared with the one taken
  // earlier.
  fs::permissions(lib(), fs::perms(0755));
  fs::permissions(folder(), fs::perms(0755));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(tree_fingerprint(prefix()), before);
}

TEST_F(UpdateInstallTest, ABuildTreeIsNotAnInstalledCopy) {
  fs::create_directories(dir.path() / "build");
  write_file_bytes(dir.path() / "build/TarnwickLauncher", "x");
  // A lone program file in a plain folder lacks the installed layout, and the error names that
  // folder.
  auto layout = find_launcher_layout(dir.path() / "build/TarnwickLauncher");
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error(), "this launcher is not an installed copy (" +
                                (dir.path() / "build").string() + "): it cannot update itself");
  // Without its version file, even the real installed folder is not recognised as an installed
  // copy.
  fs::remove(folder() / "version");
  EXPECT_FALSE(find_launcher_layout(program()));
}

// The page's commands: the address and the signature stay native; an install needs a check.
TEST_F(UpdateInstallTest, ThePageDrivesTheUpdateOnlyThroughACheck) {
  const std::string package = make_tar_gz(launcher_package_entries("0.4.0"));
  const std::string minisig = sign(key, package, dir.path());
  publish("0.4.0", package, minisig);
  // Endpoints, the trusted public key, the running version and the program path.
  Updater::Settings settings{{endpoint()}, key.public_text, "0.3.0", program()};
  Updater updater(settings, http, runtime);
  auto answers = std::make_shared<Answers>();
  // handle must accept each command; its answer arrives later through answers.
  auto send = [&](const char* name, Json args) {
    EXPECT_TRUE(updater.handle(shell::CommandRequest(name, std::move(args), answers, nullptr)));
  };

  // An install before any check, even with an address of the page's choosing, is refused.
  send("plugin:updater|download_and_install",
       {{"onEvent", {{"__twChannel", 1}}}, {"url", server.url("/other")}});
  answers->wait_for(1);
  // The page's own url is ignored: with no checked update there is nothing to install.
  ASSERT_EQ(answers->rejected, std::vector<std::string>{std::string(kNoUpdateFound)});
  EXPECT_EQ(read_file_bytes(folder() / "version"), "0.3.0\n");

  send("plugin:updater|check", {{"timeout", 15000}});
  answers->wait_for(2);
  // The failure message shows the rejection if the check did not resolve.
  ASSERT_EQ(answers->resolved.size(), 1u) << answers->rejected.back();
  EXPECT_EQ(answers->resolved[0], Json({{"version", "0.4.0"}, {"currentVersion", "0.3.0"}}));
  EXPECT_EQ(lib_names(), (std::vector<std::string>{"other-program", "tarnwick-launcher"}));
  // The check read only the manifest and downloaded no package.
  EXPECT_EQ(package_requests(), 0u);

  // The install takes the update the check found, with no address from the page.
  send("plugin:updater|download_and_install", {{"onEvent", {{"__twChannel", 2}}}});
  answers->wait_for(3);
  ASSERT_EQ(answers->resolved.size(), 2u) << answers->rejected.back();
  EXPECT_EQ(read_file_bytes(folder() / "version"), "0.4.0\n");
  ASSERT_GE(answers->messages.size(), 3u);
  EXPECT_EQ(answers->messages.front(),
            Json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(answers->messages[1]["event"], "Progress");
  EXPECT_EQ(answers->messages.back(), Json({{"event", "Finished"}}));

  // The update is installed once: asked again before the restart, it answers at once.
  const std::size_t messages = answers->messages.size();
  // The second install resolves at once with no new channel messages, and the package count below
  // stays at one.
  send("plugin:updater|download_and_install", {{"onEvent", {{"__twChannel", 3}}}});
  answers->wait_for(4);
  EXPECT_EQ(answers->resolved.size(), 3u);
  EXPECT_EQ(answers->messages.size(), messages);
  EXPECT_EQ(package_requests(), 1u);
}

// The window loads the page again when the page's process ends, and the new document's start
// checks for an update again: it finds the one this launcher is installing and follows it,
// catching up with its length and the bytes so far, so the package is downloaded once and each
// page gets the answer. Until the restart, a check and an install answer that update at once.
TEST_F(UpdateInstallTest, APageLoadedAgainFollowsTheRunningUpdate) {
  const std::string package = make_tar_gz(launcher_package_entries("0.4.0"));
  publish("0.4.0", package, sign(key, package, dir.path()));
  auto slow = TestReply::text(package, 200, "application/gzip");
  // Pieces of about an eighth, e.g. a 1000-byte package goes out as eight pieces of at most 126
  // bytes, with pauses so the download is still running when the second page arrives.
  slow.piece_size = package.size() / 8 + 1;
  slow.piece_pause = std::chrono::milliseconds(150);
  server.serve("/package.tar.gz", slow);
  Updater updater({{endpoint()}, key.public_text, "0.3.0", program()}, http, runtime);
  auto send = [&](std::shared_ptr<Answers> page, const char* name, Json args) {
    EXPECT_TRUE(updater.handle(shell::CommandRequest(name, std::move(args), page, nullptr)));
  };
  // Counts manifest fetches, to prove later checks reuse the update already found.
  auto manifest_requests = [&] {
    std::size_t n = 0;
    for (const auto& request : server.requests()) n += request.path == "/launcher-version.json";
    return n;
  };
  const Json found = {{"version", "0.4.0"}, {"currentVersion", "0.3.0"}};

  auto old_page = std::make_shared<Answers>();
  send(old_page, "plugin:updater|check", {{"timeout", 15000}});
  old_page->wait_for(1);
  send(old_page, "plugin:updater|download_and_install",
       {{"version", "0.4.0"}, {"onEvent", {{"__twChannel", 1}}}});
  // Waits until the old page has seen Started and at least one Progress, so the new page joins
  // mid-download; copying under the page's mutex avoids reading while the sink appends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto old_messages = [&] {
    std::lock_guard lock(old_page->mutex);
    return old_page->messages;
  };
  while (old_messages().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(old_messages().size(), 2u) << "the download sent no progress";

  auto new_page = std::make_shared<Answers>();
  // The new page's check is answered from the running update without fetching the manifest again.
  send(new_page, "plugin:updater|check", {{"timeout", 15000}});
  new_page->wait_for(1);
  EXPECT_EQ(new_page->resolved, std::vector<Json>{found});
  EXPECT_EQ(manifest_requests(), 1u);
  // The second install joins the running one instead of starting another download.
  send(new_page, "plugin:updater|download_and_install",
       {{"version", "0.4.0"}, {"onEvent", {{"__twChannel", 1}}}});
  old_page->wait_for(2);
  new_page->wait_for(2);
  // Each page gets the check's answer first and then null for the finished install.
  EXPECT_EQ(old_page->resolved, (std::vector<Json>{found, nullptr}));
  EXPECT_EQ(new_page->resolved, (std::vector<Json>{found, nullptr}));
  EXPECT_EQ(read_file_bytes(folder() / "version"), "0.4.0\n");
  EXPECT_EQ(package_requests(), 1u);
  // The new page's events add up to the whole download, as the old page's would have.
  ASSERT_GE(new_page->messages.size(), 3u);
  EXPECT_EQ(new_page->messages.front(),
            Json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  // Summing chunkLength across Progress messages includes the catch-up for bytes received before
  // the new page joined, so the total equals the whole package.
  std::uint64_t received = 0;
  for (const Json& m : new_page->messages)
    if (m["event"] == "Progress") received += m["data"]["chunkLength"].get<std::uint64_t>();
  EXPECT_EQ(received, package.size());
  EXPECT_EQ(new_page->messages.back(), Json({{"event", "Finished"}}));

  // After the install, a third page's check and install are answered at once with no new request.
  auto later_page = std::make_shared<Answers>();
  send(later_page, "plugin:updater|check", {{"timeout", 15000}});
  later_page->wait_for(1);
  send(later_page, "plugin:updater|download_and_install",
       {{"version", "0.4.0"}, {"onEvent", {{"__twChannel", 1}}}});
  later_page->wait_for(2);
  EXPECT_EQ(later_page->resolved, (std::vector<Json>{found, nullptr}));
  EXPECT_EQ(manifest_requests(), 1u);
  EXPECT_EQ(package_requests(), 1u);
  // The info log names each step once, including that the second page followed the running update.
  EXPECT_EQ(log.messages(log::Level::Info, log::kUpdate),
            (std::vector<std::string>{
                "launcher update \"0.4.0\" found (current 0.3.0)",
                "launcher update \"0.4.0\" is being installed; the page follows it",
                "verified the signature of the launcher update 0.4.0",
                "launcher 0.4.0 installed at " + folder().string(),
                "launcher update \"0.4.0\" is installed; it starts when the launcher restarts"}));
}

TEST_F(UpdateInstallTest, TheCheckRefusesAnUpdateThisCopyCannotApply) {
  // Placeholder package and signature, never downloaded here.
  publish("0.4.0", "package", "sig");
  fs::create_directories(dir.path() / "build");
  // The program path points into a plain build folder, not an installed layout.
  Updater::Settings settings{
      {endpoint()}, key.public_text, "0.3.0", dir.path() / "build/TarnwickLauncher"};
  Updater updater(settings, http, runtime);
  auto answers = std::make_shared<Answers>();
  updater.handle(shell::CommandRequest("plugin:updater|check", Json::object(), answers, nullptr));
  answers->wait_for(1);
  ASSERT_EQ(answers->rejected.size(), 1u);
  EXPECT_TRUE(answers->rejected[0].starts_with("this launcher is not an installed copy"));
  // With nothing published the same copy simply has no update.
  server.serve("/launcher-version.json", TestReply::error(204));
  updater.handle(shell::CommandRequest("plugin:updater|check", Json::object(), answers, nullptr));
  answers->wait_for(2);
  EXPECT_EQ(answers->resolved, std::vector<Json>{Json(nullptr)});
}

// What the install would do in vain or could not do now is refused by the check, before any
// download: an update already installed whose restart did not bring it (said once, on the update
// target), and an update of a copy another launcher is updating.
TEST_F(UpdateInstallTest, TheCheckRefusesWhatTheInstallWouldRepeatOrCannotDoNow) {
  const std::string package = make_tar_gz(launcher_package_entries("0.4.0"));
  publish("0.4.0", package, sign(key, package, dir.path()));
  struct Case {
    const char* what;
    std::string installed;  // what the layout's version file names
    bool locked;            // another launcher holds the update's lock
    std::string error;      // empty: the update is found
    std::vector<std::string> warnings;
  };
  // The message for a version file already naming the update while the running launcher still
  // reports the old one.
  const std::string repeat =
      "launcher \"0.4.0\" is already installed in " + folder().string() +
      ", but the running launcher reports \"0.3.0\": not installing it again";
  const std::vector<Case> cases = {
      {"a newer launcher", "0.3.0", false, "", {}},
      {"installed, not brought by the restart", "0.4.0", false, repeat, {repeat}},
      {"being updated", "0.3.0", true, "another launcher is updating " + folder().string(), {}},
  };
  for (const auto& c : cases) {
    log.clear();
    // Each case rewrites the version file so the layout names the case's installed version.
    write_file_bytes(folder() / "version", c.installed + "\n");
    // The lock is an flock on the lib folder; the descriptor is opened in every case and closed
    // when held goes out of scope at the end of the iteration, releasing the lock for the next
    // case.
    UniqueFd held(::open(lib().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held);
    if (c.locked) {
      // Non-blocking, so a lock that is somehow taken fails the test instead of hanging it.
      ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    }
    const std::string before = tree_fingerprint(prefix());
    // A fresh updater per case, so no state from a previous case's check carries over.
    Updater updater({{endpoint()}, key.public_text, "0.3.0", program()}, http, runtime);
    auto answers = std::make_shared<Answers>();
    updater.handle(shell::CommandRequest("plugin:updater|check", Json::object(), answers, nullptr));
    answers->wait_for(1);
    if (c.error.empty()) {
      EXPECT_EQ(answers->resolved,
                std::vector<Json>{Json({{"version", "0.4.0"}, {"currentVersion", "0.3.0"}})})
          << c.what;
    } else {
      EXPECT_EQ(answers->rejected, std::vector<std::string>{c.error}) << c.what;
      // Nothing is left to install.
      updater.handle(shell::CommandRequest("plugin:updater|download_and_install",
                                           {{"onEvent", {{"__twChannel", 1}}}}, answers, nullptr));
      answers->wait_for(2);
      EXPECT_EQ(answers->rejected.back(), kNoUpdateFound) << c.what;
    }
    // Only the repeat case warns, and exactly once.
    EXPECT_EQ(log.messages(log::Level::Warn, log::kUpdate), c.warnings) << c.what;
    EXPECT_EQ(package_requests(), 0u) << c.what;
    EXPECT_EQ(tree_fingerprint(prefix()), before) << c.what;
  }
}

}  // namespace
}  // namespace tw::test
