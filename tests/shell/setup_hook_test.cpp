#include "app/setup_hook.h"
#include "shell/window_focus.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/private_session.h"

namespace tw {
namespace {

using shell::testing::PrivateSession;

// Records what the launcher asks of the shell, in order.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

// Every call is journaled; set_focus fails when focus_works is false, and is_focused returns the
// configured result, value or error.
class RecordedWindow : public shell::Window {
 public:
  RecordedWindow(Journal& journal, bool focus_works, Result<bool> focused)
      : journal_(journal), focus_works_(focus_works), focused_(std::move(focused)) {}
  Status unminimize() override { return note("unminimize"); }
  Status show() override { return note("show"); }
  Status set_focus() override {
    journal_.add("set_focus");
    if (!focus_works_) return fail("focus refused");
    return {};
  }
  Result<bool> is_focused() override {
    journal_.add("is_focused");
    return focused_;
  }
  Status request_user_attention_informational() override { return note("attention"); }

 private:
  Status note(std::string call) {
    journal_.add(std::move(call));
    return {};
  }
  Journal& journal_;
  bool focus_works_;
  Result<bool> focused_;
};

class RecordedApp : public shell::AppHandle {
 public:
  explicit RecordedApp(Journal& journal) : journal_(journal) {}
  // Public fields set the fake's answers per test: schemes to register, the registration status
  // (success by default), the start links (an empty optional, meaning none) and the main window,
  // null unless set.
  std::vector<std::string> schemes = {"tarnwick"};
  Status registration;
  Result<std::optional<std::vector<std::string>>> links = std::optional<std::vector<std::string>>{};
  std::shared_ptr<shell::Window> main_window;
  std::multimap<std::string, shell::EventHandler> listeners;

  Status emit_to(std::string_view, std::string_view, const Json&) override { return {}; }
  void listen(std::string_view event, shell::EventHandler handler) override {
    journal_.add("listen " + std::string(event));
    listeners.emplace(std::string(event), std::move(handler));
  }
  void emit_app_event(std::string_view event, const Json& payload) override {
    // Calls every handler for the event in the order they were added, as a multimap keeps equal
    // keys in insertion order.
    auto [a, b] = listeners.equal_range(std::string(event));
    for (auto it = a; it != b; ++it) it->second(payload);
  }
  void exit(int code) override { journal_.add("exit " + std::to_string(code)); }
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    journal_.add("window " + std::string(label));
    // Only the main label resolves; with main_window unset the lookup yields null, which the first
    // focus case relies on.
    return label == "main" ? main_window : nullptr;
  }
  Status open_url(const std::string&) override { return fail("no opener"); }
  std::vector<std::string> desktop_url_schemes() override { return schemes; }
  Status register_url_scheme(std::string_view scheme) override {
    journal_.add("register " + std::string(scheme));
    return registration;
  }
  Result<std::optional<std::vector<std::string>>> start_links() override {
    journal_.add("start_links");
    return links;
  }
  void handle_cli_arguments(const std::vector<std::string>& args) override {
    std::string call = "cli";
    for (const auto& a : args) call += " " + a;
    journal_.add(call);
    if (args.size() == 2 && args[1].starts_with("tarnwick://"))
      emit_app_event("deep-link://new-url", Json::array({args[1]}));
  }

 protected:
  void* find_state(std::type_index) override { return nullptr; }

 private:
  Journal& journal_;
};

// True if any kept record of the launcher library target has exactly this level and message.
bool logged(std::string_view level, std::string_view message) {
  for (const auto& r : PrivateSession::get().records())
    if (r.level == level && r.target == "tarnwick_launcher_lib" && r.message == message)
      return true;
  return false;
}

TEST(SetupHook, FirstStartWithoutLinksRegistersTheSchemeAndSubscribes) {
  PrivateSession::get().clear_records();
  Journal journal;
  RecordedApp app(journal);
  ASSERT_TRUE(setup_app(app));
  // Registration comes before the subscription, and start links are read only after it, so a start
  // link finds the listener in place.
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"register tarnwick",
                                                     "listen deep-link://new-url", "start_links"}));
  EXPECT_TRUE(logged("INFO", "tarnwick:// registered"));
}

TEST(SetupHook, AFailedRegistrationIsAWarningAndTheStartGoesOn) {
  PrivateSession::get().clear_records();
  Journal journal;
  RecordedApp app(journal);
  // With two schemes and a failing registration only the first is tried, yet setup_app succeeds
  // and the failure is logged as a warning.
  app.schemes = {"tarnwick", "second"};
  app.registration = fail("no applications folder");
  ASSERT_TRUE(setup_app(app));
  // Stops at the first failure.
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"register tarnwick",
                                                     "listen deep-link://new-url", "start_links"}));
  EXPECT_TRUE(logged("WARN", "tarnwick:// not registered: no applications folder"));
}

TEST(SetupHook, StartLinksAreHandledAfterTheSubscription) {
  Journal journal;
  RecordedApp app(journal);
  app.main_window = std::make_shared<RecordedWindow>(journal, true, true);
  app.links = std::optional<std::vector<std::string>>{{"tarnwick://account"}};
  ASSERT_TRUE(setup_app(app));
  // A readable start link leads to the main window lookup and the focus sequence, all after
  // start_links.
  EXPECT_EQ(journal.calls, (std::vector<std::string>{
                               "register tarnwick", "listen deep-link://new-url", "start_links",
                               "window main", "unminimize", "show", "set_focus", "is_focused"}));
}

TEST(SetupHook, StartLinksThatCannotBeReadAreDroppedSilently) {
  PrivateSession::get().clear_records();
  Journal journal;
  RecordedApp app(journal);
  app.links = fail("broken");
  ASSERT_TRUE(setup_app(app));
  // A failing start_links result ends the journal there: nothing is focused and setup_app still
  // succeeds.
  EXPECT_EQ(journal.calls.back(), "start_links");
}

TEST(SecondStart, HandsTheArgumentsOnThenBringsTheWindowForward) {
  Journal journal;
  RecordedApp app(journal);
  app.main_window = std::make_shared<RecordedWindow>(journal, true, true);
  ASSERT_TRUE(setup_app(app));
  journal.calls.clear();
  on_second_start(app, {"/prog", "tarnwick://account"}, "/somewhere");
  // The link reaches the link listener first (which brings the window forward itself), then
  // the second start brings it forward again.
  EXPECT_EQ(journal.calls,
            (std::vector<std::string>{"cli /prog tarnwick://account", "window main", "unminimize",
                                      "show", "set_focus", "is_focused", "window main",
                                      "unminimize", "show", "set_focus", "is_focused"}));
  journal.calls.clear();
  on_second_start(app, {"/prog", "tarnwick://account", "more"}, "/");
  // With a third argument the fake sends no link event, so the window is brought forward only
  // once, by the second start itself.
  EXPECT_EQ(journal.calls,
            (std::vector<std::string>{"cli /prog tarnwick://account more", "window main",
                                      "unminimize", "show", "set_focus", "is_focused"}));
}

struct FocusCase {
  bool has_window;
  bool focus_works;
  Result<bool> focused;
  std::vector<std::string> calls;
};

TEST(FocusMainWindow, AsksForAttentionOnlyWhenTheFocusDidNotTake) {
  // Traced: no window stops after the lookup; focus taken means no attention; is_focused false
  // asks for attention; an is_focused error asks for none; a refused set_focus skips is_focused
  // and asks for attention.
  const std::vector<FocusCase> cases = {
      {false, true, true, {"window main"}},
      {true, true, true, {"window main", "unminimize", "show", "set_focus", "is_focused"}},
      {true,
       true,
       false,
       {"window main", "unminimize", "show", "set_focus", "is_focused", "attention"}},
      {true,
       true,
       Result<bool>(fail("unknown")),
       {"window main", "unminimize", "show", "set_focus", "is_focused"}},
      {true, false, true, {"window main", "unminimize", "show", "set_focus", "attention"}},
  };
  for (const auto& c : cases) {
    Journal journal;
    RecordedApp app(journal);
    if (c.has_window)
      app.main_window = std::make_shared<RecordedWindow>(journal, c.focus_works, c.focused);
    focus_main_window(app);
    EXPECT_EQ(journal.calls, c.calls);
  }
}

}  // namespace
}  // namespace tw
