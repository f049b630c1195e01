// The document bundle compiled into the program: every file of client/dist
// is in it with its exact bytes (and nothing else), the documents the
// window asks for are there, content types follow the extension, and a
// path that is not a key (including every way of climbing out) is a 404.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "bundle.h"

namespace korvane::host {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/** Every document of client/dist, by key. */
std::set<std::string> distKeys() {
  std::set<std::string> keys;
  const fs::path root(KORVANE_CLIENT_DIST);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), root);
    bool hidden = false;
    for (const auto& part : relative) hidden = hidden || part.string().rfind('.', 0) == 0;
    if (!hidden) keys.insert("/" + relative.generic_string());
  }
  return keys;
}

const DocumentBundle& bundle() {
  static const DocumentBundle instance = DocumentBundle::compiledIn();
  return instance;
}

TEST(Bundle, HoldsEveryFileOfTheClientBuildWithItsExactBytes) {
  ASSERT_TRUE(fs::is_directory(KORVANE_CLIENT_DIST)) << "build the client first (npm run build)";
  const std::set<std::string> expected = distKeys();
  const std::vector<std::string> keys = bundle().keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected)
      << "the bundle is older than client/dist: build korvane-desktop again";
  for (const auto& key : expected) {
    SCOPED_TRACE(key);
    const auto bytes = bundle().read(key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(*bytes == readFile(fs::path(KORVANE_CLIENT_DIST) / key.substr(1)));
  }
}

// The documented bundle keys that the window requests in our design (app.html loads
// data/data.js, korvane-engine.js and game.js; game.js fetches the .wasm),
// and the other standalone data documents that are served if asked for.
// The listed runtime documents (/engine-runtime.js, /session-runtime.js,
// /multiplayer-runtime.js, /dedicated-runtime.js, /workstation-runtime.js,
// /auth-runtime.js) and /ONLINE_MAP_NOTICE.md are not documents of our
// client build: game.js publishes the QK_ globals. Whatever client/dist
// holds is bundled (the test above).
TEST(Bundle, HoldsTheDocumentsTheWindowRequests) {
  const char* keys[] = {
      "/index.html", "/launcher.js", "/launcher.css", "/app.html", "/style.css", "/game.js", "/data/data.js",
      "/korvane-engine.js", "/korvane-engine.wasm",
      "/data/procedural_world.json", "/data/incidents.json", "/data/police_incidents.json",
      "/data/fire_incidents.json", "/data/service_resources_v16.json", "/data/multiplayer_defaults_v19.json",
      "/data/multiplayer_defaults_v20.json", "/data/session_defaults_v18.json", "/data/stations.json",
      "/data/standby_points.json", "/data/fire_units.json", "/data/police_units.json", "/data/roads.json",
      "/data/cover_zones.json", "/data/custody.json", "/data/update_log.json", "/data/control_room_staff.json",
      "/data/roster.json", "/data/creator_defaults.json", "/data/neighbours.json", "/data/regions.json",
      "/data/hospitals.json",
  };
  for (const char* key : keys) EXPECT_TRUE(bundle().contains(key)) << key;
  // And every stylesheet and script that the two pages name.
  for (const char* page : {"/index.html", "/app.html"}) {
    const std::string html = *bundle().read(page);
    for (const std::string attribute : {"src=\"", "href=\""}) {
      for (auto at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
        const auto start = at + attribute.size();
        const std::string target = html.substr(start, html.find('"', start) - start);
        if (target.find("://") != std::string::npos || target.empty() || target[0] == '#') continue;
        EXPECT_TRUE(bundle().contains("/" + target)) << page << " names " << target;
      }
    }
  }
}

struct TypeCase {
  const char* key;
  const char* type;
};

TEST(Bundle, ContentTypeFromTheExtension) {
  const TypeCase cases[] = {
      {"/index.html", "text/html"},        {"/launcher.css", "text/css"},     {"/game.js", "text/javascript"},
      {"/data/roads.json", "application/json"}, {"/ONLINE_MAP_NOTICE.md", "text/markdown"},
      {"/korvane-engine.wasm", "application/wasm"}, {"/favicon.svg", "image/svg+xml"},
      {"/icon.PNG", "image/png"},          {"/fonts/a.woff2", "font/woff2"},  {"/README", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(contentTypeFor(c.key), c.type) << c.key;
}

TEST(Bundle, ServesDocumentsWithTheirType) {
  const BundleResponse html = bundle().serve("/index.html");
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.contentType, "text/html");
  EXPECT_NE(html.body.find("<title>Korvane: Control Centre</title>"), std::string::npos);
  EXPECT_EQ(bundle().serve("/").body, html.body);
  EXPECT_EQ(bundle().serve("/index.html?offline=1").status, 200);
  EXPECT_EQ(bundle().serve("/index%2Ehtml").status, 200);
  const BundleResponse wasm = bundle().serve("/korvane-engine.wasm");
  EXPECT_EQ(wasm.status, 200);
  EXPECT_EQ(wasm.contentType, "application/wasm");
  EXPECT_EQ(wasm.body.substr(0, 4), std::string("\0asm", 4));
  EXPECT_EQ(bundle().serve("/data/data.js").contentType, "text/javascript");
}

TEST(Bundle, UnknownPathsAndEveryWayOutAre404) {
  const char* paths[] = {
      "/nope.html", "/data", "/data/", "/DATA/data.js", "/index.htm", "", "index.html",
      "/../etc/passwd", "/../../../../etc/passwd", "/data/../index.html", "/./index.html",
      "/%2e%2e/etc/passwd", "/%2E%2E/%2E%2E/etc/passwd", "/data/%2e%2e/index.html", "/..%2fetc%2fpasswd",
      "//etc/passwd", "//index.html", "/index.html%00.js", "/index.html%00", "\\index.html", "/data\\..\\index.html",
      "/%5c..%5cindex.html", "/%", "/%zz", "/etc/passwd", "/proc/self/environ", "/data/data.js/",
  };
  for (const char* path : paths) {
    const BundleResponse response = bundle().serve(path);
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.body, "Not found") << path;
  }
}

TEST(Bundle, KeyForPathNormalisesOnlyWhatIsSafe) {
  EXPECT_EQ(DocumentBundle::keyForPath("/"), "/index.html");
  EXPECT_EQ(DocumentBundle::keyForPath("/data/data.js"), "/data/data.js");
  EXPECT_EQ(DocumentBundle::keyForPath("/a%20b.json"), "/a b.json");
  EXPECT_EQ(DocumentBundle::keyForPath("/data/../x"), std::nullopt);
  EXPECT_EQ(DocumentBundle::keyForPath("/%2e%2e/x"), std::nullopt);
  EXPECT_EQ(DocumentBundle::keyForPath("/a//b"), std::nullopt);
}

TEST(Bundle, DamagedEntryIsNotServed) {
  static const unsigned char garbage[] = {0x12, 0x34, 0x56, 0x78, 0x9a};
  // A valid brotli stream of "hi" is 6 bytes; "/short.txt" claims another size.
  static const unsigned char hi[] = {0x8f, 0x00, 0x80, 0x68, 0x69, 0x03};
  const BundleEntry entries[] = {
      {"/bad.js", garbage, sizeof garbage, 10},
      {"/hi.txt", hi, sizeof hi, 2},
      {"/short.txt", hi, sizeof hi, 5},
  };
  const DocumentBundle small(entries);
  EXPECT_EQ(small.serve("/bad.js").status, 404);
  EXPECT_EQ(small.serve("/short.txt").status, 404);
  const BundleResponse ok = small.serve("/hi.txt");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "hi");
  EXPECT_EQ(ok.contentType, "text/plain");
}

}  // namespace
}  // namespace korvane::host
