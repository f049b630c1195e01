// `.window-state.json`: the window's geometry and states between runs, one
// object per window label with width, height, x, y, prev_x, prev_y,
// maximized, visible, decorated and fullscreen. Read at start,
// written when the window closes (temp file + rename, so a crash leaves the
// old file or the new one, never half of one). A missing or damaged file
// (or entry) is ignored: the window opens with its configured size.
//
//   WindowStates states = loadWindowStates(config.windowStatePath());
//   WindowPlacement place = placementFor(states["main"], config.window, monitors);
//   ...
//   states["main"] = geometryOnClose;
//   saveWindowStates(config.windowStatePath(), states, error);
//
// Sizes are the inner (content) size in logical pixels; positions are the
// window's position on the desktop. width/height and prev_x/prev_y are the
// window's last "normal" geometry, so a window closed maximized comes back
// maximized and, when un-maximized, at its old size and place.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_config.h"

namespace korvane::host {

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  int prevX = 0;
  int prevY = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowGeometry&) const = default;
};

/** Window label to geometry. */
using WindowStates = std::map<std::string, WindowGeometry>;

/** Parses the document; entries that are damaged are left out. nullopt when the document itself is damaged. */
std::optional<WindowStates> parseWindowStates(std::string_view text);
std::string serialiseWindowStates(const WindowStates& states);

struct LoadedWindowStates {
  WindowStates states;
  /** Empty, or why the file was ignored ("missing" is not a problem and gives ""). */
  std::string problem;
};
LoadedWindowStates loadWindowStates(const std::string& path);

/** Creates the folder if needed and replaces the file atomically. */
bool saveWindowStates(const std::string& path, const WindowStates& states, std::string& error);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

/** How to create the window: size, an optional position and the states. */
struct WindowPlacement {
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> position;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
};

/**
 * The placement for a window with saved geometry (or none). `monitors` are
 * the work areas, the primary one first. A saved position is used only when
 * the window's top-left area lies on one of them (a window saved on a
 * monitor that is gone opens where the system puts it). The size fits the
 * monitor the window opens on (the saved one, else the primary) and is
 * never below the configured minimum.
 */
WindowPlacement placementFor(const std::optional<WindowGeometry>& saved, const WindowConfig& window,
                             const std::vector<Rect>& monitors);

}  // namespace korvane::host
