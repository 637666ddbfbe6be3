// The demo's servers as the launcher meets them: its own account API client reads every answer
// of the friendly account server, and a browser that follows the stand-in account site lands on
// the loopback return address with a code that finishes the sign-in once; each sign-in page
// address handed out is told once.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "client/api_client.h"
#include "demo/demo_site.h"
#include "support/temp_dir.h"

namespace tw::demo {
namespace {

// One DemoSite and its temporary work folder serve every test in the suite, so what the site
// remembers carries from test to test, as do told_ and sign_ins_started_, which the tests compare
// against each other. Each test gets fresh clients in SetUp.
class DemoSiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = new test::TempDir;
    DemoOptions options;
    options.work_dir = work_->path();
    options.client_script = TW_DEMO_CLIENT_SCRIPT;
    options.secret_key = TW_DEMO_SECRET_KEY;
    // Two versions are published, so the manifest base reports the last one (1.5.0) while
    // release_base can still reach 1.4.0 on its own.
    options.versions = {{"1.4.0", 1024}, {"1.5.0", 2048}};
    // The callback takes told_mutex_ because told() reads told_ from the test's thread while it
    // waits for addresses.
    options.on_sign_in_handed_out = [](const std::string& address) {
      std::lock_guard lock(told_mutex_);
      told_.push_back(address);
    };
    site_ = new DemoSite(options);
  }
  static void TearDownTestSuite() {
    // The site is deleted before its work folder, so its servers stop before the files they serve
    // are removed.
    delete site_;
    site_ = nullptr;
    delete work_;
    work_ = nullptr;
  }

  void SetUp() override {
    // The clients use the launcher's own HTTP settings and the shared site's API base, so the site
    // is met the way the launcher meets it.
    http_ = HttpClient::create(launcher_http_settings()).value();
    api_ = std::make_unique<ApiClient>(ApiClient::create(http_, site_->api_base()).value());
  }

  HttpResponse get(const std::string& url) const {
    HttpRequest request;
    request.url = url;
    // The body limit is 1 << 20 = 1,048,576 bytes. A failed fetch records a non-fatal failure
    // naming the URL and yields an empty HttpResponse, so callers can still compare its fields.
    auto response = http_->fetch(request, 1 << 20);
    EXPECT_TRUE(response) << url;
    return response ? *response : HttpResponse{};
  }

  // The launcher's start of a browser sign-in, with this loopback port.
  void start_sign_in(std::uint16_t port, std::int32_t intent) {
    StartBrowserSignInRequest request;
    request.client_name = "Launcher on Linux";
    request.loopback_port = port;
    request.code_challenge = std::string(43, 'c');
    request.intent = intent;
    auto started = api_->start_browser_sign_in(request);
    // ASSERT_TRUE only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    // sign_ins_started_ grows only for starts that succeeded, and every start must be answered
    // with the same sign-in page address.
    ASSERT_TRUE(started);
    ++sign_ins_started_;
    EXPECT_EQ(started->url, site_->sign_in_page());
  }

  // The addresses told so far, after waiting up to the limit for at least `count` of them.
  static std::vector<std::string> told(std::size_t count, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      {
        std::lock_guard lock(told_mutex_);
        // A copy is returned as soon as enough addresses arrived or the limit passed, so a
        // shortfall shows up as a mismatch in the caller's comparison rather than a hang. Between
        // checks the lock is released for 20 ms.
        if (told_.size() >= count || std::chrono::steady_clock::now() >= until) return told_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static inline test::TempDir* work_ = nullptr;
  static inline DemoSite* site_ = nullptr;
  static inline std::mutex told_mutex_;
  static inline std::vector<std::string> told_;
  static inline std::size_t sign_ins_started_ = 0;  // by this suite, on the test's thread
  std::shared_ptr<HttpClient> http_;
  std::unique_ptr<ApiClient> api_;
};

TEST_F(DemoSiteTest, PublishesTheLastVersionAndEachOneAlone) {
  auto current = get(site_->manifest_base() + "/game-version.json");
  EXPECT_NE(current.body.find("\"version\": \"1.5.0\""), std::string::npos) << current.body;
  auto first = get(site_->release_base("1.4.0") + "/game-version.json");
  EXPECT_NE(first.body.find("\"version\": \"1.4.0\""), std::string::npos) << first.body;
  EXPECT_EQ(get(site_->release_base("1.4.0") + "/tarnwick-1.4.0-linux-x86_64.tar.gz").head.status,
            200);
}

TEST_F(DemoSiteTest, TheAccountServerKnowsTheDemoAccount) {
  // sign_out ends each pass, so the second pass checks that the demo refresh token still works
  // after a sign-out.
  for (int call = 0; call < 2; ++call) {  // every call, not only the first
    auto me = api_->with_token("demo-refresh-1").get_me();
    ASSERT_TRUE(me);
    ASSERT_TRUE(me->account);
    EXPECT_EQ(me->account->display_name, "Demo Player");
    EXPECT_EQ(me->account->tag, "0001");
    EXPECT_EQ(me->account->entitlements, std::vector<std::string>{"full_game"});

    auto ticket = api_->with_token("demo-refresh-1").get_join_ticket();
    ASSERT_TRUE(ticket);
    ASSERT_TRUE(ticket->join_ticket);
    auto opened = decode_join_ticket(ticket->join_ticket->ticket);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->entitlements, std::vector<std::string>{"full_game"});
    ASSERT_TRUE(opened->expires_at);
    // The ticket is decoded locally, and its expiry is compared with the current wall-clock time,
    // so it must still lie in the future.
    EXPECT_GT(opened->expires_at->seconds, static_cast<std::int64_t>(std::time(nullptr)));
    EXPECT_TRUE(api_->with_token("demo-refresh-1").sign_out());
  }
}

TEST_F(DemoSiteTest, TheSignInPageSendsTheBrowserBackWithACodeThatWorksOnce) {
  test::HttpTestServer loopback;
  loopback.serve("/done", test::TestReply::text("signed in", 200, "text/html"));
  ASSERT_NO_FATAL_FAILURE(start_sign_in(loopback.port(), 1));

  auto page = get(site_->sign_in_page());
  EXPECT_EQ(page.head.status, 200);
  EXPECT_NE(page.body.find("Sign in to the Tarnwick launcher as <b>Demo Player#0001</b>"),
            std::string::npos)
      << page.body;
  // The body is the loopback server's reply, so the client followed the site's redirect from
  // confirm to the loopback /done address.
  auto back = get(site_->manifest_base() + "/account/confirm");
  EXPECT_EQ(back.body, "signed in");
  ASSERT_EQ(loopback.requests().size(), 1u);
  const std::string target = loopback.requests()[0].target;
  EXPECT_EQ(target.rfind("/done?code=demo-code-", 0), 0u) << target;
  EXPECT_NE(target.find("&state=demo-sign-in"), std::string::npos) << target;

  FinishBrowserSignInRequest finish;
  // The code is the text between "code=" and the first '&'. For example,
  // "/done?code=demo-code-7&state=demo-sign-in" gives "demo-code-7".
  finish.code =
      target.substr(target.find("code=") + 5, target.find('&') - target.find("code=") - 5);
  finish.code_verifier = std::string(43, 'v');
  auto finished = api_->finish_browser_sign_in(finish);
  ASSERT_TRUE(finished);
  ASSERT_TRUE(finished->session);
  EXPECT_FALSE(finished->new_account);
  EXPECT_FALSE(finished->session->refresh_token.empty());
  ASSERT_TRUE(finished->session->account);
  EXPECT_EQ(finished->session->account->tag, "0001");
  EXPECT_TRUE(finished->session->join_ticket);

  // The same code a second time must fail with the reason code_invalid.
  auto again = api_->finish_browser_sign_in(finish);
  ASSERT_FALSE(again);
  EXPECT_EQ(error_reason(again.error().message), "code_invalid");
}

TEST_F(DemoSiteTest, CancellingOrCreatingAnAccountComesBackAsSuch) {
  test::HttpTestServer loopback;
  loopback.serve("/done", test::TestReply::text("back", 200, "text/html"));
  ASSERT_NO_FATAL_FAILURE(start_sign_in(loopback.port(), 2));
  EXPECT_NE(get(site_->sign_in_page()).body.find("Create the account"), std::string::npos);

  get(site_->manifest_base() + "/account/cancel");
  get(site_->manifest_base() + "/account/confirm");
  auto requests = loopback.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Only the first return, from cancel, is checked by target. The finish below sends "any" as its
  // code and still reports a new account after a start with intent 2.
  EXPECT_EQ(requests[0].target, "/done?error=cancelled&state=demo-sign-in");

  FinishBrowserSignInRequest finish;
  finish.code = "any";
  finish.code_verifier = std::string(43, 'v');
  auto finished = api_->finish_browser_sign_in(finish);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->new_account);
}

TEST_F(DemoSiteTest, EachSignInPageHandedOutIsToldOnce) {
  // Nothing needs to listen on port 40000, since no test here follows the page back to it.
  for (std::int32_t intent : {1, 2}) ASSERT_NO_FATAL_FAILURE(start_sign_in(40000, intent));
  // Reading the page does not hand it out again.
  get(site_->sign_in_page());
  // told waits for one address more than expected, so it always runs the full 2 s and any extra
  // telling would show. Earlier tests' starts count too. If both sign-in tests ran first,
  // sign_ins_started_ is 4, so it waits for 5 and expects exactly 4 copies.
  const auto addresses = told(sign_ins_started_ + 1, std::chrono::seconds(2));
  EXPECT_EQ(addresses, std::vector<std::string>(sign_ins_started_, site_->sign_in_page()));
}

}  // namespace
}  // namespace tw::demo
