// The program's own libraries, which it loads only when a run needs them, so
// that the commands start with no more than Qt Core:
//
//   libploketa-window.so  the windows and everything only they use (Qt's
//                         widget and GUI libraries among them), for the
//                         panel and `view`
//   libploketa-bus.so     the commands' client of the running panel's D-Bus
//                         interface (Qt D-Bus and libdbus), for a command
//                         that goes through the panel
//   libploketa-svg.so     the writer of SVG pictures (Qt SVG), for the
//                         windows' first picture saved as SVG
//
// Each is loaded by an absolute path, which holds also where the program
// runs with a capability (and the loader ignores LD_LIBRARY_PATH and
// $ORIGIN): where it is installed, in lib/ploketa under the prefix the
// program's own file is in; else from the first of the directories the
// loader searches for the program's own libraries that holds it, which in the
// build tree is the program's run path (an absolute path, which installing
// removes). Once loaded, a library stays for the rest of the run.
#pragma once

#include "app/panel_bus_client.h"
#include "app/window_start.h"
#include "scope/ui/svg_picture.h"

#include <string>

namespace ploketa {

// The libraries' file names.
inline constexpr char kWindowLibraryName[] = "libploketa-window.so";
inline constexpr char kBusLibraryName[] = "libploketa-bus.so";
inline constexpr char kSvgLibraryName[] = "libploketa-svg.so";

// Load the library and return its entry, or null with the cause in `error`
// (one line, without the program's name).
RunWindowsEntry loadWindowLibrary(std::string& error);
ConnectToPanelEntry loadBusLibrary(std::string& error);
scope::SvgWriter loadSvgLibrary(std::string& error);

} // namespace ploketa
