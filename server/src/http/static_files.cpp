/*
 * Turns a request path into a file below one root directory and answers with its bytes, or with
 * the same 404 for each kind of refusal. serve() first checks the path as text, then resolves it
 * on disk and checks where it really leads, since a symbolic link shows only in the second step.
 * The root is resolved once, at construction.
 */
#include "http/static_files.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace korvane::server {

namespace {

// Resolves symbolic links and "." or ".." parts. It fails for a path that does not exist, and the
// empty result stands for that failure in both callers.
std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return "";
  return buffer;
}

bool containsEncodedSeparator(std::string_view raw) {
  for (size_t i = 0; i + 2 < raw.size(); ++i) {
    if (raw[i] != '%') continue;
    char a = raw[i + 1];
    // Setting bit 0x20 lowers a letter and leaves the digit '0' as it is, so "%2F" and "%2f"
    // compare alike.
    char b = static_cast<char>(raw[i + 2] | 0x20);
    if ((a == '2' && b == 'f') || (a == '5' && b == 'c') || (a == '0' && b == '0')) return true;
  }
  return false;
}

Response notFound() { return errorResponse(404, "Not found."); }

}  // namespace

std::string contentTypeFor(const std::string& fileName) {
  static const std::pair<const char*, const char*> TYPES[] = {
      {".html", "text/html; charset=utf-8"},       {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},  {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"}, {".wasm", "application/wasm"},
      {".map", "application/json; charset=utf-8"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},                       {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},                    {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},                    {".pbf", "application/x-protobuf"},
  };
  size_t dot = fileName.rfind('.');
  size_t slash = fileName.rfind('/');
  // A dot counts only after the last slash: "v1.2/readme" has no extension and gets the default
  // type.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = fileName.substr(dot);
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [e, type] : TYPES) {
      if (ext == e) return type;
    }
  }
  return "application/octet-stream";
}

StaticFiles::StaticFiles(const std::string& clientDir) : root_(realPath(clientDir)) {}

Response StaticFiles::serve(const Request& req) const {
  if (root_.empty()) return notFound();
  std::string_view raw = req.path == "/" ? std::string_view("/app.html") : std::string_view(req.path);
  // This has to look at the raw text: once decoded, "%2f" is an ordinary slash and can no longer
  // be told apart.
  if (containsEncodedSeparator(raw)) return notFound();
  auto decoded = percentDecode(raw);
  if (!decoded || decoded->find('\\') != std::string::npos) return notFound();

  // Every segment must be a plain name: not empty, and not starting with
  // '.' (".", "..", and dot-files such as .git or .env left in the folder).
  std::string_view rest = *decoded;
  // Relies on the path starting with '/', which Router::handle() ensures before it calls the
  // fallback.
  rest.remove_prefix(1);
  while (true) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment.front() == '.') return notFound();
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  std::string file = realPath(root_ + *decoded);
  // The slash is part of the comparison, so with root "/srv/dist" a link leading to
  // "/srv/dist-old/a.js" is refused.
  if (file.empty() || file.compare(0, root_.size() + 1, root_ + "/") != 0) return notFound();
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return notFound();

  std::string etag = "\"" + std::to_string(info.st_size) + "-" + std::to_string(info.st_mtim.tv_sec) + "." +
                     std::to_string(info.st_mtim.tv_nsec) + "\"";
  Response res;
  res.headers = {{"Content-Type", contentTypeFor(file)},
                 {"Cache-Control", "no-cache"},
                 {"ETag", etag},
                 {"X-Content-Type-Options", "nosniff"}};
  // A substring search also finds the tag in a list of several or behind a weak "W/" prefix.
  if (const std::string* match = req.header("if-none-match"); match && match->find(etag) != std::string::npos) {
    res.status = 304;
    return res;
  }
  if (req.method == "HEAD") {
    // The size comes from stat, so a HEAD request never opens the file.
    res.headContentLength = static_cast<uint64_t>(info.st_size);
    return res;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return notFound();
  res.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return res;
}

}  // namespace korvane::server
