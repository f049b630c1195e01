// The document bundle: every file of the client's build output (client/dist),
// brotli-compressed at build time by host/tools/make_bundle.cpp and compiled
// into the program, looked up by its absolute path ("/index.html",
// "/data/data.js", "/korvane-engine.wasm", ...). Nothing is ever read from
// the file system: a path that is not a key answers 404.
//
//   DocumentBundle bundle = DocumentBundle::compiledIn();
//   BundleResponse r = bundle.serve("/launcher.js");
//   // r.status 200, r.contentType "text/javascript", r.body the plain bytes
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::host {

/** One generated entry: the key and the brotli-compressed bytes. */
struct BundleEntry {
  const char* key;
  const unsigned char* data;
  std::size_t compressedSize;
  /** Size after decompression (checked when serving). */
  std::size_t size;
};

/** The generated table (bundle_table.cpp in the build tree), sorted by key. */
std::span<const BundleEntry> compiledInBundleEntries();

struct BundleResponse {
  int status = 404;
  std::string contentType = "text/plain";
  std::string body;
};

class DocumentBundle {
 public:
  explicit DocumentBundle(std::span<const BundleEntry> entries);
  static DocumentBundle compiledIn() { return DocumentBundle(compiledInBundleEntries()); }

  /** Every key, sorted. */
  std::vector<std::string> keys() const;
  std::size_t size() const { return index_.size(); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  /**
   * The key a request path names, or nullopt: the path is percent-decoded,
   * "/" means "/index.html", and a path with an empty, "." or ".." segment,
   * a backslash or a NUL names nothing.
   */
  static std::optional<std::string> keyForPath(std::string_view requestPath);

  /** The decompressed document, or nullopt when there is no such key (or its bytes are damaged). */
  std::optional<std::string> read(std::string_view key) const;

  /** 200 with the document and its content type, or 404. */
  BundleResponse serve(std::string_view requestPath) const;

 private:
  const BundleEntry* find(std::string_view key) const;
  std::vector<const BundleEntry*> index_;
};

/** The content type for a key's extension (html, css, js, json, md, wasm, svg, png, ...). */
std::string contentTypeFor(std::string_view key);

/** Brotli-decompresses `compressed` to exactly `size` bytes; nullopt on any error. */
std::optional<std::string> brotliDecompress(const unsigned char* compressed, std::size_t compressedSize,
                                            std::size_t size);

}  // namespace korvane::host
