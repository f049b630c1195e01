// korvane-desktop's entry module: the start-up sequence.
//
//   int main(int argc, char** argv) { return korvane::host::runDesktop(argc, argv); }
//
// 1. Create the application: window-state persistence (.window-state.json)
//    and the bridge commands desktop_status and open_online.
// 2. Build the configuration and the document-bundle table on a helper
//    thread with an 8 MiB stack, and wait for it. No thread: "unable to
//    create thread with 8MiB stack"; a failed build: a short message on
//    standard error. Both exit with status 101.
// 3. Build and run: the window `main` (restored geometry applied) loads
//    index.html from the bundle. A toolkit that cannot start: "error while
//    running Korvane", status 101.
// 4. Run until the window is closed (its geometry is saved then).
#pragma once

namespace korvane::host {

/** The exit status of every fatal start-up fault. */
inline constexpr int FATAL_EXIT_STATUS = 101;

int runDesktop(int argc, char** argv);

}  // namespace korvane::host
