// The application configuration: fixed settings, the XDG folders, and the
// online origin from the environment, desktop.json or the default.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app_config.h"
#include "helper_thread.h"

namespace korvane::host {
namespace {

namespace fs = std::filesystem;

Environment envOf(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "korvane-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempHome() { fs::remove_all(path_); }
  std::string str() const { return path_.string(); }
  void writeSettings(const std::string& text) const {
    const fs::path dir = path_ / ".config" / "korvane-control-centre";
    fs::create_directories(dir);
    std::ofstream(dir / "desktop.json") << text;
  }

 private:
  fs::path path_;
};

TEST(AppConfig, FixedSettingsOfPart11) {
  const TempHome home;
  const AppConfigResult built = buildAppConfig(envOf({{"HOME", home.str()}}));
  ASSERT_TRUE(built.ok()) << built.error;
  const AppConfig& c = *built.config;
  EXPECT_EQ(c.productName, "Korvane Control Centre");
  EXPECT_EQ(c.version, "2.6.0");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Korvane: Control Centre");
  EXPECT_EQ(c.window.width, 1600);
  EXPECT_EQ(c.window.height, 950);
  EXPECT_EQ(c.window.minWidth, 1100);
  EXPECT_EQ(c.window.minHeight, 700);
  EXPECT_EQ(c.window.firstDocument, "index.html");
  EXPECT_EQ(c.onlineOrigin, "http://127.0.0.1:8080");
  EXPECT_EQ(c.onlineClientUrl(), "http://127.0.0.1:8080/?desktop=1&clientVersion=2.6.0");
  EXPECT_EQ(c.configDir, home.str() + "/.config/korvane-control-centre");
  EXPECT_EQ(c.dataDir, home.str() + "/.local/share/korvane-control-centre");
  EXPECT_EQ(c.cacheDir, home.str() + "/.cache/korvane-control-centre");
  EXPECT_EQ(c.windowStatePath(), home.str() + "/.config/korvane-control-centre/.window-state.json");
}

TEST(AppConfig, XdgFoldersWhenAbsolute) {
  const AppConfigResult built = buildAppConfig(
      envOf({{"HOME", "/home/p"}, {"XDG_CONFIG_HOME", "/x/config"}, {"XDG_DATA_HOME", "relative/data"},
             {"XDG_CACHE_HOME", "/x/cache"}}));
  ASSERT_TRUE(built.ok()) << built.error;
  EXPECT_EQ(built.config->configDir, "/x/config/korvane-control-centre");
  EXPECT_EQ(built.config->dataDir, "/home/p/.local/share/korvane-control-centre");  // relative: ignored
  EXPECT_EQ(built.config->cacheDir, "/x/cache/korvane-control-centre");
}

TEST(AppConfig, NoHomeAndNoXdgFails) {
  const AppConfigResult built = buildAppConfig(envOf({}));
  EXPECT_FALSE(built.ok());
  EXPECT_NE(built.error.find("HOME"), std::string::npos);
}

struct OriginCase {
  const char* given;
  const char* expected;  // nullptr: refused
};

TEST(AppConfig, OnlineOriginFromTheEnvironmentTable) {
  const OriginCase cases[] = {
      {"https://play.example.org", "https://play.example.org"},
      {"https://play.example.org/", "https://play.example.org"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"HTTP://Example.ORG:8443", "http://Example.ORG:8443"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"ftp://example.org", nullptr},
      {"example.org", nullptr},
      {"https://example.org/game", nullptr},
      {"https://example.org/?x=1", nullptr},
      {"https://example.org/#top", nullptr},
      {"https://user:secret@example.org", nullptr},
      {"https://", nullptr},
      {"not a url", nullptr},
      {"javascript:alert(1)", nullptr},
  };
  const TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const AppConfigResult built = buildAppConfig(envOf({{"HOME", home.str()}, {"KORVANE_ONLINE_ORIGIN", c.given}}));
    if (c.expected == nullptr) {
      EXPECT_FALSE(built.ok());
      EXPECT_NE(built.error.find("KORVANE_ONLINE_ORIGIN"), std::string::npos) << built.error;
      EXPECT_EQ(built.error.find("secret"), std::string::npos) << "never repeat a password: " << built.error;
    } else {
      ASSERT_TRUE(built.ok()) << built.error;
      EXPECT_EQ(built.config->onlineOrigin, c.expected);
      EXPECT_EQ(built.config->onlineOriginSource, "KORVANE_ONLINE_ORIGIN");
    }
  }
}

TEST(AppConfig, OnlineOriginFromDesktopJsonUnlessTheEnvironmentSaysOtherwise) {
  const TempHome home;
  home.writeSettings(R"({"onlineOrigin": "https://my.server.example:8443/"})");
  AppConfigResult built = buildAppConfig(envOf({{"HOME", home.str()}}));
  ASSERT_TRUE(built.ok()) << built.error;
  EXPECT_EQ(built.config->onlineOrigin, "https://my.server.example:8443");
  EXPECT_NE(built.config->onlineOriginSource.find("desktop.json"), std::string::npos);
  built = buildAppConfig(envOf({{"HOME", home.str()}, {"KORVANE_ONLINE_ORIGIN", "http://127.0.0.1:1"}}));
  ASSERT_TRUE(built.ok()) << built.error;
  EXPECT_EQ(built.config->onlineOrigin, "http://127.0.0.1:1");
  // An empty variable is as good as unset.
  built = buildAppConfig(envOf({{"HOME", home.str()}, {"KORVANE_ONLINE_ORIGIN", ""}}));
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.config->onlineOrigin, "https://my.server.example:8443");
}

TEST(AppConfig, DesktopJsonWithoutOriginKeepsTheDefault) {
  const TempHome home;
  home.writeSettings(R"({"somethingElse": 1})");
  const AppConfigResult built = buildAppConfig(envOf({{"HOME", home.str()}}));
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.config->onlineOrigin, DEFAULT_ONLINE_ORIGIN);
}

TEST(AppConfig, DamagedDesktopJsonFailsNamingTheFile) {
  for (const char* text : {"{", "[]", R"({"onlineOrigin": 8080})", R"({"onlineOrigin": "gopher://x"})"}) {
    SCOPED_TRACE(text);
    const TempHome home;
    home.writeSettings(text);
    const AppConfigResult built = buildAppConfig(envOf({{"HOME", home.str()}}));
    EXPECT_FALSE(built.ok());
    EXPECT_NE(built.error.find("desktop.json"), std::string::npos) << built.error;
  }
}

TEST(HelperThread, RunsTheWorkOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool ran = false;
  std::thread::id worker;
  ASSERT_TRUE(runOnThreadWithStack(HELPER_STACK_BYTES, [&] {
    ran = true;
    worker = std::this_thread::get_id();
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  }));
  EXPECT_TRUE(ran);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_GE(stack, HELPER_STACK_BYTES);
}

TEST(HelperThread, ImpossibleStackIsRefusedAndTheWorkNotRun) {
  bool ran = false;
  EXPECT_FALSE(runOnThreadWithStack(std::size_t{1} << 60, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace korvane::host
