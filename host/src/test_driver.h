// A test-only remote control of the window, compiled in always and switched
// on only by KORVANE_DESKTOP_TEST_DRIVER=1. It reads one JSON request per
// line on standard input and writes one JSON line per answer or event on
// standard output:
//
//   > {"id":1,"op":"eval","script":"return document.title"}
//   < {"id":1,"ok":true,"value":"Korvane: Control Centre"}
//   > {"id":2,"op":"uri"}        {"id":3,"op":"window"}
//   > {"id":4,"op":"resize","width":1100,"height":700}
//   > {"id":5,"op":"close"}      (as the window manager's close button)
//   < {"event":"load","uri":"korvane://app/index.html","ms":412}
//   < {"event":"closing","geometry":{...}}
//   < {"event":"download","path":"/home/.../Downloads/korvane-backup.json"}
//
// With the driver on, downloads skip the save dialog and go to the
// Downloads folder.
//
// "eval" runs only in pages of the document bundle: a remote page (after
// open_online) is never scripted through this door. "uri", "window",
// "resize" and "close" act on the window, not on page content.
#pragma once

#include "webview.h"

namespace korvane::host {

class TestDriver {
 public:
  /** True when the environment switches the driver on. */
  static bool enabled();

  explicit TestDriver(WebViewApp& app);
  /** Starts reading standard input (call once the window is open). */
  void start();

  void loadFinished(const std::string& uri);
  void closing(const WindowGeometry& geometry);
  void downloadFinished(const std::string& path);

 private:
  void handleLine(const std::string& line);

  WebViewApp& app_;
};

}  // namespace korvane::host
