/*
 * Works out the desktop host's folders and online origin from an injected environment lookup and
 * an optional settings file. buildAppConfig settles the three folders first, because the settings
 * file is looked up in the config folder, then picks the origin by letting each later source
 * overwrite the earlier one. Whichever origin wins, the default included, passes through
 * normaliseOrigin. Failures come back as one line of text, and a config is stored only when every
 * step has succeeded.
 */
#include "app_config.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

namespace korvane::host {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

/** One part of a parsed URL, or empty when the URL has none. */
std::string urlPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  // A part the URL lacks makes curl return an error code, so absent and empty look the same to
  // callers. The text is curl's allocation: copy it first, then release it with curl_free.
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as absent, so buildAppConfig keeps the default. An empty
  // file does open, and is later refused as not being JSON.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/** The text as the user wrote it, minus any user name and password. */
std::string redacted(const std::string& text) {
  const auto at = text.rfind('@');
  if (at == std::string::npos) return text;
  const auto scheme = text.find("://");
  const std::size_t from = scheme == std::string::npos || scheme > at ? 0 : scheme + 3;
  return text.substr(0, from) + "***" + text.substr(at);
}

}  // namespace

Environment processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    // Only an unset variable gives nullopt; one set to nothing gives an empty string, which
    // buildAppConfig tests for separately.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::string> normaliseOrigin(const std::string& text, std::string& error) {
  UrlHandle url(curl_url());
  if (!url) {
    error = "out of memory";
    return std::nullopt;
  }
  // With flags 0 curl guesses no scheme, so a bare "example.org" fails here.
  const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
  if (parsed != CURLUE_OK) {
    error = "\"" + redacted(text) + "\" is not a URL: " + curl_url_strerror(parsed);
    return std::nullopt;
  }
  const std::string scheme = urlPart(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    error = "\"" + redacted(text) + "\" is not an http or https origin";
    return std::nullopt;
  }
  // Either part alone is enough to refuse, and this message does not quote the text.
  if (!urlPart(url.get(), CURLUPART_USER).empty() || !urlPart(url.get(), CURLUPART_PASSWORD).empty()) {
    // A secret in the origin would travel in every readiness request.
    error = "the online origin must not carry a user name or password";
    return std::nullopt;
  }
  const std::string path = urlPart(url.get(), CURLUPART_PATH);
  // curl reports "/" for a URL written without a path, so both forms must pass.
  if ((!path.empty() && path != "/") || !urlPart(url.get(), CURLUPART_QUERY).empty() ||
      !urlPart(url.get(), CURLUPART_FRAGMENT).empty()) {
    error = "\"" + redacted(text) + "\" is not an origin (no path, query or fragment allowed)";
    return std::nullopt;
  }
  const std::string host = urlPart(url.get(), CURLUPART_HOST);
  if (host.empty()) {
    error = "\"" + redacted(text) + "\" names no host";
    return std::nullopt;
  }
  const std::string port = urlPart(url.get(), CURLUPART_PORT);
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

AppConfigResult buildAppConfig(const Environment& env) {
  AppConfigResult result;
  AppConfig config;

  // XDG base directories: an absolute $XDG_*_HOME, else the fallback under $HOME.
  const auto home = env("HOME");
  auto xdgFolder = [&](const char* variable, const char* fallback) -> std::optional<std::string> {
    const auto base = env(variable);
    // A relative or empty XDG value is skipped as if unset. With HOME=/home/p the config folder is
    // then /home/p/.config/korvane-control-centre.
    if (base && !base->empty() && base->front() == '/') return *base + "/" + APP_FOLDER;
    if (home && !home->empty()) return *home + "/" + fallback + "/" + APP_FOLDER;
    return std::nullopt;
  };
  const auto configDir = xdgFolder("XDG_CONFIG_HOME", ".config");
  const auto dataDir = xdgFolder("XDG_DATA_HOME", ".local/share");
  const auto cacheDir = xdgFolder("XDG_CACHE_HOME", ".cache");
  // HOME may be missing as long as all three XDG variables are absolute paths.
  if (!configDir || !dataDir || !cacheDir) {
    result.error = "HOME is not set (nor XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME): no folder for the window state and saves";
    return result;
  }
  config.configDir = *configDir;
  config.dataDir = *dataDir;
  config.cacheDir = *cacheDir;

  std::string origin = DEFAULT_ONLINE_ORIGIN;
  std::string source = "default";
  const std::string settingsPath = config.configDir + "/" + SETTINGS_FILE;
  if (const auto text = readFile(settingsPath)) {
    // The false turns exceptions off; bad JSON yields a discarded value instead.
    const auto settings = nlohmann::json::parse(*text, nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) {
      result.error = settingsPath + " is not a JSON object";
      return result;
    }
    if (settings.contains("onlineOrigin")) {
      if (!settings["onlineOrigin"].is_string()) {
        result.error = settingsPath + ": onlineOrigin must be a text";
        return result;
      }
      origin = settings["onlineOrigin"].get<std::string>();
      source = settingsPath;
    }
  }
  // Applied after the file, so it wins, yet a malformed settings file has already failed the build
  // by now.
  if (const auto fromEnv = env("KORVANE_ONLINE_ORIGIN"); fromEnv && !fromEnv->empty()) {
    origin = *fromEnv;
    source = "KORVANE_ONLINE_ORIGIN";
  }
  std::string error;
  const auto normalised = normaliseOrigin(origin, error);
  if (!normalised) {
    result.error = "online origin from " + source + ": " + error;
    return result;
  }
  config.onlineOrigin = *normalised;
  config.onlineOriginSource = source;
  result.config = std::move(config);
  return result;
}

}  // namespace korvane::host
