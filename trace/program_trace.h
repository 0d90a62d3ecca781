// The program's own trace (--trace): one recorder of the process's port
// space for the whole run, finished however the run ends.
#pragma once

#include "link/port_io.h"

#include <cstdio>
#include <string>

namespace ploketa::trace {

// The exit status of a run whose trace is incomplete (a write failed, or a
// stream's reader did not take the rest in time). 0, 1 and 2 keep their
// meaning: a clean run, no display, a usage error.
inline constexpr int kIncompleteTraceExitCode = 4;

// Opens `path` (bytes, as given on the command line) and starts recording
// `space`. Should the file not be writable, says why on `err` and returns
// false: the program then ends with its usage status, before any window.
// Nothing of an existing file is touched until beginProgramTrace().
bool openProgramTrace(PortSpace& space, const std::string& path, const std::string& version,
                      std::FILE* err);

// The run is sure to go on (the window is up): the trace replaces what the
// file held, and is written from here on.
void beginProgramTrace();

// Ends the trace and gives the exit status of a run that would end with
// `status`: kIncompleteTraceExitCode instead of 0 if the trace is incomplete.
// Should the program end in any other way (a return before begin, exit()),
// the trace is finished at exit all the same, or the file left as it was.
int finishProgramTrace(int status);

// Leaves the file as it was found (a file created for the trace is removed),
// where the program must end before its run began.
void abandonProgramTrace();

// The same for a program about to end at once (_exit) from another thread
// than the one that runs it: removes a file created for the trace if the
// run has not begun, and touches nothing else. Safe from any thread.
void discardProgramTraceFile();

} // namespace ploketa::trace
