/*
 * Tests CommandRequest's argument readers against RecordedAnswers, a responder that records every
 * resolve and reject. In these tests, a reader that finds a bad or missing argument returns no
 * value and rejects the request once with a message naming the command and key. They also check
 * that copies of a request share one answer, that AppHandle::state gives null when find_state
 * finds nothing, and the wording of the unknown and refused command errors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/shell_errors.h"

namespace tw::shell {
namespace {

struct RecordedAnswers : CommandRequest::Responder {
  std::vector<Json> resolved;
  std::vector<std::string> rejected;
  void resolve(Json value) override { resolved.push_back(std::move(value)); }
  void reject(std::string error) override { rejected.push_back(std::move(error)); }
  // Only integer ids become channels, and sends on them are dropped. That is why "onProgress": 3
  // reads as a channel while "x" is rejected.
  std::optional<Channel> channel(const Json& id) override {
    if (!id.is_number_integer()) return std::nullopt;
    struct Drop : Channel::Sink {
      void send(const Json&) override {}
    };
    return Channel(std::make_shared<Drop>());
  }
};

struct Fixture {
  std::shared_ptr<RecordedAnswers> answers = std::make_shared<RecordedAnswers>();
  // Every request is named "set_thing", which is why that name appears in each expected error.
  CommandRequest request(Json args) { return CommandRequest("set_thing", args, answers, nullptr); }
};

TEST(CommandRequest, ReadsPresentArgumentsWithoutAnswering) {
  Fixture f;
  auto r = f.request({{"name", "Ann"}, {"register", true}, {"code", "en"}, {"onProgress", 3}});
  EXPECT_EQ(r.string_arg("name"), "Ann");
  EXPECT_EQ(r.bool_arg("register"), true);
  auto code = r.optional_string_arg("code");
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, "en");
  EXPECT_TRUE(r.channel_arg("onProgress").has_value());
  EXPECT_TRUE(f.answers->resolved.empty());
  EXPECT_TRUE(f.answers->rejected.empty());
}

TEST(CommandRequest, OptionalTextIsAbsentWhenMissingOrNull) {
  // The outer optional means the read succeeded; the inner one is empty for both a missing key and
  // a null value.
  for (Json args : {Json::object(), Json{{"code", nullptr}}}) {
    Fixture f;
    auto r = f.request(args);
    auto code = r.optional_string_arg("code");
    ASSERT_TRUE(code.has_value()) << args;
    EXPECT_FALSE(code->has_value()) << args;
    EXPECT_TRUE(f.answers->rejected.empty()) << args;
  }
}

enum class Reader { Text, Bool, OptionalText, Channel };

struct BadArgumentCase {
  Json args;
  Reader reader;
  std::string error;
};

TEST(CommandRequest, BadArgumentsAreAnsweredWithTheShellErrorNamingCommandAndKey) {
  const std::vector<BadArgumentCase> cases = {
      {Json::object(), Reader::Text, "command \"set_thing\": missing argument \"key\""},
      {{{"key", 5}}, Reader::Text, "command \"set_thing\": argument \"key\" must be a string"},
      {{{"key", nullptr}},
       Reader::Text,
       "command \"set_thing\": argument \"key\" must be a string"},
      {Json::array(), Reader::Text, "command \"set_thing\": missing argument \"key\""},
      {Json::object(), Reader::Bool, "command \"set_thing\": missing argument \"key\""},
      {{{"key", "true"}},
       Reader::Bool,
       "command \"set_thing\": argument \"key\" must be a boolean"},
      {{{"key", 1}},
       Reader::OptionalText,
       "command \"set_thing\": argument \"key\" must be a string or null"},
      {Json::object(), Reader::Channel, "command \"set_thing\": missing argument \"key\""},
      {{{"key", "x"}},
       Reader::Channel,
       "command \"set_thing\": argument \"key\" must be a channel"},
  };
  // Each case uses a fresh Fixture, so exactly one rejection is expected per case. For example, an
  // array as the arguments reads as a missing key rather than a type error.
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.request(c.args);
    bool got_value = false;
    switch (c.reader) {
      case Reader::Text:
        got_value = r.string_arg("key").has_value();
        break;
      case Reader::Bool:
        got_value = r.bool_arg("key").has_value();
        break;
      case Reader::OptionalText:
        got_value = r.optional_string_arg("key").has_value();
        break;
      case Reader::Channel:
        got_value = r.channel_arg("key").has_value();
        break;
    }
    EXPECT_FALSE(got_value) << c.args;
    ASSERT_EQ(f.answers->rejected.size(), 1u) << c.args;
    EXPECT_EQ(f.answers->rejected[0], c.error);
    EXPECT_TRUE(f.answers->resolved.empty());
  }
}

TEST(CommandRequest, OnlyTheFirstAnswerOfAnyCopyGoesOut) {
  Fixture f;
  auto r = f.request(Json::object());
  // The copy and the original share one answered state. Only the first resolve goes out, and both
  // the later reject and the second resolve are dropped.
  CommandRequest copy = r;
  copy.resolve("first");
  r.reject("second");
  copy.resolve("third");
  ASSERT_EQ(f.answers->resolved.size(), 1u);
  EXPECT_EQ(f.answers->resolved[0], "first");
  EXPECT_TRUE(f.answers->rejected.empty());
}

// An AppHandle whose overrides do nothing. Because find_state always returns null, state<T>()
// yields null for every type.
struct NoStates : AppHandle {
  Status emit_to(std::string_view, std::string_view, const Json&) override { return {}; }
  void listen(std::string_view, EventHandler) override {}
  void emit_app_event(std::string_view, const Json&) override {}
  void exit(int) override {}
  std::shared_ptr<Window> window(std::string_view) override { return nullptr; }
  Status open_url(const std::string&) override { return {}; }
  Status register_url_scheme(std::string_view) override { return {}; }
  Result<std::optional<std::vector<std::string>>> start_links() override {
    return std::optional<std::vector<std::string>>{};
  }
  void handle_cli_arguments(const std::vector<std::string>&) override {}

 protected:
  void* find_state(std::type_index) override { return nullptr; }
};

struct NeverManaged {};

TEST(AppHandle, AStateThatWasNeverManagedIsNoneAndItsErrorNamesTheType) {
  NoStates app;
  EXPECT_EQ(app.state<NeverManaged>(), nullptr);
  EXPECT_THAT(AppHandle::state_missing_error<NeverManaged>(),
              ::testing::MatchesRegex("state not managed: tw::shell::.*NeverManaged"));
}

TEST(ShellErrors, UnknownCommandNamesIt) {
  EXPECT_EQ(unknown_command_error("fly"), "command \"fly\" not found");
  EXPECT_EQ(refused_command_error("plugin:process|exit"),
            "command \"plugin:process|exit\" not allowed");
}

}  // namespace
}  // namespace tw::shell
