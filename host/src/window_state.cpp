#include "window_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace korvane::host {

namespace {

/** Larger than any screen; a bigger saved size is damage, not a preference. */
constexpr int MAX_EXTENT = 100000;

std::optional<int> intField(const nlohmann::json& entry, const char* name, int lo, int hi) {
  const auto it = entry.find(name);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<std::int64_t>();
  if (value < lo || value > hi) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<bool> boolField(const nlohmann::json& entry, const char* name) {
  const auto it = entry.find(name);
  if (it == entry.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<WindowGeometry> parseEntry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  WindowGeometry g;
  const auto width = intField(entry, "width", 1, MAX_EXTENT);
  const auto height = intField(entry, "height", 1, MAX_EXTENT);
  const auto x = intField(entry, "x", -MAX_EXTENT, MAX_EXTENT);
  const auto y = intField(entry, "y", -MAX_EXTENT, MAX_EXTENT);
  const auto prevX = intField(entry, "prev_x", -MAX_EXTENT, MAX_EXTENT);
  const auto prevY = intField(entry, "prev_y", -MAX_EXTENT, MAX_EXTENT);
  const auto maximized = boolField(entry, "maximized");
  const auto visible = boolField(entry, "visible");
  const auto decorated = boolField(entry, "decorated");
  const auto fullscreen = boolField(entry, "fullscreen");
  if (!width || !height || !x || !y || !prevX || !prevY || !maximized || !visible || !decorated || !fullscreen) {
    return std::nullopt;
  }
  g.width = *width;
  g.height = *height;
  g.x = *x;
  g.y = *y;
  g.prevX = *prevX;
  g.prevY = *prevY;
  g.maximized = *maximized;
  g.visible = *visible;
  g.decorated = *decorated;
  g.fullscreen = *fullscreen;
  return g;
}

}  // namespace

std::optional<WindowStates> parseWindowStates(std::string_view text) {
  const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  WindowStates states;
  for (const auto& [label, entry] : doc.items()) {
    if (auto g = parseEntry(entry)) states.emplace(label, *g);
  }
  return states;
}

std::string serialiseWindowStates(const WindowStates& states) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  for (const auto& [label, g] : states) {
    nlohmann::ordered_json entry;
    entry["width"] = g.width;
    entry["height"] = g.height;
    entry["x"] = g.x;
    entry["y"] = g.y;
    entry["prev_x"] = g.prevX;
    entry["prev_y"] = g.prevY;
    entry["maximized"] = g.maximized;
    entry["visible"] = g.visible;
    entry["decorated"] = g.decorated;
    entry["fullscreen"] = g.fullscreen;
    doc[label] = std::move(entry);
  }
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

LoadedWindowStates loadWindowStates(const std::string& path) {
  LoadedWindowStates loaded;
  std::ifstream in(path, std::ios::binary);
  if (!in) return loaded;  // no file yet: nothing to restore
  std::ostringstream text;
  text << in.rdbuf();
  if (auto states = parseWindowStates(text.str())) {
    loaded.states = std::move(*states);
  } else {
    loaded.problem = path + " is damaged; the window opens with its default size";
  }
  return loaded;
}

bool saveWindowStates(const std::string& path, const WindowStates& states, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target(path);
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      error = "cannot create " + target.parent_path().string() + ": " + ec.message();
      return false;
    }
  }
  const std::string text = serialiseWindowStates(states);
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write " + temp + ": " + std::strerror(errno);
    return false;
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot write " + temp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = "cannot write " + temp + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

WindowPlacement placementFor(const std::optional<WindowGeometry>& saved, const WindowConfig& window,
                             const std::vector<Rect>& monitors) {
  WindowPlacement place;
  place.width = window.width;
  place.height = window.height;
  const Rect* screen = monitors.empty() ? nullptr : &monitors.front();
  if (saved) {
    place.width = saved->width;
    place.height = saved->height;
    place.maximized = saved->maximized;
    place.fullscreen = saved->fullscreen;
    place.decorated = saved->decorated;
    // A maximized or full-screen window was last "normal" at prev_x/prev_y.
    const bool normal = !saved->maximized && !saved->fullscreen;
    const int x = normal ? saved->x : saved->prevX;
    const int y = normal ? saved->y : saved->prevY;
    // Keep the title bar reachable: a grip of 100 x 40 pixels at the top
    // left must lie on one monitor.
    constexpr int GRIP_W = 100;
    constexpr int GRIP_H = 40;
    for (const Rect& m : monitors) {
      if (x >= m.x && y >= m.y && x + GRIP_W <= m.x + m.width && y + GRIP_H <= m.y + m.height) {
        place.position = std::make_pair(x, y);
        screen = &m;
        break;
      }
    }
  }
  // Not larger than the work area of the monitor it opens on (a window
  // saved on a big screen, or the 1600 x 950 default on a small laptop,
  // would hang off its edges), and never below the minimum.
  if (screen != nullptr) {
    place.width = std::min(place.width, screen->width);
    place.height = std::min(place.height, screen->height);
  }
  place.width = std::max(place.width, window.minWidth);
  place.height = std::max(place.height, window.minHeight);
  return place;
}

}  // namespace korvane::host
