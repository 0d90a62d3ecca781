// The windows' run: the panel (its window, the virtual board's and the logic
// view's, the ports and the session bus) or the view of a recorded trace,
// from the application object to the end of the event loop. It lives in the
// window library, which the program loads only for them
// (app/program_libraries.h), so that the commands never load the widget, GUI
// and SVG libraries.
#pragma once

namespace ploketa {

struct Options;
namespace ports {
struct DirectAccess;
}

// Runs the panel or `view`, as `options` say, and returns the program's exit
// status. `argc` and `argv` are main's, for the application object; no
// application object exists; the trace, if any, is open but not begun.
int runWindows(int& argc, char** argv, const Options& options, const ports::DirectAccess& direct);

// The window library's entry, found by name (kRunWindowsSymbol).
using RunWindowsEntry = int (*)(int& argc, char** argv, const Options& options,
                                const ports::DirectAccess& direct);
inline constexpr char kRunWindowsSymbol[] = "ploketa_run_windows";

} // namespace ploketa
