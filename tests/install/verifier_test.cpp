// minisign verification against signatures made by the real minisign tool.
#include <gtest/gtest.h>

#include "install/fixtures.h"
#include "install/minisign.h"
#include "manifest/temp_dir.h"

namespace tw {
namespace {

using test::SigningKey;

// The stage names the first step that failed, or "ok", so each test can tell which step refused
// the input.
struct Verdict {
  std::string stage;  // "key", "signature", "start", "finish", "ok"
  std::string message;
};

// Runs the steps in order: decode the key, decode the signature, start the verifier against the
// key, stream the data, then finish. It returns at the first failure with that step's error text.
Verdict verify(const std::string& key_text, const std::string& sig_text, const std::string& data) {
  auto key = minisign::decode_public_key(key_text);
  if (!key) return {"key", key.error()};
  auto sig = minisign::decode_signature(sig_text);
  if (!sig) return {"signature", sig.error()};
  auto verifier = minisign::StreamVerifier::start(*key, *sig);
  if (!verifier) return {"start", verifier.error()};
  // Fed in uneven blocks, as a file read would.
  for (std::size_t i = 0; i < data.size(); i += 7) {
    // The 5018 bytes of data arrive as 716 blocks of 7 bytes and a last block of 6.
    verifier->update(std::span(data.data() + i, std::min<std::size_t>(7, data.size() - i)));
  }
  auto done = verifier->finish();
  return done ? Verdict{"ok", ""} : Verdict{"finish", done.error()};
}

class Verifier : public ::testing::Test {
 protected:
  test::TempDir dir;
  // A committed key lets these tests check against a fixed key rather than one made at run time.
  SigningKey key = test::committed_test_key();
  std::string data = "the build archive\n" + std::string(5000, 'x');
};

TEST_F(Verifier, AcceptsAPrehashedSignatureOfTheKey) {
  auto sig = test::sign(key, data, dir.path());
  auto v = verify(key.public_text, sig, data);
  EXPECT_EQ(v.stage, "ok") << v.message;
  // The bare base64 line of the key works as well.
  std::string bare = key.public_text.substr(key.public_text.find('\n') + 1);
  EXPECT_EQ(verify(bare, sig, data).stage, "ok");
}

TEST_F(Verifier, RefusesEveryKindOfWrongSignature) {
  SigningKey other = test::make_signing_key(dir.path() / "other");
  std::string good = test::sign(key, data, dir.path());
  std::string legacy = test::sign(key, data, dir.path(), true);
  std::string of_other_file = test::sign(key, "another file", dir.path());
  std::string by_other_key = test::sign(other, data, dir.path());
  std::string edited_comment = good;
  // Changing the trusted comment leaves the data signature intact, so the failure appears only at
  // finish, where the trusted comment is checked.
  auto pos = edited_comment.find("timestamp:1");
  ASSERT_NE(pos, std::string::npos);
  edited_comment.replace(pos, 11, "timestamp:2");
  std::string bad_base64 = good;
  // '*' is not in the base64 alphabet, and it is placed inside the second line.
  bad_base64[bad_base64.find('\n') + 5] = '*';
  // Since the signature ends with a newline, searching back from the second-to-last character
  // finds the newline before the last line, and the cut removes that whole line.
  std::string three_lines = good.substr(0, good.rfind('\n', good.size() - 2));
  std::string unknown_algorithm = good;
  // "RUQ" encodes "ED"; "RXQ" is "E" followed by another byte.
  pos = unknown_algorithm.find("\nRU");
  ASSERT_NE(pos, std::string::npos);
  unknown_algorithm[pos + 2] = 'X';

  struct Case {
    const char* what;
    std::string key_text;
    std::string sig;
    Verdict expected;
  } cases[] = {
      {"other key",
       key.public_text,
       by_other_key,
       {"start", "The signature was created with a different key than the one provided"}},
      {"legacy", key.public_text, legacy, {"start", std::string(minisign::kLegacyRefused)}},
      {"another file's signature",
       key.public_text,
       of_other_file,
       {"finish", "The signature verification failed"}},
      {"edited trusted comment",
       key.public_text,
       edited_comment,
       {"finish", "The signature verification failed"}},
      {"bad base64",
       key.public_text,
       bad_base64,
       {"signature", "Invalid encoding in minisign data"}},
      {"missing line",
       key.public_text,
       three_lines,
       {"signature", "Invalid encoding in minisign data"}},
      {"unknown algorithm",
       key.public_text,
       unknown_algorithm,
       {"signature", "This signature algorithm is not supported by this implementation"}},
      {"bad key",
       "untrusted comment: x\nnot base64!",
       good,
       {"key", "Invalid encoding in minisign data"}},
  };
  // Each case must match both the stage and the exact error text.
  for (const auto& c : cases) {
    auto v = verify(c.key_text, c.sig, data);
    EXPECT_EQ(v.stage, c.expected.stage) << c.what << ": " << v.message;
    EXPECT_EQ(v.message, c.expected.message) << c.what;
  }
}

TEST_F(Verifier, ChangedDataFails) {
  auto sig = test::sign(key, data, dir.path());
  // One appended byte passes the key and signature checks and start, and fails only at finish.
  auto v = verify(key.public_text, sig, data + "!");
  EXPECT_EQ(v.stage, "finish");
  EXPECT_EQ(v.message, "The signature verification failed");
}

}  // namespace
}  // namespace tw
