// Extraction of real archives into a staging folder, and the hostile ones it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <random>

#include "base/safe_fs.h"
#include "install/extract.h"
#include "install/fixtures.h"
#include "manifest/temp_dir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::Entry;
using test::RawTarEntry;
using test::RawZipEntry;

// Each test gets a temporary root holding "staging", the extraction target, and an empty "outside"
// folder that hostile entries aim at. stray_entries checks that nothing lands anywhere else.
class Extract : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(staging);
    fs::create_directories(root.path() / "outside");
  }
  // Writes the bytes to archive.part, opens it read-only and opens staging as a directory
  // descriptor. The staging path is passed too and appears in messages such as "creating
  // <staging>/a".
  InstallStatus extract(const std::string& bytes, ArchiveKind kind) {
    auto file = root.path() / "archive.part";
    test::write_file_bytes(file, bytes);
    UniqueFd archive(::open(file.c_str(), O_RDONLY));
    UniqueFd dir(open_directory(staging));
    return extract_archive(archive.get(), kind, dir.get(), staging);
  }
  // lstat rather than stat, so a link is never followed. Only the permission bits, 07777, are
  // compared.
  mode_t mode_of(const std::string& rel) {
    struct stat st {};
    EXPECT_EQ(::lstat((staging / rel).c_str(), &st), 0) << rel;
    return st.st_mode & 07777;
  }
  // Everything the root holds besides the staging folder, the archive and the sentinel folder.
  std::vector<std::string> stray_entries() {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root.path())) {
      auto rel = fs::relative(e.path(), root.path()).string();
      // The starts_with check skips the staging folder and everything under it.
      if (rel == "archive.part" || rel == "outside" || rel.starts_with("staging")) continue;
      out.push_back(rel);
    }
    for (auto& e : fs::directory_iterator(root.path() / "outside")) out.push_back(e.path());
    return out;
  }

  test::TempDir root;
  fs::path staging = root.path() / "staging";
};

TEST_F(Extract, TarGzWithPaxAndGnuLongNames) {
  // The last component is 124 characters, more than the 100-byte ustar name field, so only Pax or
  // GNU long-name records can carry this path.
  std::string long_dir(150, 'd');
  std::string long_name = long_dir + "/" + std::string(120, 'f') + ".dat";
  for (auto flavor : {test::TarFlavor::Pax, test::TarFlavor::Gnu}) {
    fs::remove_all(staging);
    fs::create_directories(staging);
    auto archive = test::make_tar_gz(
        {Entry::dir("assets"), Entry::file("assets/a.txt", "alpha", 0640),
         Entry::file(long_name, "long"), Entry::file("tarnwick_client", "#!/bin/sh\n", 0700),
         Entry::file("x/y/z/deep.txt", "deep")},
        flavor);
    auto s = extract(archive, ArchiveKind::TarGz);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(test::read_file_bytes(staging / "assets/a.txt"), "alpha");
    EXPECT_EQ(test::read_file_bytes(staging / long_name), "long");
    EXPECT_EQ(test::read_file_bytes(staging / "x/y/z/deep.txt"), "deep");
    EXPECT_EQ(mode_of("assets/a.txt"), 0640u);
    EXPECT_EQ(mode_of("tarnwick_client"), 0700u);
    struct stat st {};
    ::stat((staging / "assets/a.txt").c_str(), &st);
    // The extracted file keeps the modification time the archive recorded for it.
    EXPECT_EQ(st.st_mtime, 1700000000);
  }
}

TEST_F(Extract, UstarPrefixDotEntriesAndRepeatedFiles) {
  // "./" is a folder entry. "name.txt" with prefix "pre/fix" resolves to pre/fix/name.txt, and the
  // later entry with the same path wins. Type '7' is read as a plain file, and the global 'g'
  // header produces no file.
  auto archive = test::make_raw_tar_gz({{"./", '5', "", ""},
                                        {"name.txt", '0', "first", "pre/fix"},
                                        {"pre/fix/name.txt", '0', "second", ""},
                                        {"c.txt", '7', "contiguous", ""},
                                        {"global", 'g', "20 comment=ignored\n", ""}});
  auto s = extract(archive, ArchiveKind::TarGz);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(test::read_file_bytes(staging / "pre/fix/name.txt"), "second");
  EXPECT_EQ(test::read_file_bytes(staging / "c.txt"), "contiguous");
}

TEST_F(Extract, ZipModesFromUnixAndDosAttributes) {
  auto archive = test::make_raw_zip({
      {"bin/", "", 3, test::unix_attributes(040755), false},
      {"bin/run", "run", 3, test::unix_attributes(0100777)},
      {"private", "p", 3, test::unix_attributes(0100600)},
      {"plain", "plain", 3, 0, false},
      {"dos.txt", "dos", 0, 0x20},
      {"readonly.txt", "ro", 0, 0x21},
      {"dos\\sub\\file.txt", "nested", 0, 0x20},
  });
  auto s = extract(archive, ArchiveKind::Zip);
  ASSERT_TRUE(s) << s.error().message();
  // umask can only be read by setting it, so it is set to 0 and put straight back.
  mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  // 0777 in the attributes becomes 0755, so the group and other write bits are dropped. "plain"
  // carries no mode and falls back to 0666 less the umask. DOS entries get 0644 even with the
  // read-only bit set (0x21).
  EXPECT_EQ(mode_of("bin/run"), 0755u);
  EXPECT_EQ(mode_of("private"), 0600u);
  EXPECT_EQ(mode_of("plain"), 0666u & ~umask_now);
  EXPECT_EQ(mode_of("dos.txt"), 0644u);
  EXPECT_EQ(mode_of("readonly.txt"), 0644u);
  EXPECT_EQ(test::read_file_bytes(staging / "dos/sub/file.txt"), "nested");
  EXPECT_EQ(test::read_file_bytes(staging / "plain"), "plain");
}

TEST_F(Extract, ZipWrittenByLibarchive) {
  auto archive =
      test::make_zip({Entry::dir("data"), Entry::file("data/x.bin", std::string(70000, 'q')),
                      Entry::file("tarnwick_client", "bin", 0755)});
  auto s = extract(archive, ArchiveKind::Zip);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(test::read_file_bytes(staging / "data/x.bin"), std::string(70000, 'q'));
  EXPECT_EQ(mode_of("tarnwick_client"), 0755u);
}

// One refused archive: a label for failure output, its bytes, its kind and the exact error
// expected.
struct Hostile {
  const char* what;
  std::string archive;
  ArchiveKind kind;
  std::string message;
};

TEST_F(Extract, HostileArchivesLeaveNothingOutside) {
  using T = Entry::Type;
  // The quoted path escapes backslashes, so the zip name C:\evil appears in the message as
  // "C:\\evil".
  const std::string unsafe = "archive contains an unsafe path: ";
  const std::string unsupported = "archive contains an unsupported entry (links are not allowed): ";
  // The cases cover climbing out of the target, absolute paths, drive letters, every link and
  // special file type, unknown type flags, encrypted zip entries and input that is not gzip. In
  // "link then write through it", the link is refused before the file behind it could be written.
  std::vector<Hostile> cases = {
      {"parent", test::make_raw_tar_gz({{"../outside/evil", '0', "x", ""}}), ArchiveKind::TarGz,
       unsafe + "\"../outside/evil\""},
      {"absolute", test::make_raw_tar_gz({{"/etc/x", '0', "x", ""}}), ArchiveKind::TarGz,
       unsafe + "\"/etc/x\""},
      {"drive letter", test::make_raw_zip({{"C:\\evil", "x"}}), ArchiveKind::Zip,
       unsafe + "\"C:\\\\evil\""},
      {"backslash parent", test::make_raw_zip({{"a\\..\\..\\outside\\evil", "x"}}),
       ArchiveKind::Zip, unsafe + "\"a\\\\..\\\\..\\\\outside\\\\evil\""},
      {"symlink inside", test::make_tar_gz({Entry::special("link", T::Symlink, "tarnwick_client")}),
       ArchiveKind::TarGz, unsupported + "\"link\""},
      {"symlink out", test::make_tar_gz({Entry::special("out", T::Symlink, "../outside")}),
       ArchiveKind::TarGz, unsupported + "\"out\""},
      {"hard link",
       test::make_tar_gz({Entry::file("a", "a"), Entry::special("b", T::Hardlink, "a")}),
       ArchiveKind::TarGz, unsupported + "\"b\""},
      {"char device", test::make_tar_gz({Entry::special("null", T::CharDevice)}),
       ArchiveKind::TarGz, unsupported + "\"null\""},
      {"block device", test::make_tar_gz({Entry::special("disk", T::BlockDevice)}),
       ArchiveKind::TarGz, unsupported + "\"disk\""},
      {"fifo", test::make_tar_gz({Entry::special("pipe", T::Fifo)}), ArchiveKind::TarGz,
       unsupported + "\"pipe\""},
      {"unknown type flag", test::make_raw_tar_gz({{"odd", 'Z', "x", ""}}), ArchiveKind::TarGz,
       unsupported + "\"odd\""},
      {"zip symlink",
       test::make_raw_zip({{"zlink", "../outside", 3, test::unix_attributes(0120777)}}),
       ArchiveKind::Zip, unsupported + "\"zlink\""},
      {"zip symlink by libarchive",
       test::make_zip({Entry::special("l", T::Symlink, "/etc/passwd")}), ArchiveKind::Zip,
       unsupported + "\"l\""},
      {"link then write through it",
       test::make_tar_gz(
           {Entry::special("d", T::Symlink, "../outside"), Entry::file("d/evil", "x")}),
       ArchiveKind::TarGz, unsupported + "\"d\""},
      {"encrypted zip", test::make_raw_zip({{"secret", "x", 3, 0, false, 1}}), ArchiveKind::Zip,
       "archive could not be read: encrypted entries are not supported"},
      {"not gzip", "this is not an archive", ArchiveKind::TarGz,
       "archive could not be read: incorrect header check"},
  };
  // Each case starts from an empty staging folder. Beyond the message, nothing may appear outside
  // staging and no symlink may appear inside it.
  for (const auto& c : cases) {
    fs::remove_all(staging);
    fs::create_directories(staging);
    auto s = extract(c.archive, c.kind);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().message(), c.message) << c.what;
    EXPECT_EQ(stray_entries(), std::vector<std::string>{}) << c.what;
    for (auto& e : fs::recursive_directory_iterator(staging)) {
      EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << c.what << ": " << e.path();
    }
  }
}

// The tar inside a .tar.gz.
std::string gunzip(const std::string& gz) {
  z_stream zs{};
  // windowBits 15+16 makes zlib decode a gzip wrapper only.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  // Inflates until inflate stops returning Z_OK. Z_STREAM_END marks the end of the member.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// One gzip member of data, its header carrying an extra field of extra_bytes (which moves the
// trailer to where a test wants it) and, if asked, a check value of its own.
std::string gzip_member(const std::string& data, std::size_t extra_bytes, bool header_crc = false) {
  z_stream zs{};
  // 15+16 writes a gzip wrapper. Level 6 and memLevel 8 are zlib's usual values.
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string extra(extra_bytes, 'x');
  gz_header header{};
  header.extra = reinterpret_cast<Bytef*>(extra.data());
  header.extra_len = static_cast<uInt>(extra.size());
  header.hcrc = header_crc;
  header.os = 3;
  // The custom header is set only when needed. Otherwise zlib writes its plain header, which has
  // no extra field.
  if (extra_bytes > 0 || header_crc) deflateSetHeader(&zs, &header);
  // Leaves room past deflateBound for the extra field and header, so a single Z_FINISH call
  // completes.
  std::string out(deflateBound(&zs, data.size()) + extra_bytes + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Each member's check value is verified, also when the read buffer ends inside a trailer, and
// when the archive is several members one after the other.
TEST_F(Extract, GzipCheckValuesOfEveryMember) {
  std::mt19937 random(3);
  // Random bytes barely compress, so the first member comes out close to its input size, just
  // under one read buffer before padding is added.
  std::string noise(ARCHIVE_READ_BUFFER_BYTES - 40000, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  std::string tar =
      gunzip(test::make_tar_gz({Entry::file("a.bin", noise), Entry::file("b.txt", "b")}));
  // The first member ends with the file's data; the second holds the rest of the tar.
  std::size_t cut = 512 + noise.size();
  std::string first_plain = tar.substr(0, cut), second = gzip_member(tar.substr(cut), 0);
  // An extra field, even an empty one, adds its 2-byte length to the header. Setting extra_bytes =
  // buffer + past - bare then makes the member exactly buffer + past bytes long.
  std::size_t bare = gzip_member(first_plain, 0).size() + 2;  // with an empty extra field
  ASSERT_LT(bare, ARCHIVE_READ_BUFFER_BYTES);
  // The gzip trailer is 8 bytes. past from 1 to 7 puts the buffer's end at every position inside
  // it; for example, past = 3 leaves 5 trailer bytes in the first read and 3 in the next.
  for (std::size_t past = 1; past < 8; ++past) {
    // The first member's trailer ends `past` bytes after the first buffer's end.
    std::string first = gzip_member(first_plain, ARCHIVE_READ_BUFFER_BYTES + past - bare);
    ASSERT_EQ(first.size(), ARCHIVE_READ_BUFFER_BYTES + past);
    fs::remove_all(staging);
    fs::create_directories(staging);
    ASSERT_TRUE(extract(first + second, ArchiveKind::TarGz)) << past;
    EXPECT_EQ(test::read_file_bytes(staging / "a.bin"), noise) << past;
    EXPECT_EQ(test::read_file_bytes(staging / "b.txt"), "b") << past;

    std::string damaged = first;
    // The trailer is the CRC-32 followed by the length, so size - 8 is the CRC's first byte.
    damaged[damaged.size() - 8] ^= 1;  // the check value's first byte
    fs::remove_all(staging);
    fs::create_directories(staging);
    auto s = extract(damaged + second, ArchiveKind::TarGz);
    ASSERT_FALSE(s) << past;
    EXPECT_EQ(s.error().message(), "archive could not be read: incorrect data check") << past;
  }

  // A header's own check value is still verified.
  std::string headed = gzip_member(tar, 5, true);
  // The header is 10 fixed bytes, then 2 bytes of extra length, then 5 extra bytes. With no name
  // or comment, index 17 is the first byte of the header's own CRC.
  headed[10 + 2 + 5] ^= 1;
  auto s = extract(headed, ArchiveKind::TarGz);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "archive could not be read: header crc mismatch");
}

TEST_F(Extract, DamagedContentsAreWriteErrors) {
  // The error names the entry whose checksum fails.
  auto s =
      extract(test::make_raw_zip({{"bad.bin", "payload", 3, 0, true, 0, true}}), ArchiveKind::Zip);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "extracting bad.bin: invalid checksum");

  auto good = test::make_tar_gz({Entry::file("big.bin", std::string(300000, 'z'))});
  // Half of a valid archive fails partway through its data.
  auto cut = extract(good.substr(0, good.size() / 2), ArchiveKind::TarGz);
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().message().find("unexpected end"), std::string::npos)
      << cut.error().message();
}

// "a" is made as a file, so creating "a/b" fails, and the message names the staging path of "a".
TEST_F(Extract, AFileWhereAFolderBelongsIsACreationError) {
  auto s = extract(test::make_raw_tar_gz({{"a", '0', "file", ""}, {"a/b", '0', "x", ""}}),
                   ArchiveKind::TarGz);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "creating " + (staging / "a").string() + ": Not a directory");
}

TEST_F(Extract, RepeatedZipEntriesLeaveOnlyTheLastContents) {
  // The first copy is longer: a tail of it must not outlive the second one's truncation.
  std::string first(600000, 'a');
  auto s = extract(
      test::make_raw_zip(
          {{"data/same.bin", first}, {"data/other.bin", "other"}, {"data/same.bin", "short"}}),
      ArchiveKind::Zip);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(test::read_file_bytes(staging / "data/same.bin"), "short");
  EXPECT_EQ(test::read_file_bytes(staging / "data/other.bin"), "other");
}

// Restores the file-size limit (and SIGXFSZ) a test lowered.
class FileSizeLimit {
 public:
  // Ignores SIGXFSZ, so a write past the limit fails with EFBIG ("File too large") instead of the
  // signal ending the test process. Only the soft limit is lowered.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Puts back both the limit and the earlier signal handler.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

TEST_F(Extract, AnEarlierEntrysWriteFailureComesBeforeALaterCreationFailure) {
  // Writing "big" fails once it passes the limit; "a/b" cannot be created under the file "a".
  // Contents are written while later entries are already being created: the earlier entry's
  // failure is still the one reported.
  auto archive = test::make_raw_tar_gz({{"big", '0', std::string((1 << 20) + 1, 'z'), ""},
                                        {"a", '0', "file", ""},
                                        {"a/b", '0', "x", ""}});
  // "big" is 1 MiB plus 1 byte against a limit of exactly 1 MiB, so writing its last byte fails,
  // in both tar and zip form.
  for (auto kind : {ArchiveKind::TarGz, ArchiveKind::Zip}) {
    fs::remove_all(staging);
    fs::create_directories(staging);
    std::string bytes =
        kind == ArchiveKind::TarGz
            ? archive
            : test::make_raw_zip(
                  {{"big", std::string((1 << 20) + 1, 'z')}, {"a", "file"}, {"a/b", "x"}});
    auto file = root.path() / "archive.part";
    test::write_file_bytes(file, bytes);
    UniqueFd archive_fd(::open(file.c_str(), O_RDONLY));
    UniqueFd dir(open_directory(staging));
    InstallStatus s;
    {
      // The limit is scoped, so only the extraction runs under it.
      FileSizeLimit limit(1 << 20);
      s = extract_archive(archive_fd.get(), kind, dir.get(), staging);
    }
    ASSERT_FALSE(s);
    // The write failure of the earlier entry is reported, not the later "creating" error.
    EXPECT_EQ(s.error().message(), "extracting big: File too large");
  }
}

// Builds a tree 300 folders deep plus two links to "keep". Removing the tree and the top-level
// link must delete the links themselves and leave "precious" untouched.
TEST(RemoveTree, RemovesDeepTreesWithoutFollowingLinks) {
  test::TempDir root;
  auto keep = root.path() / "keep";
  fs::create_directories(keep);
  test::write_file_bytes(keep / "precious", "p");
  fs::path deep = root.path() / "tree";
  fs::path p = deep;
  for (int i = 0; i < 300; ++i) p /= "d";
  fs::create_directories(p);
  test::write_file_bytes(p / "f", "x");
  fs::create_directory_symlink(keep, deep / "link");
  fs::create_directory_symlink(keep, root.path() / "dangling-or-not");
  EXPECT_EQ(remove_path_nofollow(deep), 0);
  EXPECT_EQ(remove_path_nofollow(root.path() / "dangling-or-not"), 0);
  EXPECT_FALSE(fs::exists(deep));
  EXPECT_EQ(test::read_file_bytes(keep / "precious"), "p");
}

}  // namespace
}  // namespace tw
