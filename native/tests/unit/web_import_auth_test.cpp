// The Instagram sign-in capture over fake windows and a virtual clock.
#include "web_import_auth/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "command_support.h"
#include "fake_app.h"

namespace vantory::web_auth {
namespace {

using namespace std::chrono_literals;
using testing_support::error_of;
using testing_support::invoke;

struct FakeWindow {
  FakeWindow() = default;
  FakeWindow(std::string l, std::string u) : label(std::move(l)), url(std::move(u)) {}
  std::string label;
  std::string url;
  std::string title = "Instagram";
  std::vector<Cookie> cookies;                      // all cookies of its web view
  std::map<std::string, std::vector<Cookie>> sent;  // cookies per address
  std::vector<std::string> scripts;
};

// Windows that exist in memory; `at_poll` runs before each sleep ends, with
// the virtual time elapsed, so a test acts while the capture waits.
class FakeWindows : public SignInWindows {
 public:
  std::optional<uint64_t> find(const std::string& label) override {
    if (on_find) on_find();
    std::lock_guard hold(lock);
    for (auto& [id, w] : windows) {
      if (w.label == label) return id;
    }
    return std::nullopt;
  }
  Expected<uint64_t> open(const WindowSpec& spec) override {
    std::lock_guard hold(lock);
    log.push_back("open " + spec.url + " " + spec.title + " " + std::to_string(spec.width) + "x" +
                  std::to_string(spec.height));
    if (open_error) return Err{*open_error};
    uint64_t id = next++;
    windows[id] = FakeWindow{spec.label, spec.url};
    return id;
  }
  bool alive(uint64_t id) override {
    std::lock_guard hold(lock);
    return windows.contains(id);
  }
  Expected<void> focus(uint64_t) override { return {}; }
  Expected<void> close(uint64_t id) override {
    std::lock_guard hold(lock);
    log.push_back("close " + std::to_string(id));
    windows.erase(id);
    return {};
  }
  Expected<std::vector<Cookie>> all_cookies(uint64_t id) override {
    if (!alive(id)) return Err{"gone"};
    return windows[id].cookies;
  }
  Expected<std::vector<Cookie>> cookies_for(uint64_t id, const std::string& uri) override {
    if (!alive(id)) return Err{"gone"};
    asked.push_back(uri);
    return windows[id].sent[uri];
  }
  Expected<void> evaluate(uint64_t id, const std::string& script) override {
    if (!alive(id)) return Err{"gone"};
    windows[id].scripts.push_back(script);
    if (on_script) on_script(windows[id]);
    return {};
  }
  Expected<std::string> title(uint64_t id) override {
    ++title_reads;
    if (!alive(id)) return Err{"gone"};
    return windows[id].title;
  }

  std::recursive_mutex lock;  // captures on several threads share the windows
  std::function<void()> on_find;
  std::map<uint64_t, FakeWindow> windows;
  uint64_t next = 1;
  std::optional<std::string> open_error;
  std::vector<std::string> log;
  std::vector<std::string> asked;
  int title_reads = 0;
  std::function<void(FakeWindow&)> on_script;
};

struct VirtualClock {
  std::chrono::steady_clock::time_point t{};
  std::chrono::milliseconds elapsed{0};
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void(std::chrono::milliseconds)> at_poll;
  Clock clock() {
    return {[this] { return t; },
            [this](std::chrono::milliseconds d) {
              sleeps.push_back(d);
              t += d;
              elapsed += d;
              if (at_poll) at_poll(elapsed);
            }};
  }
};

Settings stand_in() {
  Settings s;
  s.web_origin = "http://127.0.0.1:4321";
  s.bare_origin = "http://127.0.0.1:4321";
  s.api_origin = "http://localhost:4321";
  s.base_domain = "127.0.0.1";
  s.web_app_id = "123456789012345";
  return s;
}

const std::string kTitle = "Sign in to Instagram \u2014 Vantory";

TEST(WebImportAuth, SignInAnswersCookiesAndAccountInOrderAndClosesTheWindow) {
  FakeWindows w;
  VirtualClock vc;
  vc.at_poll = [&](std::chrono::milliseconds e) {
    if (e == 1000ms) {
      // Signed in on the second poll; a blank session and another site's cookie do not count.
      w.windows[1].cookies = {{"csrftoken", "tok", ".127.0.0.1"},
                              {"sessionid", "abc", "127.0.0.1"},
                              {"ds_user_id", "42", "127.0.0.1"},
                              {"tracker", "zzz", ".other.test"},
                              {"empty", "  ", "127.0.0.1"}};
    }
    if (e == 500ms) w.windows[1].cookies = {{"sessionid", "   ", "127.0.0.1"}};
  };
  w.on_script = [](FakeWindow& win) {
    win.title =
        R"(VT_AUTH:{"username":"  alice ","avatar_url":"http://127.0.0.1:4321/a.png","user_id":7})";
  };
  auto answer = capture_session(w, stand_in(), vc.clock());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(),
            R"({"cookies":{"csrftoken":"tok","sessionid":"abc","ds_user_id":"42"},)"
            R"("account_username":"alice","account_avatar_url":"http://127.0.0.1:4321/a.png",)"
            R"("provider_user_id":"42"})");
  EXPECT_EQ(w.log.front(), "open http://127.0.0.1:4321/accounts/login/ " + kTitle + " 480x720");
  EXPECT_TRUE(w.windows.empty()) << "the window is closed after the capture";
  EXPECT_NE(w.log.back().find("close"), std::string::npos);
}

TEST(WebImportAuth, TheInjectedScriptCarriesTheAppIdAndTheTitleMessage) {
  std::string script = injected_script(stand_in());
  EXPECT_NE(script.find(R"('X-IG-App-ID': "123456789012345")"), std::string::npos);
  EXPECT_NE(script.find("/api/v1/accounts/current_user/?edit=true"), std::string::npos);
  EXPECT_NE(script.find("'VT_AUTH:' + JSON.stringify({ username: name, avatar_url: picture, "
                        "user_id: id })"),
            std::string::npos);
}

TEST(WebImportAuth, ThePageKeepingItsTitleLeavesTheAccountToTheCookie) {
  for (bool with_id : {true, false}) {
    FakeWindows w;
    VirtualClock vc;
    vc.at_poll = [&](std::chrono::milliseconds e) {
      if (e == 500ms && w.windows.contains(1)) {
        w.windows[1].cookies = {{"sessionid", "abc", "127.0.0.1"}};
        if (with_id) w.windows[1].cookies.push_back({"ds_user_id", "42", "127.0.0.1"});
      }
    };
    auto answer = capture_session(w, stand_in(), vc.clock());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(w.title_reads, 8);
    EXPECT_TRUE((*answer)["account_username"].is_null());
    EXPECT_TRUE((*answer)["account_avatar_url"].is_null());
    EXPECT_EQ((*answer)["provider_user_id"], with_id ? json("42") : json(nullptr));
  }
}

TEST(WebImportAuth, TheSessionIsLookedForInTheCookiesSentToEachOrigin) {
  FakeWindows w;
  VirtualClock vc;
  Settings s = stand_in();
  s.api_origin = "http://localhost:4322";
  vc.at_poll = [&](std::chrono::milliseconds e) {
    if (e == 500ms) w.windows[1].sent["http://localhost:4322/"] = {{"sessionid", "s1", "x.test"}};
  };
  auto answer = capture_session(w, s, vc.clock());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["cookies"].dump(), R"({"sessionid":"s1"})");
  EXPECT_EQ(std::vector<std::string>(w.asked.begin(), w.asked.begin() + 4),
            (std::vector<std::string>{"http://127.0.0.1:4321/", "http://127.0.0.1:4321/",
                                      "http://localhost:4322/", "http://127.0.0.1:4321"}));
}

TEST(WebImportAuth, AClosedWindowEndsTheCaptureWithinAPoll) {
  FakeWindows w;
  VirtualClock vc;
  vc.at_poll = [&](std::chrono::milliseconds e) {
    if (e == 1000ms) w.windows.clear();
  };
  auto answer = capture_session(w, stand_in(), vc.clock());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Instagram sign-in window was closed.");
  EXPECT_EQ(vc.elapsed, 1000ms);
}

TEST(WebImportAuth, AWindowOfALaterCaptureIsNeverTakenForOnesOwn) {
  // Between two polls of the first capture a second one closes its window and
  // opens its own with the same label, where the user signs in.
  FakeWindows w;
  VirtualClock vc;
  vc.at_poll = [&](std::chrono::milliseconds e) {
    if (e == 1000ms) {
      close_sign_in(w);
      auto second = w.open({kWindowLabel, "u", kWindowTitle, 480, 720});
      w.windows[*second].cookies = {{"sessionid", "second", "127.0.0.1"}};
    }
  };
  auto answer = capture_session(w, stand_in(), vc.clock());
  ASSERT_FALSE(answer) << answer->dump();
  EXPECT_EQ(answer.error(), "Instagram sign-in window was closed.");
  EXPECT_EQ(w.windows.size(), 1u) << "the second capture's window stays open";
}

TEST(WebImportAuth, TwoCapturesStartedTogetherOpenOneWindowAfterTheOther) {
  // The first capture's look for an old window starts the second and gives it time to look too:
  // were the look and the opening apart, both would find none and both open a window.
  FakeWindows w;
  std::atomic<int> finds = 0;
  std::atomic<bool> second_done = false;
  std::thread second;
  Expected<json> second_answer = Err{"not run"};
  VirtualClock first_clock, second_clock;
  // Real waits with generous bounds: the two captures run on two threads.
  auto wait_until = [](auto done) {
    for (auto end = std::chrono::steady_clock::now() + 10s;
         !done() && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(1ms);
    }
  };
  auto opens = [&] {
    std::lock_guard hold(w.lock);
    return std::count_if(w.log.begin(), w.log.end(),
                         [](const std::string& l) { return l.starts_with("open "); });
  };
  w.on_find = [&] {
    if (finds.fetch_add(1) > 0) return;
    second = std::thread([&] {
      second_answer = capture_session(w, stand_in(), second_clock.clock());
      second_done = true;
    });
    wait_until([&] { return finds.load() > 1; });
  };
  // The first capture's first poll waits for the second capture's window.
  first_clock.at_poll = [&](std::chrono::milliseconds elapsed) {
    if (elapsed == 500ms) wait_until([&] { return opens() >= 2 || second_done.load(); });
  };
  auto first = capture_session(w, stand_in(), first_clock.clock());
  second.join();
  ASSERT_GE(w.log.size(), 3u);
  EXPECT_EQ(w.log[0].rfind("open ", 0), 0u);
  EXPECT_EQ(w.log[1], "close 1") << "the second capture closes the first one's window";
  EXPECT_EQ(w.log[2].rfind("open ", 0), 0u);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "Instagram sign-in window was closed.");
  ASSERT_FALSE(second_answer);
  EXPECT_EQ(second_answer.error(), "Instagram sign-in timed out. Please try again.");
  EXPECT_TRUE(w.windows.empty());
}

TEST(WebImportAuth, AnOldWindowIsClosedAndGivenTimeBeforeTheNewOneOpens) {
  FakeWindows w;
  w.windows[9] = FakeWindow{kWindowLabel, "old"};
  w.next = 10;
  VirtualClock vc;
  vc.at_poll = [&](std::chrono::milliseconds e) {
    if (e == 800ms) w.windows[10].cookies = {{"sessionid", "abc", "127.0.0.1"}};
  };
  ASSERT_TRUE(capture_session(w, stand_in(), vc.clock()));
  EXPECT_EQ(w.log[0], "close 9");
  EXPECT_EQ(w.log[1].rfind("open ", 0), 0u);
  EXPECT_EQ(vc.sleeps[0], 300ms);
}

TEST(WebImportAuth, NobodySigningInTimesOutAndClosesTheWindow) {
  FakeWindows w;
  VirtualClock vc;
  auto answer = capture_session(w, stand_in(), vc.clock());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Instagram sign-in timed out. Please try again.");
  EXPECT_TRUE(w.windows.empty());
  EXPECT_GT(vc.elapsed, 300s);
  EXPECT_LE(vc.elapsed, 301s);
}

TEST(WebImportAuth, OpeningFailuresCarryTheirText) {
  struct Case {
    std::string origin;
    std::optional<std::string> open_error;
    std::string expected;
  } cases[] = {
      {"ftp://127.0.0.1", std::nullopt,
       "Invalid login URL: unsupported scheme \"ftp\" (expected http or https)"},
      {"instagram", std::nullopt, "Invalid login URL: relative URL without a base"},
      {"https://", std::nullopt, "Invalid login URL: empty host"},
      {"http://127.0.0.1:1", "no display", "Failed to open Instagram sign-in window: no display"},
  };
  for (const auto& c : cases) {
    FakeWindows w;
    w.open_error = c.open_error;
    VirtualClock vc;
    Settings s = stand_in();
    s.web_origin = c.origin;
    auto answer = capture_session(w, s, vc.clock());
    ASSERT_FALSE(answer) << c.origin;
    EXPECT_EQ(answer.error(), c.expected);
  }
}

TEST(WebImportAuth, TheCapturedCookiesAreNeverWrittenToTheLogs) {
  FakeWindows w;
  VirtualClock vc;
  vc.at_poll = [&](std::chrono::milliseconds e) {
    if (e == 500ms) w.windows[1].cookies = {{"sessionid", "secret-session-value", "127.0.0.1"}};
  };
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto answer = capture_session(w, stand_in(), vc.clock());
  std::string logs =
      testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer);
  EXPECT_EQ(logs.find("secret-session-value"), std::string::npos);
}

TEST(WebImportAuth, CommandsWithoutWindowsAnswerAtOnce) {
  fakes::FakeApp app;
  EXPECT_EQ(error_of(invoke("capture_instagram_cookies", json::object(), &app)),
            "Failed to open Instagram sign-in window: no window system");
  Reply cancelled = invoke("cancel_instagram_login", json::object(), &app);
  EXPECT_EQ(cancelled.kind, Reply::Kind::Json);
  EXPECT_TRUE(cancelled.value.is_null());
}

TEST(WebImportAuth, CancelClosesTheOpenWindowAndAnswersNull) {
  fakes::FakeApp app;
  auto windows = std::make_shared<FakeWindows>();
  windows->windows[3] = FakeWindow{kWindowLabel, "u"};
  app.manage(std::make_shared<SignInHost>(SignInHost{windows}));
  Reply r = invoke("cancel_instagram_login", json::object(), &app);
  EXPECT_TRUE(r.value.is_null()) << error_of(r);
  EXPECT_TRUE(windows->windows.empty());
}

}  // namespace
}  // namespace vantory::web_auth
