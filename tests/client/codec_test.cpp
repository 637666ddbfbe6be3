// The launcher's own protobuf codec against libprotobuf on the same messages.
#include <gtest/gtest.h>

#include <string>

#include "account.pb.h"
#include "client/messages.h"

namespace pbv1 = tarnwick::api::v1;

namespace tw {
namespace {

// Fills every Account field with awkward values: a non-ASCII name, a negative state, a negative
// created_at seconds, a second identity holding only a subject, and invited_count 4'000'000'000,
// above the int32 maximum 2'147'483'647, so it only survives as an unsigned 32-bit value.
pbv1::Account full_account() {
  pbv1::Account a;
  a.set_account_id("acc-1");
  a.set_display_name("Ærin");
  a.set_tag("4321");
  a.set_state(-3);
  a.mutable_member_since()->set_seconds(1'700'000'000);
  a.mutable_member_since()->set_nanos(5);
  auto* id = a.add_identities();
  id->set_provider(2);
  id->set_subject("sub");
  id->mutable_created_at()->set_seconds(-1);
  a.add_identities()->set_subject("second");
  a.set_invitation_code("INV 1");
  a.add_entitlements("early_access");
  a.add_entitlements("full_game");
  a.set_invited_count(4'000'000'000u);
  return a;
}

// Presence must match libprotobuf's has_ flag first; values are compared only when present, and a
// presence mismatch returns from this helper at once.
void expect_same(const pbv1::Timestamp& p, const std::optional<Timestamp>& t, bool present) {
  ASSERT_EQ(t.has_value(), present);
  if (!present) return;
  EXPECT_EQ(t->seconds, p.seconds());
  EXPECT_EQ(t->nanos, p.nanos());
}

// Field-by-field comparison of a libprotobuf Account with the decoded one; enum-like fields are
// cast to int32 so out-of-range values such as state -3 must come through unchanged, and identity
// counts are asserted equal before both lists are indexed.
void expect_same(const pbv1::Account& p, const Account& a) {
  EXPECT_EQ(a.account_id, p.account_id());
  EXPECT_EQ(a.display_name, p.display_name());
  EXPECT_EQ(a.tag, p.tag());
  EXPECT_EQ(static_cast<std::int32_t>(a.state), p.state());
  expect_same(p.member_since(), a.member_since, p.has_member_since());
  ASSERT_EQ(a.identities.size(), static_cast<std::size_t>(p.identities_size()));
  for (int i = 0; i < p.identities_size(); ++i) {
    const auto& pi = p.identities(i);
    const auto& ai = a.identities[static_cast<std::size_t>(i)];
    EXPECT_EQ(static_cast<std::int32_t>(ai.provider), pi.provider());
    EXPECT_EQ(ai.subject, pi.subject());
    expect_same(pi.verified_at(), ai.verified_at, pi.has_verified_at());
    expect_same(pi.created_at(), ai.created_at, pi.has_created_at());
  }
  EXPECT_EQ(a.invitation_code, p.invitation_code());
  EXPECT_EQ(a.entitlements,
            std::vector<std::string>(p.entitlements().begin(), p.entitlements().end()));
  EXPECT_EQ(a.invited_count, p.invited_count());
}

// libprotobuf builds and serializes the message and only our decoder reads it back, so any field
// it misplaces shows as a mismatch against the source object s.
TEST(CodecCrossCheck, FinishBrowserSignInResponseFromLibprotobuf) {
  pbv1::FinishBrowserSignInResponse p;
  auto* s = p.mutable_session();
  s->set_refresh_token("rt-xyz");
  s->set_session_id("sess");
  s->mutable_refresh_expires_at()->set_seconds(1'900'000'000);
  *s->mutable_account() = full_account();
  // The ticket is built with an explicit length of 3 because it holds a zero byte, where the plain
  // C-string constructor would stop.
  s->mutable_join_ticket()->set_ticket(std::string("\x00\xff\x10", 3));
  s->mutable_join_ticket()->set_signature("sig");
  s->mutable_join_ticket()->set_key_id("k1");
  p.set_new_account(true);

  auto decoded = decode_finish_browser_sign_in_response(p.SerializeAsString());
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_TRUE(decoded->session);
  EXPECT_TRUE(decoded->new_account);
  const Session& d = *decoded->session;
  EXPECT_EQ(d.refresh_token, "rt-xyz");
  EXPECT_EQ(d.session_id, "sess");
  expect_same(s->refresh_expires_at(), d.refresh_expires_at, true);
  ASSERT_TRUE(d.account);
  expect_same(s->account(), *d.account);
  ASSERT_TRUE(d.join_ticket);
  EXPECT_EQ(d.join_ticket->ticket, std::string("\x00\xff\x10", 3));
  EXPECT_EQ(d.join_ticket->signature, "sig");
  EXPECT_EQ(d.join_ticket->key_id, "k1");
}

// GetMe reuses the full account; the join ticket is a serialized JoinTicket stored as opaque bytes
// inside GetJoinTicketResponse and opened in a second step; StartBrowserSignIn carries a timestamp
// that has only negative nanos.
TEST(CodecCrossCheck, GetMeAndJoinTicketFromLibprotobuf) {
  pbv1::GetMeResponse me;
  *me.mutable_account() = full_account();
  auto got = decode_get_me_response(me.SerializeAsString());
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->account);
  expect_same(me.account(), *got->account);

  pbv1::JoinTicket t;
  t.set_ticket_version(3);
  t.set_account_id("a");
  t.set_tag("t");
  t.set_display_name("d");
  t.mutable_issued_at()->set_seconds(10);
  t.mutable_expires_at()->set_seconds(20);
  t.set_key_id("k");
  t.add_providers("p1");
  t.add_entitlements("full_game");
  pbv1::GetJoinTicketResponse jr;
  jr.mutable_join_ticket()->set_ticket(t.SerializeAsString());
  jr.mutable_refresh_expires_at()->set_seconds(99);
  auto j = decode_get_join_ticket_response(jr.SerializeAsString());
  ASSERT_TRUE(j) << j.error();
  ASSERT_TRUE(j->join_ticket && j->refresh_expires_at);
  EXPECT_EQ(j->refresh_expires_at->seconds, 99);
  auto ticket = decode_join_ticket(j->join_ticket->ticket);
  ASSERT_TRUE(ticket) << ticket.error();
  EXPECT_EQ(ticket->ticket_version, 3u);
  EXPECT_EQ(ticket->display_name, "d");
  ASSERT_TRUE(ticket->expires_at && ticket->issued_at);
  EXPECT_EQ(ticket->expires_at->seconds, 20);
  EXPECT_EQ(ticket->providers, std::vector<std::string>{"p1"});
  EXPECT_EQ(ticket->entitlements, std::vector<std::string>{"full_game"});

  pbv1::StartBrowserSignInResponse sr;
  sr.set_request_id("r");
  sr.set_url("https://example.invalid/x");
  // A timestamp with only nanos set is still present once decoded, and the sign of -7 is kept.
  sr.mutable_expires_at()->set_nanos(-7);
  auto s = decode_start_browser_sign_in_response(sr.SerializeAsString());
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->url, "https://example.invalid/x");
  EXPECT_EQ(s->request_id, "r");
  ASSERT_TRUE(s->expires_at);
  EXPECT_EQ(s->expires_at->nanos, -7);
}

// Zero bytes are a valid message for every decoder and yield the default-constructed struct; the
// SignOut decoder is only checked to succeed.
TEST(CodecCrossCheck, ZeroBytesGiveDefaults) {
  EXPECT_EQ(*decode_get_join_ticket_response(""), GetJoinTicketResponse{});
  EXPECT_EQ(*decode_get_me_response(""), GetMeResponse{});
  EXPECT_EQ(*decode_start_browser_sign_in_response(""), StartBrowserSignInResponse{});
  EXPECT_EQ(*decode_finish_browser_sign_in_response(""), FinishBrowserSignInResponse{});
  EXPECT_EQ(*decode_join_ticket(""), JoinTicket{});
  EXPECT_TRUE(decode_sign_out_response(""));
}

// Two serialized GetMeResponse messages back to back decode as one merged message, as libprotobuf
// does: display_name "First" is set only in the first and survives, tag "77" comes from the
// second, member_since merges seconds 5 with nanos 9, and entitlements append to early_access then
// full_game.
TEST(CodecCrossCheck, RepeatedMessageFieldsMergeAndScalarsKeepTheLast) {
  pbv1::GetMeResponse first, second;
  first.mutable_account()->set_display_name("First");
  first.mutable_account()->add_entitlements("early_access");
  first.mutable_account()->mutable_member_since()->set_seconds(5);
  second.mutable_account()->set_tag("77");
  second.mutable_account()->add_entitlements("full_game");
  second.mutable_account()->mutable_member_since()->set_nanos(9);
  std::string bytes = first.SerializeAsString() + second.SerializeAsString();

  pbv1::GetMeResponse reference;
  ASSERT_TRUE(reference.ParseFromString(bytes));
  auto ours = decode_get_me_response(bytes);
  ASSERT_TRUE(ours) << ours.error();
  ASSERT_TRUE(ours->account);
  expect_same(reference.account(), *ours->account);
  EXPECT_EQ(ours->account->display_name, "First");
  EXPECT_EQ(ours->account->tag, "77");
  EXPECT_EQ(ours->account->member_since->seconds, 5);

  pbv1::Account a1, a2;
  a1.set_display_name("old");
  a2.set_display_name("new");
  // Wraps one Account by hand with a one-byte prefix and a one-byte length, which only holds while
  // the encoding is shorter than 128 bytes.
  auto last = decode_get_me_response("\x0a" + std::string(1, char(a1.ByteSizeLong())) +
                                     a1.SerializeAsString());
  ASSERT_TRUE(last);
  // Two Account encodings inside one length-delimited field: for a scalar the later value wins, so
  // display_name is "new", as in libprotobuf's parse of the same bytes.
  std::string twice = a1.SerializeAsString() + a2.SerializeAsString();
  pbv1::Account ref;
  ASSERT_TRUE(ref.ParseFromString(twice));
  pbv1::GetMeResponse wrap;
  *wrap.mutable_account() = ref;
  auto merged = decode_get_me_response(std::string("\x0a") + char(twice.size()) + twice);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->account->display_name, "new");
  EXPECT_EQ(merged->account->display_name, ref.display_name());
}

// Inputs for one StartBrowserSignInRequest, in the order the launcher's struct takes them.
struct StartCase {
  std::string client_name;
  std::uint32_t port;
  std::string challenge;
  std::int32_t intent;
};

// Our encoder must match libprotobuf byte for byte, including the all-default row, whose default
// fields are left out, and intent -1, which as a negative int32 is written as a ten-byte varint
// and must parse back to -1.
TEST(CodecCrossCheck, RequestEncodingsEqualLibprotobuf) {
  for (const StartCase& c : {StartCase{"Launcher on Linux", 54321, std::string(43, 'c'), 1},
                             StartCase{"Launcher on Linux", 1, "x", 2}, StartCase{"", 0, "", 0},
                             StartCase{"é", 65535, "", -1}}) {
    pbv1::StartBrowserSignInRequest p;
    p.set_client_name(c.client_name);
    p.set_loopback_port(c.port);
    p.set_code_challenge(c.challenge);
    p.set_intent(c.intent);
    std::string ours =
        encode(StartBrowserSignInRequest{c.client_name, c.port, c.challenge, c.intent});
    EXPECT_EQ(ours, p.SerializeAsString()) << c.port;
    pbv1::StartBrowserSignInRequest back;
    ASSERT_TRUE(back.ParseFromString(ours));
    EXPECT_EQ(back.intent(), c.intent);
  }
  for (auto [code, verifier] : {std::pair{"abc", std::string(43, 'v')},
                                std::pair{"", std::string("v")}, std::pair{"c", std::string()}}) {
    pbv1::FinishBrowserSignInRequest p;
    p.set_code(code);
    p.set_code_verifier(verifier);
    EXPECT_EQ(encode(FinishBrowserSignInRequest{code, verifier}), p.SerializeAsString());
  }
  // Exact bytes pinned without libprotobuf: the empty code adds nothing and only the verifier is
  // written.
  EXPECT_EQ(encode(FinishBrowserSignInRequest{"", "v"}), std::string("\x12\x01v"));
  // An empty request encodes to no bytes at all, matching the content-length 0 seen for GetMe.
  EXPECT_EQ(encode(EmptyRequest{}), "");
}

// Raw inputs: whether both decoders accept them, and which words our error names.
struct RawCase {
  const char* what;
  std::string bytes;
  bool ok;
  bool libprotobuf_agrees;  // libprotobuf takes a known field of the wrong wire type as unknown
  // Text our error must contain when the row fails; empty for rows that succeed.
  const char* error_part;
};

// Emits levels start-group tags followed by as many end-group tags, giving groups nested levels
// deep to probe the depth limit.
std::string nested_groups(int levels) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += "\x7b";  // field 15, start group
  for (int i = 0; i < levels; ++i) out += "\x7c";  // field 15, end group
  return out;
}

// Each row goes through decode_get_me_response; a failure must contain error_part and start with
// "GetMeResponse", so even a bad varint is reported under the top message's name. Where
// libprotobuf_agrees, libprotobuf must accept or reject the same bytes: 100 nested groups pass and
// 101 fail in both, and UTF-8 is strict, rejecting overlong forms and surrogates while a four-byte
// sequence passes.
TEST(CodecCrossCheck, RawInputsAgainstLibprotobuf) {
  using namespace std::string_literals;
  std::vector<RawCase> cases = {
      {"unknown varint, fixed64, len, fixed32",
       "\x78\x96\x01\x79\x01\x02\x03\x04\x05\x06\x07\x08\x7a\x02hi\x7d\x01\x02\x03\x04"s, true,
       true, ""},
      {"unknown group with contents", "\x7b\x08\x01\x12\x01x\x7c"s, true, true, ""},
      {"100 nested groups", nested_groups(100), true, true, ""},
      {"101 nested groups", nested_groups(101), false, true, "nesting deeper than 100 levels"},
      {"field number 0", "\x00\x01"s, false, true, "field number 0"},
      {"wire type 6", "\x0e"s, false, true, "invalid wire type 6"},
      {"wire type 7", "\x0f"s, false, true, "invalid wire type 7"},
      {"key above 32 bits", "\x80\x80\x80\x80\x10\x00"s, false, true, "above 32 bits"},
      {"truncated varint", "\x78\x80"s, false, true, "truncated varint"},
      {"varint of 11 bytes", "\x78\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s, false, true,
       "varint"},
      {"length beyond the end", "\x0a\x05\x01"s, false, true, "beyond the end"},
      {"end group that closes nothing", "\x7c"s, false, true, "closes no group"},
      {"group closed by another number", "\x7b\x74"s, false, true, "does not close group 15"},
      {"group never closed", "\x7b\x08\x01"s, false, true, "missing end-group tag"},
      {"account as a varint", "\x08\x01"s, false, false,
       "GetMeResponse.account: wire type varint where length-delimited is expected"},
      {"display name not UTF-8", "\x0a\x03\x12\x01\xff"s, false, true,
       "GetMeResponse.account: Account.display_name: text is not valid UTF-8"},
      {"overlong UTF-8", "\x0a\x04\x12\x02\xc0\xaf"s, false, true, "Account.display_name"},
      {"surrogate in UTF-8", "\x0a\x05\x12\x03\xed\xa0\x80"s, false, true, "Account.display_name"},
      {"identity timestamp seconds as len", "\x0a\x08\x32\x06\x22\x04\x0a\x02xx"s, false, false,
       "GetMeResponse.account: Account.identities: Identity.created_at: Timestamp.seconds: wire "
       "type length-delimited"},
      {"valid four-byte UTF-8", "\x0a\x06\x12\x04\xf0\x9f\x98\x80"s, true, true, ""},
  };
  for (const auto& c : cases) {
    auto ours = decode_get_me_response(c.bytes);
    EXPECT_EQ(ours.ok(), c.ok) << c.what;
    // Error text is checked only when the row was meant to fail and did; a mismatch in ok is
    // already reported above.
    if (!c.ok && !ours.ok()) {
      EXPECT_NE(ours.error().find(c.error_part), std::string::npos)
          << c.what << ": " << ours.error();
      EXPECT_EQ(ours.error().rfind("GetMeResponse", 0), 0u) << ours.error();
    }
    if (c.libprotobuf_agrees) {
      pbv1::GetMeResponse reference;
      EXPECT_EQ(reference.ParseFromString(c.bytes), c.ok) << c.what << " (libprotobuf)";
    }
  }
}

// new_account carried with the wrong wire type fails with that exact message, naming the message,
// the field and both wire types.
TEST(CodecRules, WrongWireTypesAndIgnoredFields) {
  using namespace std::string_literals;
  auto bad = decode_finish_browser_sign_in_response("\x12\x01\x01"s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "FinishBrowserSignInResponse.new_account: wire type length-delimited where varint is "
            "expected");
  // Each prefix is the same ignored field written in a different shape; the decoder must skip it
  // whatever the shape so that url after it still decodes to "u".
  for (const std::string& field2 :
       {"\x10\x05"s,
        "\x12\x02"
        "ab"s,
        "\x15\x01\x02\x03\x04"s, "\x11\x01\x02\x03\x04\x05\x06\x07\x08"s, "\x13\x08\x01\x14"s}) {
    auto r = decode_start_browser_sign_in_response(field2 + "\x1a\x01u"s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->url, "u");
  }
  // The ticket bytes are opened only by decode_join_ticket.
  auto signed_ticket = decode_get_join_ticket_response("\x0a\x03\x0a\x01\xff"s);
  ASSERT_TRUE(signed_ticket) << signed_ticket.error();
  // Only this second step rejects the bytes, and its error starts with "JoinTicket: ".
  auto ticket = decode_join_ticket(signed_ticket->join_ticket->ticket);
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error().rfind("JoinTicket: ", 0), 0u) << ticket.error();
  // Every field of a SignOut reply is skipped, whatever its number.
  EXPECT_TRUE(decode_sign_out_response("\x08\x01\x12\x01\xff"s));
  // bool is true for any value other than 0.
  EXPECT_TRUE(decode_finish_browser_sign_in_response("\x10\x80\x01"s)->new_account);
}

}  // namespace
}  // namespace tw
