// openStore: picks the back end from the database URL, and the text helpers
// the back ends share (email normalisation, keeping passwords out of errors).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "store/backends.h"

namespace korvane::server {
namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string trim(const std::string& text) {
  auto begin = std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
  auto end = std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) { return std::isspace(c); }).base();
  return begin < end ? std::string(begin, end) : std::string();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The value after each `password=` in a keyword string or a URL's query,
// quoted ('...') or up to the next separator.
void addPasswordParameters(const std::string& text, std::vector<std::string>& secrets) {
  for (size_t at = text.find("password"); at != std::string::npos; at = text.find("password", at + 1)) {
    size_t i = at + std::strlen("password");
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    std::string value;
    if (i < text.size() && text[i] == '\'') {
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
      }
    } else {
      while (i < text.size() && text[i] != ' ' && text[i] != '&') value += text[i++];
    }
    secrets.push_back(value);
    secrets.push_back(percentDecode(value));
  }
}

// "postgresql" for "postgresql://...", else empty: the only part of an
// unsupported URL that is safe to echo.
std::string schemeOf(const std::string& url) {
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0 || colon > 20) return {};
  std::string scheme = url.substr(0, colon);
  bool plain = std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
  return plain ? scheme : std::string();
}

std::unique_ptr<Store> openSqliteInStateDir(const std::string& stateDir, std::string& error) {
  if (stateDir.empty()) {
    error = "no state directory for the SQLite database (set a state directory or a PostgreSQL database URL)";
    return nullptr;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir(stateDir);
  if (!dir.has_filename()) dir = dir.parent_path();  // "/var/lib/korvane/": the directory is korvane
  if (!fs::is_directory(dir, ec)) {
    // Parents are made as usual; the state directory itself holds password
    // hashes and session token hashes, so only the server's user may enter it.
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create the state directory " + stateDir + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  return openSqliteStore((dir / "korvane.sqlite3").string(), error);
}

}  // namespace

std::string normaliseEmail(const std::string& email) {
  std::string out = trim(email);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string redactSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

std::vector<std::string> databaseUrlSecrets(const std::string& databaseUrl) {
  std::vector<std::string> secrets;
  size_t authority = databaseUrl.find("://");
  if (authority != std::string::npos) {
    // user:password@host: the password runs from the first ':' of the user
    // part to the last '@' (an unescaped '@' or '/' in it must not leak either).
    size_t begin = authority + 3;
    size_t at = databaseUrl.rfind('@');
    if (at != std::string::npos && at > begin) {
      std::string userInfo = databaseUrl.substr(begin, at - begin);
      size_t colon = userInfo.find(':');
      if (colon != std::string::npos) {
        std::string password = userInfo.substr(colon + 1);
        secrets.push_back(password);
        secrets.push_back(percentDecode(password));
      }
    }
  }
  addPasswordParameters(databaseUrl, secrets);
  // Longest first, so a password that contains another secret is blanked whole.
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  secrets.erase(std::remove(secrets.begin(), secrets.end(), std::string()), secrets.end());
  return secrets;
}

std::unique_ptr<Store> openStore(const StoreConfig& config, std::string& error) {
  error.clear();
  std::string url = trim(config.databaseUrl);
  if (url.empty()) return openSqliteInStateDir(config.stateDir, error);
  if (startsWith(url, "postgresql://") || startsWith(url, "postgres://") || startsWith(url, "host=")) {
    return openPostgresStore(url, databaseUrlSecrets(url), error);
  }
  std::string scheme = schemeOf(url);
  error = "unsupported database URL" + (scheme.empty() ? std::string() : " (scheme " + scheme + ")") +
          ": use postgresql://, postgres:// or a libpq host=... string, or leave it empty for SQLite";
  return nullptr;
}

}  // namespace korvane::server
