/*
 * Answers request paths from a table of compressed entries held in memory. A request passes from
 * serve to keyForPath, which turns the raw path into a key, then to read, which finds the entry by
 * binary search and decompresses it on every call. The sorted index is built once in the
 * constructor and only read afterwards. Failures travel as nullopt, and serve turns them into a
 * 404.
 */
#include "bundle.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace korvane::host {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rejects the whole text on a malformed escape instead of passing it through, so "%4" and "%zz"
// give nullopt while "%41" gives "A". A plus sign stays a plus sign.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: in "%41" i + 2 is 2, below the size of 3, but in "%4"
    // it equals the size.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> brotliDecompress(const unsigned char* compressed, std::size_t compressedSize,
                                            std::size_t size) {
  std::string out(size, '\0');
  std::size_t decodedSize = size;
  // BrotliDecoderDecompress fails when the stream is longer than the buffer.
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      compressedSize, compressed, &decodedSize, reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that ends early still decodes successfully, so the length is compared as well;
  // otherwise the result would carry trailing NUL bytes.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decodedSize != size) return std::nullopt;
  return out;
}

std::string contentTypeFor(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> TYPES{{
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".json", "application/json"},
      {".md", "text/markdown"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".pbf", "application/x-protobuf"},
      {".map", "application/json"},
      {".webp", "image/webp"},
  }};
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension, although
  // it contains a dot.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view ext = key.substr(dot);
  for (const auto& [suffix, type] : TYPES) {
    // Equal sizes keep std::equal inside ext and stop ".js" from matching ".json". Only the key's
    // letters are lowered, so the suffixes in TYPES must be lower case.
    if (suffix.size() == ext.size() &&
        std::equal(suffix.begin(), suffix.end(), ext.begin(),
                   [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); })) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

// The index holds pointers into entries, so that array must outlive the bundle and its copies.
// Sorting here means find does not depend on the table's own order; with duplicate keys the stable
// sort keeps the earlier entry first, and that is the one find returns.
DocumentBundle::DocumentBundle(std::span<const BundleEntry> entries) {
  index_.reserve(entries.size());
  for (const auto& entry : entries) index_.push_back(&entry);
  std::stable_sort(index_.begin(), index_.end(),
                   [](const BundleEntry* a, const BundleEntry* b) { return std::string_view(a->key) < b->key; });
}

std::vector<std::string> DocumentBundle::keys() const {
  std::vector<std::string> out;
  out.reserve(index_.size());
  for (const auto* entry : index_) out.emplace_back(entry->key);
  return out;
}

const BundleEntry* DocumentBundle::find(std::string_view key) const {
  const auto it = std::lower_bound(index_.begin(), index_.end(), key,
                                   [](const BundleEntry* e, std::string_view k) { return std::string_view(e->key) < k; });
  // lower_bound gives the first key not less than the one sought, which may be a different key or
  // the end.
  if (it == index_.end() || std::string_view((*it)->key) != key) return nullptr;
  return *it;
}

std::optional<std::string> DocumentBundle::keyForPath(std::string_view requestPath) {
  // Only the path: a query or fragment that reached here is not part of the key.
  const auto cut = requestPath.find_first_of("?#");
  // Cutting comes before decoding, so an escaped "%3F" remains a question mark within the name.
  if (cut != std::string_view::npos) requestPath = requestPath.substr(0, cut);
  auto decoded = percentDecode(requestPath);
  if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
  if (*decoded == "/") return std::string("/index.html");
  if (decoded->find('\\') != std::string::npos || decoded->find('\0') != std::string::npos) return std::nullopt;
  // Every segment between slashes must be a plain name.
  std::size_t start = 1;
  // The check runs on decoded text, so "%2e%2e" is caught as "..". The bound includes size() to
  // catch a trailing slash: for "/a/" the second round starts at 3, the size, finds an empty
  // segment and rejects the path. For "/a" start becomes 3, past the size of 2, and the loop ends.
  while (start <= decoded->size()) {
    const auto end = std::min(decoded->find('/', start), decoded->size());
    const std::string_view segment(decoded->data() + start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return decoded;
}

std::optional<std::string> DocumentBundle::read(std::string_view key) const {
  const BundleEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return brotliDecompress(entry->data, entry->compressedSize, entry->size);
}

BundleResponse DocumentBundle::serve(std::string_view requestPath) const {
  BundleResponse response;
  const auto key = keyForPath(requestPath);
  std::optional<std::string> body;
  if (key) body = read(*key);
  // A bad path, an unknown key and an entry that fails to decompress all get the same answer.
  if (!body) {
    response.status = 404;
    response.contentType = "text/plain";
    response.body = "Not found";
    return response;
  }
  response.status = 200;
  response.contentType = contentTypeFor(*key);
  response.body = std::move(*body);
  return response;
}

}  // namespace korvane::host
