// The bridge without a web view: which pages get commands, the two
// commands' results, unknown commands, and replies on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "bridge.h"
#include "test_http_server.h"

namespace korvane::host {
namespace {

/** A window whose "main thread" is the test: tasks queue until run. */
class FakeWindow : public BridgeWindow {
 public:
  bool navigate(const std::string& uri, std::string& error) override {
    navigations.push_back(uri);
    if (failNavigation) {
      error = "navigation refused";
      return false;
    }
    return true;
  }
  void runOnMain(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
  }
  /** Runs main-thread tasks until `done` or the time is up. */
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_until(lock, end, [this] { return !tasks_.empty(); })) return done();
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }

  std::vector<std::string> navigations;
  bool failNavigation = false;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

struct Recorder {
  std::vector<BridgeOutcome> outcomes;
  std::vector<std::thread::id> threads;
  BridgeReply reply() {
    return [this](BridgeOutcome outcome) {
      outcomes.push_back(std::move(outcome));
      threads.push_back(std::this_thread::get_id());
    };
  }
};

AppConfig configFor(const std::string& origin) {
  AppConfig config;
  config.onlineOrigin = origin;
  return config;
}

constexpr const char* LAUNCHER = "korvane://app/index.html";

TEST(BridgeUri, OnlyTheBundleSchemeIsABundlePage) {
  EXPECT_TRUE(isBundleUri("korvane://app/index.html"));
  EXPECT_TRUE(isBundleUri("KORVANE://app/app.html?offline=1&desktop=1"));
  EXPECT_FALSE(isBundleUri("korvanex://app/index.html"));
  EXPECT_FALSE(isBundleUri("http://korvane/index.html"));
  EXPECT_FALSE(isBundleUri("http://127.0.0.1:8080/?desktop=1&clientVersion=2.6.0"));
  EXPECT_FALSE(isBundleUri("about:blank"));
  EXPECT_FALSE(isBundleUri("korvane"));
  EXPECT_FALSE(isBundleUri(""));
}

TEST(Bridge, DesktopStatusRunsOffTheMainThreadAndAnswersOnIt) {
  const AppConfig config = configFor("http://server.example");
  WorkerPool pool(2);
  std::atomic<bool> checkedOffMain{false};
  const auto mainThread = std::this_thread::get_id();
  std::string askedOrigin;
  Bridge bridge(config, pool, [&](const std::string& origin) {
    askedOrigin = origin;
    checkedOffMain = std::this_thread::get_id() != mainThread;
    DesktopStatus status;
    status.online = true;
    status.version = "2.6.0";
    status.message = READY_MESSAGE;
    return status;
  });
  FakeWindow window;
  Recorder recorder;
  bridge.handle("desktop_status", LAUNCHER, window, recorder.reply());
  ASSERT_TRUE(window.pumpUntil([&] { return !recorder.outcomes.empty(); }));
  EXPECT_TRUE(checkedOffMain);
  EXPECT_EQ(askedOrigin, "http://server.example");
  ASSERT_EQ(recorder.outcomes.size(), 1u);
  EXPECT_EQ(recorder.outcomes[0].kind, BridgeOutcome::Kind::Value);
  EXPECT_EQ(recorder.outcomes[0].text,
            R"({"online":true,"version":"2.6.0","identityBackend":null,"schemaVersion":null,"message":"Ostrelle service is ready."})");
  EXPECT_EQ(recorder.threads[0], mainThread);
}

TEST(Bridge, DesktopStatusAgainstARealServerAndSeveralInFlight) {
  testhttp::TestHttpServer server([](const testhttp::TestRequest&) {
    return testhttp::TestAnswer::json(200, R"({"ok":true,"version":"2.6.0","identityBackend":"sqlite","schemaVersion":4})");
  });
  const AppConfig config = configFor(server.origin());
  WorkerPool pool(4);
  Bridge bridge(config, pool);
  FakeWindow window;
  Recorder recorder;
  for (int i = 0; i < 3; ++i) bridge.handle("desktop_status", LAUNCHER, window, recorder.reply());
  ASSERT_TRUE(window.pumpUntil([&] { return recorder.outcomes.size() == 3; }));
  for (const auto& outcome : recorder.outcomes) {
    EXPECT_EQ(outcome.text,
              R"({"online":true,"version":"2.6.0","identityBackend":"sqlite","schemaVersion":4,"message":"Ostrelle service is ready."})");
  }
  EXPECT_EQ(server.requestCount(), 3);  // no caching: one request per call
}

TEST(Bridge, OpenOnlineNavigatesToTheOnlineClient) {
  const AppConfig config = configFor("https://play.example.org");
  WorkerPool pool(1);
  Bridge bridge(config, pool);
  FakeWindow window;
  Recorder recorder;
  bridge.handle("open_online", LAUNCHER, window, recorder.reply());
  ASSERT_EQ(recorder.outcomes.size(), 1u);  // synchronous
  EXPECT_EQ(recorder.outcomes[0].kind, BridgeOutcome::Kind::Empty);
  EXPECT_EQ(window.navigations, std::vector<std::string>{"https://play.example.org/?desktop=1&clientVersion=2.6.0"});
}

TEST(Bridge, OpenOnlineRejectsWithTheErrorsText) {
  WorkerPool pool(1);
  FakeWindow window;
  {
    const AppConfig config = configFor("https://play.example.org");
    Bridge bridge(config, pool);
    window.failNavigation = true;
    Recorder recorder;
    bridge.handle("open_online", LAUNCHER, window, recorder.reply());
    ASSERT_EQ(recorder.outcomes.size(), 1u);
    EXPECT_EQ(recorder.outcomes[0].kind, BridgeOutcome::Kind::Error);
    EXPECT_EQ(recorder.outcomes[0].text, "navigation refused");
  }
  {
    // An origin that cannot be parsed (configuration never lets one through).
    const AppConfig config = configFor("http://exa mple.org");
    Bridge bridge(config, pool);
    window.failNavigation = false;
    window.navigations.clear();
    Recorder recorder;
    bridge.handle("open_online", LAUNCHER, window, recorder.reply());
    ASSERT_EQ(recorder.outcomes.size(), 1u);
    EXPECT_EQ(recorder.outcomes[0].kind, BridgeOutcome::Kind::Error);
    EXPECT_NE(recorder.outcomes[0].text, "");
    EXPECT_TRUE(window.navigations.empty());
  }
}

TEST(Bridge, UnknownCommandIsReportedAndNothingElseHappens) {
  const AppConfig config = configFor("https://play.example.org");
  WorkerPool pool(1);
  int checks = 0;
  Bridge bridge(config, pool, [&](const std::string&) {
    ++checks;
    return DesktopStatus{};
  });
  FakeWindow window;
  for (const char* command : {"nope", "", "DESKTOP_STATUS", "open_online ", "desktop_status\n"}) {
    Recorder recorder;
    bridge.handle(command, LAUNCHER, window, recorder.reply());
    ASSERT_EQ(recorder.outcomes.size(), 1u) << command;
    EXPECT_EQ(recorder.outcomes[0].kind, BridgeOutcome::Kind::Error);
    EXPECT_EQ(recorder.outcomes[0].text, std::string("Unknown command: ") + command);
  }
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(window.navigations.empty());
}

TEST(Bridge, PagesOutsideTheBundleGetNoCommand) {
  const AppConfig config = configFor("https://play.example.org");
  WorkerPool pool(1);
  int checks = 0;
  Bridge bridge(config, pool, [&](const std::string&) {
    ++checks;
    return DesktopStatus{};
  });
  FakeWindow window;
  for (const char* sender : {"https://play.example.org/?desktop=1&clientVersion=2.6.0", "http://127.0.0.1:8080/",
                             "about:blank", "", "file:///index.html", "data:text/html,hi"}) {
    for (const char* command : {"desktop_status", "open_online", "nope"}) {
      Recorder recorder;
      bridge.handle(command, sender, window, recorder.reply());
      ASSERT_EQ(recorder.outcomes.size(), 1u) << sender << " " << command;
      EXPECT_EQ(recorder.outcomes[0].kind, BridgeOutcome::Kind::Error);
      EXPECT_EQ(recorder.outcomes[0].text, "The desktop bridge is not available to this page.");
    }
  }
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(window.navigations.empty());
}

}  // namespace
}  // namespace korvane::host
