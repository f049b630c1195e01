// Serves the client's document set (the client build output) as files:
// `/` is the online client (app.html); every other path names a file inside
// the client directory. Nothing outside it is ever served: `..` and `.`
// segments, dot-files and dot-folders (`.env`, `.git/`), encoded separators
// and symbolic links that lead out all answer 404. Answers carry the content type by extension, an ETag and
// `Cache-Control: no-cache` (the documents keep fixed names, so browsers
// revalidate and get 304 when nothing changed).
//
//   StaticFiles files("/srv/korvane/client/dist");
//   Response res = files.serve(req);   // GET or HEAD
#pragma once

#include <string>

#include "http/http.h"

namespace korvane::server {

class StaticFiles {
 public:
  explicit StaticFiles(const std::string& clientDir);
  /** False when the client directory does not exist (every file then answers 404). */
  bool available() const { return !root_.empty(); }
  Response serve(const Request& req) const;

 private:
  std::string root_;  // real path, no trailing slash
};

/** The Content-Type for a file name, by extension. */
std::string contentTypeFor(const std::string& fileName);

}  // namespace korvane::server
