// Whole installs from a local download server: download, verification, extraction, activation,
// state.json, pruning, progress and the log.
#include <fcntl.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "base/data_dir_lock.h"
#include "install/digest.h"
#include "install/install_fixture.h"
#include "install/install_step.h"
#include "install/minisign.h"
#include "manifest/install_state.h"
#include "manifest/manifest.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using log::Level;

// Checks a plain install end to end: files, permissions, state.json, progress events and the exact
// install log.
TEST_F(InstallTest, FirstInstallOfATarGzBuild) {
  Published p;
  p.archive = client_build("one");
  p.sha256 = sha256_hex(p.archive);
  // The manifest carries the digest in uppercase, so the check must ignore hex case.
  for (auto& c : *p.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish(p);

  auto status = install();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->installed_version, "1.0.0");
  EXPECT_EQ(status->available_version, "1.0.0");
  EXPECT_EQ(status->action, StatusAction::Play);
  EXPECT_FALSE(st.installing.load());

  EXPECT_EQ(read_file_bytes(game() / "1.0.0/marker-one"), "one");
  struct stat info {};
  ASSERT_EQ(::stat((game() / "1.0.0/tarnwick_client").c_str(), &info), 0);
  // The client was packaged as 0644, so these bits show the installer made it executable.
  EXPECT_EQ(info.st_mode & 0755, 0755u);
  EXPECT_EQ(names_in(game()), std::vector<std::string>{"1.0.0"});
  EXPECT_EQ(names_in(st.data_dir / "downloads"), std::vector<std::string>{});

  std::string state = read_file_bytes(st.data_dir / "state.json");
  auto parsed = parse_json_strict(state);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(state.back(), '\n');
  EXPECT_EQ((*parsed)["current_version"], "1.0.0");
  EXPECT_TRUE((*parsed)["previous_version"].is_null());
  EXPECT_TRUE((*parsed)["installed_at"].get<std::string>().ends_with("Z"));
  // Exactly current_version, previous_version and installed_at, with a trailing newline.
  EXPECT_EQ(parsed->size(), 3u);

  // Progress: each phase opens with its first message; the download and the check end at total.
  const std::uint64_t size = p.archive.size();
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events.front(), (ProgressEvent{InstallPhase::Downloading, 0, size, 0.0}));
  std::vector<ProgressEvent> firsts;
  std::optional<InstallPhase> last_phase;
  // On each phase change, the event just before must have done equal to total, and the new phase's
  // first event goes into firsts.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].phase != last_phase) {
      if (i > 0) {
        EXPECT_EQ(events[i - 1].done, events[i - 1].total) << "end of " << phase_name(*last_phase);
      }
      firsts.push_back(events[i]);
      last_phase = events[i].phase;
    }
  }
  // Downloading opens at 0 of the archive size; the later phases open with zero totals.
  EXPECT_EQ(firsts, (std::vector<ProgressEvent>{{InstallPhase::Downloading, 0, size, 0.0},
                                                {InstallPhase::Verifying, 0, 0, 0.0},
                                                {InstallPhase::Extracting, 0, 0, 0.0},
                                                {InstallPhase::Finalizing, 0, 0, 0.0}}));
  EXPECT_EQ(events.back(), (ProgressEvent{InstallPhase::Finalizing, 0, 0, 0.0}));

  // The part file is named tarnwick-<version>-<platform>, then the archive's extension, then
  // .part.
  auto part = st.data_dir / "downloads/tarnwick-1.0.0-linux-x86_64.tar.gz.part";
  auto install_lines = messages(Level::Info, log::kInstall);
  // Five install lines in order: start, byte count with time in seconds, verification, installed
  // folder, cleanup.
  ASSERT_EQ(install_lines.size(), 5u) << fmt::format("{}", fmt::join(install_lines, "\n"));
  EXPECT_EQ(install_lines[0],
            fmt::format("downloading {} -> {}", server.url(p.path), part.string()));
  EXPECT_TRUE(install_lines[1].starts_with(fmt::format("downloaded {} bytes in ", size)));
  EXPECT_TRUE(install_lines[1].ends_with("s"));
  EXPECT_EQ(install_lines[2], "verified size, sha256 and signature of " + part.string());
  EXPECT_EQ(install_lines[3], "installed 1.0.0 at " + (game() / "1.0.0").string());
  EXPECT_EQ(install_lines[4], "cleanup: removed " + part.string());
  EXPECT_EQ(messages(Level::Info, log::kLib).at(1), "installing game 1.0.0");
}

TEST_F(InstallTest, ZipBuildAndRedirect) {
  Published p;
  p.archive = client_build("zip", true);
  p.path = "/builds/game.zip";
  publish(p);
  // The redirect path answers with a 302 to the real archive path; the manifest written below
  // names /moved.zip.
  server.serve("/moved.zip", TestReply::redirect(302, server.url(p.path)));
  // The manifest names the redirecting address.
  Published moved = p;
  moved.path = "/moved.zip";
  // Replaces the manifest that publish served. publish has already dropped the cached manifest, so
  // install fetches this one.
  server.serve("/game-version.json", TestReply::text(manifest_json(moved)));

  auto status = install();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(read_file_bytes(game() / "1.0.0/marker-zip"), "zip");
  // The part file keeps the .zip extension.
  EXPECT_EQ(messages(Level::Info, log::kInstall).back(),
            "cleanup: removed " +
                (st.data_dir / "downloads/tarnwick-1.0.0-linux-x86_64.zip.part").string());
}

TEST_F(InstallTest, ReinstallingTheSameVersionReplacesItsFolder) {
  fs::create_directories(game() / "1.0.0");
  fs::create_directories(game() / "0.9.0");
  write_file_bytes(game() / "1.0.0/stale-file", "old");
  write_file_bytes(st.data_dir / "state.json",
                   R"({"current_version":"1.0.0","previous_version":"0.9.0","installed_at":null})");
  Published p;
  p.archive = client_build("again");
  publish(p);

  auto status = install();
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(fs::exists(game() / "1.0.0/stale-file"));
  EXPECT_EQ(read_file_bytes(game() / "1.0.0/marker-again"), "again");
  EXPECT_EQ(names_in(game()), (std::vector<std::string>{"0.9.0", "1.0.0"}));
  auto state = read_install_state(st.data_dir / "state.json");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->current_version, "1.0.0");
  // Reinstalling 1.0.0 over itself keeps 0.9.0 as previous rather than recording 1.0.0 twice.
  EXPECT_EQ(state->previous_version, "0.9.0");
}

// Planted links must be removed without being followed, so outside/precious survives.
TEST_F(InstallTest, UpdatePrunesOldVersionsJunkAndLinksWithoutFollowingThem) {
  auto outside = dir.path() / "outside";
  fs::create_directories(outside);
  write_file_bytes(outside / "precious", "keep");
  for (auto v : {"1.0.0", "1.1.0", "1.2.0"}) write_file_bytes(game() / v / "tarnwick_client", v);
  write_file_bytes(game() / "stray.txt", "junk");
  fs::create_directories(game() / "0.5.0.staging/sub");
  fs::create_directory_symlink(outside, game() / "link-to-outside");
  fs::create_symlink(dir.path() / "nowhere", game() / "dangling");
  write_file_bytes(st.data_dir / "state.json",
                   R"({"current_version":"1.1.0","previous_version":"1.0.0","installed_at":null})");
  Published p;
  p.version = "1.2.0";
  p.archive = client_build("new");
  publish(p);

  auto status = install();
  ASSERT_TRUE(status) << status.error();
  // Only the new current version and the earlier current, now previous, remain; everything else in
  // game is removed.
  EXPECT_EQ(names_in(game()), (std::vector<std::string>{"1.1.0", "1.2.0"}));
  EXPECT_EQ(read_file_bytes(outside / "precious"), "keep");
  auto state = read_install_state(st.data_dir / "state.json");
  EXPECT_EQ(state->previous_version, "1.1.0");
  std::string pruned;
  for (const auto& m : messages(Level::Info, log::kInstall)) {
    if (m.starts_with("pruned old versions: ")) pruned = m;
  }
  // Each removed name appears quoted in the pruned log line.
  for (auto name :
       {"\"1.0.0\"", "\"stray.txt\"", "\"0.5.0.staging\"", "\"link-to-outside\"", "\"dangling\""}) {
    EXPECT_NE(pruned.find(name), std::string::npos) << name << " in " << pruned;
  }
  // 1.1.0 is kept as previous, so the log must not name it.
  EXPECT_EQ(pruned.find("1.1.0"), std::string::npos);
}

TEST_F(InstallTest, LinksAtTheVersionPathAreReplacedNotFollowed) {
  auto outside = dir.path() / "outside";
  fs::create_directories(outside);
  write_file_bytes(outside / "precious", "keep");
  fs::create_directories(game());
  Published p;
  p.archive = client_build("fresh");
  // Runs once with a dangling link and once with a link to a real folder. remove_all removes the
  // link left by the last round, not its target.
  for (bool dangling : {true, false}) {
    fs::remove_all(game() / "1.0.0");
    if (dangling) {
      fs::create_symlink(dir.path() / "missing-target", game() / "1.0.0");
    } else {
      fs::create_directory_symlink(outside, game() / "1.0.0");
    }
    publish(p);
    auto status = install();
    ASSERT_TRUE(status) << status.error();
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(game() / "1.0.0")));
    EXPECT_EQ(read_file_bytes(game() / "1.0.0/marker-fresh"), "fresh");
    // The installer must not have created the dangling link's target by writing through it.
    EXPECT_FALSE(fs::exists(dir.path() / "missing-target"));
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"precious"});
  }
}

// arrange edits the Published value and the archive reply before publish; expected builds the
// message from the final Published.
struct FailureCase {
  const char* what;
  std::function<void(InstallTest&, Published&, std::optional<TestReply>&)> arrange;
  std::function<std::string(const Published&)> expected;
};

TEST_F(InstallTest, DownloadFailuresLeaveNothingBehind) {
  std::vector<FailureCase> cases = {
      {"404",
       [](InstallTest&, Published&, std::optional<TestReply>& r) { r = TestReply::error(404); },
       [](const Published&) {
         return std::string("download failed: server answered 404 Not Found");
       }},
      {"announced length differs",
       [](InstallTest&, Published& p, std::optional<TestReply>& r) {
         // The reply announces 5 more bytes than the archive but stops after the real size, and
         // the error reports the announced length as got.
         r = TestReply::text(p.archive);
         r->content_length = p.archive.size() + 5;
         r->truncate_after = p.archive.size();
       },
       [](const Published& p) {
         return fmt::format("download size mismatch: expected {} bytes, got {}", p.archive.size(),
                            p.archive.size() + 5);
       }},
      {"body runs past the size",
       [](InstallTest&, Published& p, std::optional<TestReply>& r) {
         // Chunked, with no length, and 3000 extra bytes sent in 1000-byte pieces. Whole pieces
         // are read until the size is passed, so a 2345-byte archive is refused at 3000 bytes.
         r = TestReply::text(p.archive + std::string(3000, 'x'));
         r->chunked = true;
         r->piece_size = 1000;
       },
       [](const Published& p) {
         std::uint64_t got = (p.archive.size() / 1000 + 1) * 1000;
         return fmt::format("download size mismatch: expected {} bytes, got {}", p.archive.size(),
                            got);
       }},
      {"body one byte short",
       [](InstallTest&, Published& p, std::optional<TestReply>& r) {
         // No length header, and the connection closes after size - 1 bytes, so the shortfall
         // shows only at the end.
         r = TestReply::text(p.archive.substr(0, p.archive.size() - 1));
         r->send_content_length = false;
         r->close_after = true;
       },
       [](const Published& p) {
         return fmt::format("download size mismatch: expected {} bytes, got {}", p.archive.size(),
                            p.archive.size() - 1);
       }},
  };
  for (auto& c : cases) {
    // Each case expects exactly one error line, so the log starts empty.
    CaptureLog::get().clear();
    Published p;
    p.archive = client_build("x");
    std::optional<TestReply> reply;
    c.arrange(*this, p, reply);
    publish(p, reply);
    auto status = install();
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(status.error(), c.expected(p)) << c.what;
    EXPECT_EQ(messages(Level::Error, log::kLib),
              std::vector<std::string>{"install failed: " + status.error()})
        << c.what;
    // No part file, staging or version folder survives a failed download, and the running flag is
    // released.
    EXPECT_EQ(names_in(st.data_dir / "downloads"), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(names_in(game()), std::vector<std::string>{}) << c.what;
    EXPECT_FALSE(st.installing.load());
  }
}

// An installed 0.9.0 and its state.json must be untouched by every refusal below.
TEST_F(InstallTest, VerificationFailuresLeaveTheInstalledGameAlone) {
  write_file_bytes(game() / "0.9.0/tarnwick_client", "old");
  write_file_bytes(st.data_dir / "state.json", R"({"current_version":"0.9.0"})");
  const std::string build = client_build("bad");
  SigningKey other = make_signing_key(dir.path() / "other");
  // All signatures are made before the loop. Each call overwrites the same files in sign, but the
  // returned text is kept.
  std::string legacy = sign(key, build, dir.path() / "sign", true);
  std::string other_file = sign(key, "something else", dir.path() / "sign");
  std::string by_other = sign(other, build, dir.path() / "sign");
  std::string good = sign(key, build, dir.path() / "sign");
  std::string edited = good;
  // timestamp:1 is 11 characters long; changing the trusted comment breaks the signature that
  // covers it.
  edited.replace(edited.find("timestamp:1"), 11, "timestamp:9");
  // 64 uppercase A characters: a well-formed digest that matches no build.
  const std::string wrong_digest(64, 'A');
  const std::string prefix = "signature verification failed: ";

  struct Case {
    const char* what;
    std::optional<std::string> sha;
    std::optional<std::string> minisig;
    std::optional<std::string> public_key;
    std::string expected;
  } cases[] = {
      {"digest", wrong_digest, std::nullopt, std::nullopt,
       "checksum mismatch: expected " + wrong_digest + ", got " + sha256_hex(build)},
      {"other key", std::nullopt, by_other, std::nullopt,
       prefix + "The signature was created with a different key than the one provided"},
      {"legacy", std::nullopt, legacy, std::nullopt,
       prefix + std::string(minisign::kLegacyRefused)},
      {"another file's signature", std::nullopt, other_file, std::nullopt,
       prefix + "The signature verification failed"},
      {"edited trusted comment", std::nullopt, edited, std::nullopt,
       prefix + "The signature verification failed"},
      {"bad base64", std::nullopt, "untrusted comment: x\n@@@@\ntrusted comment: y\n@@@@\n",
       std::nullopt, prefix + "invalid signature: Invalid encoding in minisign data"},
      {"bad key", std::nullopt, std::nullopt, "not a key",
       prefix + "invalid public key: Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    CaptureLog::get().clear();
    Published p;
    p.archive = build;
    p.sha256 = c.sha;
    p.minisig = c.minisig;
    // Empty optionals in a case fall back to the fixture defaults: the real digest, a good
    // signature and the committed key.
    publish(p);
    auto status = install(c.public_key);
    ASSERT_FALSE(status) << c.what;
    EXPECT_EQ(status.error(), c.expected) << c.what;
    EXPECT_EQ(names_in(game()), std::vector<std::string>{"0.9.0"}) << c.what;
    EXPECT_EQ(names_in(st.data_dir / "downloads"), std::vector<std::string>{}) << c.what;
    // state.json is compared byte for byte, so even a rewrite with the same content would fail.
    EXPECT_EQ(read_file_bytes(st.data_dir / "state.json"), R"({"current_version":"0.9.0"})");
  }
}

// The download's own digests stand for the part file only while it is the file they were taken
// of: a file rewritten in place or replaced afterwards is read again, and a change is refused.
TEST_F(InstallTest, APartFileChangedAfterItsDownloadIsReadAgain) {
  const std::string build = client_build("genuine");
  std::string changed = build;
  // Flipping the low bit of one byte keeps the size, so only the content tells the two files
  // apart.
  changed[changed.size() / 2] ^= 1;
  // The BLAKE2b-512 prehash of the genuine build, the value a prehashed minisign signature covers.
  auto blake = Digest::blake2b512();
  ASSERT_TRUE(blake);
  blake->update(build.data(), build.size());
  const std::vector<unsigned char> prehash = blake->finish();

  enum class Change { None, InPlace, Replaced };
  struct Case {
    const char* what;
    Change change;
  } cases[] = {{"unchanged", Change::None},
               {"rewritten in place", Change::InPlace},
               {"replaced by another file", Change::Replaced}};
  for (const auto& c : cases) {
    const fs::path part = st.data_dir / "downloads" / "tarnwick-1.0.0-linux-x86_64.tar.gz.part";
    write_file_bytes(part, build);
    struct stat downloaded {};
    ASSERT_EQ(::stat(part.c_str(), &downloaded), 0);
    // The identity is recorded before any change, as a finished download would leave it.
    PartFileDigest digest{file_identity(downloaded), sha256_hex(build), prehash};
    if (c.change == Change::InPlace) {
      write_file_bytes(part, changed);
      // A clock tick may pass unseen; an older modification time is always a change.
      timespec times[2] = {{0, UTIME_OMIT}, {downloaded.st_mtim.tv_sec - 1, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, part.c_str(), times, 0), 0);
    } else if (c.change == Change::Replaced) {
      write_file_bytes(part.string() + ".other", changed);
      // The rename puts a different file at the same path.
      fs::rename(part.string() + ".other", part);
    }
    // The URL is never fetched: install_downloaded_build works on the part file already on disk.
    BuildInfo info{"1.0.0",
                   "linux-x86_64",
                   "http://127.0.0.1/unused",
                   sha256_hex(build),
                   sign(key, build, dir.path() / "sign"),
                   build.size(),
                   key.public_text};
    // With digest passed in, the unchanged file installs. A changed file is read again, as the
    // checksum error naming the changed file's sha256 shows.
    auto state = install_downloaded_build(st.data_dir, part, info, ignore_progress(),
                                          ArchiveKind::TarGz, &digest);
    if (c.change == Change::None) {
      ASSERT_TRUE(state) << c.what << ": " << state.error().message();
      EXPECT_TRUE(fs::exists(game() / "1.0.0" / "marker-genuine")) << c.what;
    } else {
      ASSERT_FALSE(state) << c.what;
      EXPECT_EQ(state.error().message(),
                "checksum mismatch: expected " + sha256_hex(build) + ", got " + sha256_hex(changed))
          << c.what;
    }
    // The part file is removed whether or not the install succeeds.
    EXPECT_FALSE(fs::exists(part)) << c.what;
  }
}

TEST_F(InstallTest, HostileBuildIsRefusedAndCleanedUp) {
  Published p;
  // The link target ../../.. leads out of the install folder; the whole archive is refused, and
  // the entry is named in the error.
  p.archive = make_tar_gz({Entry::file("tarnwick_client", "x"), Entry::file("ok/file", "y"),
                           Entry::special("ok/link", Entry::Type::Symlink, "../../..")});
  publish(p);
  auto status = install();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "archive contains an unsupported entry (links are not allowed): \"ok/link\"");
  EXPECT_EQ(names_in(game()), std::vector<std::string>{});
  auto lines = messages(Level::Info, log::kInstall);
  auto part = st.data_dir / "downloads/tarnwick-1.0.0-linux-x86_64.tar.gz.part";
  // Both the part file and the staging folder must be removed and logged.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "cleanup: removed " + part.string()),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "cleanup: removed " + (game() / "1.0.0.staging").string()),
            lines.end());
}

TEST_F(InstallTest, ClientMustBeAtTheRoot) {
  Published p;
  // The client exists only inside a subfolder, which does not count.
  p.archive = make_tar_gz({Entry::file("build/tarnwick_client", "x")});
  publish(p);
  auto status = install();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "archive does not contain tarnwick_client at its root");
  // A platform absent from the manifest's platforms map gets its own error. The cache is dropped
  // so that the empty-platforms manifest is fetched.
  st.platform = "windows-x86_64";
  server.serve("/game-version.json",
               TestReply::text(R"({"schema_version":1,"version":"1.0.0","platforms":{}})"));
  st.manifest.set(std::nullopt);
  EXPECT_EQ(install().error(), "no game build is published for platform windows-x86_64");
}

TEST_F(InstallTest, LeftoversOfAnEarlierAttemptAreRemovedFirst) {
  write_file_bytes(st.data_dir / "downloads/old.part", "stale");
  write_file_bytes(game() / "1.0.0.staging/leftover", "stale");
  Published p;
  p.archive = client_build("clean");
  publish(p);
  ASSERT_TRUE(install());
  EXPECT_EQ(names_in(st.data_dir / "downloads"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(game() / "1.0.0/leftover"));
  EXPECT_EQ(names_in(game()), std::vector<std::string>{"1.0.0"});
}

TEST_F(InstallTest, CachedManifestIsUsedWithoutFetching) {
  Published p;
  p.archive = client_build("cached");
  publish(p);
  // The cache holds the 1.0.0 manifest while the server now announces 2.0.0. install must use the
  // cache and make no manifest request.
  auto cached = read_game_manifest_json(manifest_json(p));
  ASSERT_TRUE(cached);
  st.manifest.set(*cached);
  Published newer = p;
  newer.version = "2.0.0";
  server.serve("/game-version.json", TestReply::text(manifest_json(newer)));
  auto status = install();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->installed_version, "1.0.0");
  EXPECT_EQ(status->available_version, "1.0.0");
  EXPECT_EQ(status->action, StatusAction::Play);
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/game-version.json");
}

TEST_F(InstallTest, OneInstallAtATimeInTheProcessAndOnTheDataFolder) {
  // A flag already set by another install causes an immediate refusal, before any request, and the
  // flag is left set.
  st.installing = true;
  EXPECT_EQ(install().error(), "An installation is already running.");
  EXPECT_TRUE(st.installing.load());  // it belongs to the install that runs
  EXPECT_EQ(server.request_count(), 0u);

  st.installing = false;
  {
    // Another launcher process holds the data folder's lock.
    auto held = DataDirLock::try_acquire(st.data_dir);
    ASSERT_TRUE(held && held.value());
    EXPECT_EQ(install().error(), "An installation is already running.");
    EXPECT_FALSE(st.installing.load());
  }
  Published p;
  p.archive = client_build("after");
  publish(p);
  EXPECT_TRUE(install());

  // Without a platform, the install is refused with this message.
  st.platform.reset();
  EXPECT_EQ(install().error(), "Tarnwick is not available on this platform.");
}

TEST_F(InstallTest, SecondInstallWhileOneRunsIsRefused) {
  Published p;
  p.archive = client_build("slow");
  TestReply slow = TestReply::text(p.archive);
  // At most four pieces, with 150 ms pauses, keep the first install running while the second is
  // tried.
  slow.piece_size = p.archive.size() / 4 + 1;
  slow.piece_pause = std::chrono::milliseconds(150);
  publish(p, slow);
  auto first = std::async(std::launch::async, [&] { return install(); });
  while (!st.installing.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto sink = ignore_progress();
  EXPECT_EQ(install_build_with_key(st, sink, key.public_text).error(),
            "An installation is already running.");
  auto done = first.get();
  EXPECT_TRUE(done) << done.error();
  EXPECT_FALSE(st.installing.load());
}

}  // namespace
}  // namespace tw::test

namespace tw::test {
namespace {

TEST_F(InstallTest, UnreadableStateStartsFreshAfterAWarning) {
  write_file_bytes(st.data_dir / "state.json", "{not json");
  write_file_bytes(game() / "0.9.0/tarnwick_client", "old");
  // Something at the staging path that is not a folder: a dangling link.
  std::filesystem::create_symlink(dir.path() / "gone", game() / "1.0.0.staging");
  // And a plain file where the version's folder goes.
  write_file_bytes(game() / "1.0.0", "a file");
  Published p;
  p.archive = client_build("fresh");
  publish(p);
  auto status = install();
  ASSERT_TRUE(status) << status.error();
  auto warnings = messages(log::Level::Warn, log::kInstall);
  // Exactly one warning, for the unreadable state: the dangling link and the plain file in the way
  // are replaced without another warning.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("state.json unreadable, starting fresh: ")) << warnings[0];
  auto state = read_install_state(st.data_dir / "state.json");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->current_version, "1.0.0");
  // An unreadable state leaves no previous version to record.
  EXPECT_EQ(state->previous_version, std::nullopt);
  // Nothing names 0.9.0 any more, so it is pruned.
  EXPECT_EQ(names_in(game()), std::vector<std::string>{"1.0.0"});
  EXPECT_EQ(read_file_bytes(game() / "1.0.0/marker-fresh"), "fresh");
}

// Whoever can write the data folder can plant links at the names the installer uses; the
// folder each one points to must stay exactly as it was.
TEST_F(InstallTest, LinksPlantedInTheDataFolderAreNeverFollowed) {
  // installs says whether the install still succeeds with that name linked away; error uses {data}
  // for the data folder path.
  struct Case {
    const char* name;  // links to the outside folder
    bool installs;
    const char* error;  // when it does not
  } cases[] = {
      {"game", false, "creating {data}/game/1.0.0.staging: Not a directory"},
      {"downloads", true, ""},
      {"state.json.tmp", true, ""},
      {"state.json", true, ""},
      {"launcher.lock", false,
       "Cannot lock the data folder for the installation: {data}/launcher.lock: Is a symbolic "
       "link"},
  };
  for (const auto& c : cases) {
    test::TempDir outside;
    write_file_bytes(outside.path() / "1.0.0.staging/keep", "precious");
    write_file_bytes(outside.path() / "1.0.0/tarnwick_client", "precious");
    write_file_bytes(outside.path() / "tarnwick-1.0.0-linux-x86_64.tar.gz.part", "precious");
    // Each case starts from an empty data folder that holds only the one link.
    fs::remove_all(st.data_dir);
    fs::create_directories(st.data_dir);
    // outside holds, with precious data, the names the installer would use, so any write through
    // the link would show.
    fs::create_symlink(outside.path(), st.data_dir / c.name);
    Published p;
    p.archive = client_build("fresh");
    publish(p);
    auto status = install();
    if (c.installs) {
      ASSERT_TRUE(status) << c.name << ": " << status.error();
      EXPECT_EQ(read_file_bytes(game() / "1.0.0/marker-fresh"), "fresh") << c.name;
    } else {
      ASSERT_FALSE(status) << c.name;
      // fmt::runtime is needed because the format string comes from the table, not a literal.
      EXPECT_EQ(status.error(),
                fmt::format(fmt::runtime(c.error), fmt::arg("data", st.data_dir.string())));
    }
    // Whether or not the install worked, the outside folder keeps exactly its three names and
    // their contents.
    EXPECT_EQ(names_in(outside.path()),
              (std::vector<std::string>{"1.0.0", "1.0.0.staging",
                                        "tarnwick-1.0.0-linux-x86_64.tar.gz.part"}))
        << c.name;
    EXPECT_EQ(read_file_bytes(outside.path() / "1.0.0.staging/keep"), "precious") << c.name;
    EXPECT_EQ(read_file_bytes(outside.path() / "1.0.0/tarnwick_client"), "precious") << c.name;
    EXPECT_EQ(names_in(outside.path() / "1.0.0"), std::vector<std::string>{"tarnwick_client"})
        << c.name;
    EXPECT_EQ(read_file_bytes(outside.path() / "tarnwick-1.0.0-linux-x86_64.tar.gz.part"),
              "precious")
        << c.name;
  }
}

TEST_F(InstallTest, FailedStateWriteLeavesTheOldRecord) {
  // state.json.tmp cannot be created where a folder of that name stands.
  std::filesystem::create_directories(st.data_dir / "state.json.tmp/blocker");
  write_file_bytes(st.data_dir / "state.json", R"({"current_version":null})");
  Published p;
  p.archive = client_build("x");
  publish(p);
  auto status = install();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "writing state.json: Is a directory");
  EXPECT_EQ(read_file_bytes(st.data_dir / "state.json"), R"({"current_version":null})");
  EXPECT_EQ(names_in(st.data_dir / "downloads"), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(game() / "1.0.0.staging"));
}

}  // namespace
}  // namespace tw::test
