// korvane-desktop: the desktop program. See lib.h for its start-up.
#include "lib.h"

int main(int argc, char** argv) { return korvane::host::runDesktop(argc, argv); }
