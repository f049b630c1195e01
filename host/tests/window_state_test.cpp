// .window-state.json: the six kinds of state written and read back, atomic
// replacement, damaged files and entries ignored, and where a restored
// window is placed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "window_state.h"

namespace korvane::host {
namespace {

namespace fs = std::filesystem;

// A new folder for one test, removed with everything in it when the object goes out of scope, also
// when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X in place with a unique suffix, so the pattern has to be a
    // writable string.
    std::string pattern = (fs::temp_directory_path() / "korvane-window-state-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // code under test sees the whole text.
  std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// All six numbers differ and one is negative, so two swapped fields or a lost sign would show up
// in a comparison.
WindowGeometry sample() {
  WindowGeometry g;
  g.width = 1300;
  g.height = 820;
  g.x = 40;
  g.y = -12;
  g.prevX = 41;
  g.prevY = 13;
  g.maximized = true;
  g.visible = true;
  g.decorated = false;
  g.fullscreen = true;
  return g;
}

TEST(WindowState, WritesEveryFieldUnderItsLabel) {
  // The text is compared byte for byte: field order, two-space indentation and the final newline
  // all count.
  const std::string text = serialiseWindowStates({{"main", sample()}});
  EXPECT_EQ(text,
            "{\n  \"main\": {\n    \"width\": 1300,\n    \"height\": 820,\n    \"x\": 40,\n    \"y\": -12,\n"
            "    \"prev_x\": 41,\n    \"prev_y\": 13,\n    \"maximized\": true,\n    \"visible\": true,\n"
            "    \"decorated\": false,\n    \"fullscreen\": true\n  }\n}\n");
}

TEST(WindowState, SavedAndLoadedBackAlike) {
  TempDir dir;
  // Neither folder above the file exists yet, so saving has to create both.
  const std::string path = (dir.path() / "nested" / "korvane-control-centre" / ".window-state.json").string();
  WindowStates states{{"main", sample()}, {"other", WindowGeometry{1100, 700, 0, 0, 0, 0, false, false, true, false}}};
  std::string error;
  ASSERT_TRUE(saveWindowStates(path, states, error)) << error;
  const LoadedWindowStates loaded = loadWindowStates(path);
  EXPECT_EQ(loaded.problem, "");
  EXPECT_EQ(loaded.states, states);
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
    ++files;
    EXPECT_EQ(entry.path().filename(), ".window-state.json");
  }
  EXPECT_EQ(files, 1);
}

TEST(WindowState, SaveReplacesTheOldFileWhole) {
  TempDir dir;
  const fs::path path = dir.path() / ".window-state.json";
  // Longer than the new text and not JSON: a tail left over from the old file would break the
  // comparison, and saving must not depend on reading the old content.
  writeFile(path, std::string(10000, 'x'));
  std::string error;
  ASSERT_TRUE(saveWindowStates(path.string(), {{"main", sample()}}, error)) << error;
  EXPECT_EQ(readFile(path), serialiseWindowStates({{"main", sample()}}));
}

TEST(WindowState, SaveFailsWithAReasonWhenTheFolderCannotBeMade) {
  TempDir dir;
  // A regular file stands where the folder would have to be, so creating the folder fails whatever
  // rights the user running the test has.
  writeFile(dir.path() / "file", "not a folder");
  std::string error;
  EXPECT_FALSE(saveWindowStates((dir.path() / "file" / ".window-state.json").string(), {{"main", sample()}}, error));
  EXPECT_NE(error, "");
}

// A missing file gives no states and no problem, unlike an empty file, which the next test expects
// to be reported.
TEST(WindowState, MissingFileIsNoProblem) {
  TempDir dir;
  const LoadedWindowStates loaded = loadWindowStates((dir.path() / ".window-state.json").string());
  EXPECT_TRUE(loaded.states.empty());
  EXPECT_EQ(loaded.problem, "");
}

TEST(WindowState, DamagedFileIsIgnoredNeverFatal) {
  // Besides broken text the list holds valid JSON whose top level is not an object, such as [] and
  // 42; that counts as damage to the whole file.
  const char* damaged[] = {
      "", "not json", "[]", "null", "42", "{\"main\":", "{\"main\": {\"width\": 1300", "\xff\xfe{}",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    TempDir dir;
    const fs::path path = dir.path() / ".window-state.json";
    writeFile(path, text);
    const LoadedWindowStates loaded = loadWindowStates(path.string());
    EXPECT_TRUE(loaded.states.empty());
    EXPECT_NE(loaded.problem, "");
  }
}

TEST(WindowState, DamagedEntriesAreLeftOutAndTheRestKept) {
  const std::string good = serialiseWindowStates({{"main", sample()}});
  // Each text is a valid JSON object, so parsing succeeds and only the entry is dropped. The
  // faults are, in order: not an object, missing fields, a number as a string, zero width, 1e9, a
  // fraction, a string for a boolean, and a width beyond 32 bits.
  const char* entries[] = {
      R"({"main": 5})",
      R"({"main": {"width": 1300}})",
      R"({"main": {"width": "1300", "height": 820, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 0, "height": 820, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 1e9, "height": 820, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 1300.5, "height": 820, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 1300, "height": 820, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": "no", "visible": true, "decorated": true, "fullscreen": false}})",
      R"({"main": {"width": 99999999999, "height": 820, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
  };
  for (const char* text : entries) {
    SCOPED_TRACE(text);
    const auto states = parseWindowStates(text);
    ASSERT_TRUE(states.has_value());
    EXPECT_EQ(states->count("main"), 0u);
  }
  // A damaged entry beside a good one: the good one stays.
  std::string mixed = good;
  // Position 1 is just behind the opening brace, so the text becomes {"broken": [1, 2], followed
  // by the good entry, and stays valid JSON.
  mixed.insert(1, "\"broken\": [1, 2],");
  const auto states = parseWindowStates(mixed);
  ASSERT_TRUE(states.has_value());
  EXPECT_EQ(states->size(), 1u);
  EXPECT_EQ(states->at("main"), sample());
}

struct PlacementCase {
  const char* name;
  std::optional<WindowGeometry> saved;
  WindowPlacement expected;
};

TEST(WindowPlacement, RestoredGeometryTable) {
  const WindowConfig config;  // 1600 x 950, at least 1100 x 700
  // Two monitors side by side: the second covers x from 1920 up to, but not including, 3200.
  const std::vector<Rect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  // The parameters end in full, deco while WindowGeometry ends in decorated, fullscreen, so the
  // last two are swapped on the way in. visible is fixed to true.
  auto saved = [](int w, int h, int x, int y, int px, int py, bool max, bool full, bool deco) {
    return WindowGeometry{w, h, x, y, px, py, max, true, deco, full};
  };
  // A place is kept only if the window can be reached there: x 4000 lies beyond both monitors, and
  // at y -200 the lower 600 rows would show but the top edge would not, so both lose the position
  // and keep their size. Maximized and fullscreen windows take the previous position, 300, 200 and
  // not 0, 0. Sizes are raised to the minimum, 800 x 500 to 1100 x 700, and cut to the window's
  // monitor, 2400 x 1400 to 1280 x 1024.
  const PlacementCase cases[] = {
      {"NoStateConfiguredSize", std::nullopt, {1600, 950, std::nullopt, false, false, true}},
      {"SizeAndPlace", saved(1300, 800, 100, 50, 100, 50, false, false, true), {1300, 800, {{100, 50}}, false, false, true}},
      {"SecondMonitor", saved(1200, 800, 2000, 100, 2000, 100, false, false, true), {1200, 800, {{2000, 100}}, false, false, true}},
      {"BelowTheMinimum", saved(800, 500, 10, 10, 10, 10, false, false, true), {1100, 700, {{10, 10}}, false, false, true}},
      {"MonitorGone", saved(1300, 800, 4000, 100, 4000, 100, false, false, true), {1300, 800, std::nullopt, false, false, true}},
      {"TitleBarOffScreen", saved(1300, 800, 100, -200, 100, -200, false, false, true), {1300, 800, std::nullopt, false, false, true}},
      {"MaximizedUsesPrevious", saved(1300, 800, 0, 0, 300, 200, true, false, true), {1300, 800, {{300, 200}}, true, false, true}},
      {"FullscreenUndecorated", saved(1400, 900, 0, 0, 60, 70, false, true, false), {1400, 900, {{60, 70}}, false, true, false}},
      {"LargerThanItsMonitor", saved(2400, 1400, 1920, 0, 1920, 0, false, false, true), {1280, 1024, {{1920, 0}}, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPlacement place = placementFor(c.saved, config, monitors);
    EXPECT_EQ(place.width, c.expected.width);
    EXPECT_EQ(place.height, c.expected.height);
    EXPECT_EQ(place.position, c.expected.position);
    EXPECT_EQ(place.maximized, c.expected.maximized);
    EXPECT_EQ(place.fullscreen, c.expected.fullscreen);
    EXPECT_EQ(place.decorated, c.expected.decorated);
  }
}

TEST(WindowPlacement, DefaultSizeFitsASmallPrimaryMonitorButNotBelowTheMinimum) {
  const WindowConfig config;
  // The first monitor in the list sets the limit, so 1600 x 950 shrinks to 1366 x 740 although the
  // second one would have room.
  WindowPlacement place = placementFor(std::nullopt, config, {{0, 0, 1366, 740}, {1366, 0, 1920, 1080}});
  EXPECT_EQ(place.width, 1366);
  EXPECT_EQ(place.height, 740);
  place = placementFor(std::nullopt, config, {{0, 0, 1600, 950}});
  EXPECT_EQ(place.width, 1600);
  EXPECT_EQ(place.height, 950);
  // Here the minimum wins over the monitor: the window becomes 1100 x 700 and is larger than the
  // 1024 x 600 screen.
  place = placementFor(std::nullopt, config, {{0, 0, 1024, 600}});
  EXPECT_EQ(place.width, 1100);
  EXPECT_EQ(place.height, 700);
  // With no monitors known there is nothing to fit to, so the configured size stands.
  place = placementFor(std::nullopt, config, {});
  EXPECT_EQ(place.width, 1600);
  EXPECT_EQ(place.height, 950);
  EXPECT_EQ(place.position, std::nullopt);
}

}  // namespace
}  // namespace korvane::host
