// The window library: the program's windows and everything only they use
// (Qt's widget, GUI and SVG libraries among them), loaded by the program only
// when it shows a window. The commands start without it.
#pragma once

#include "app/window_start.h"

#include <string>

namespace ploketa {

// The library's file name.
inline constexpr char kWindowLibraryName[] = "libploketa-window.so";

// Loads the window library and returns its entry, or null with the cause in
// `error` (one line, without the program's name). It is loaded by an absolute
// path, which holds also where the program runs with a capability (and the
// loader ignores LD_LIBRARY_PATH and $ORIGIN): where it is installed, in
// lib/ploketa under the prefix the program's own file is in; else from the
// first of the directories the loader searches for the program's own
// libraries that holds it, which in the build tree is the program's run path
// (an absolute path, which installing removes).
RunWindowsEntry loadWindowLibrary(std::string& error);

} // namespace ploketa
