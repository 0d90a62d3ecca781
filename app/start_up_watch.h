// Start-up, before the program has anything of its own to finish, watched
// from a thread of its own (started by the first wait, so that a run that
// waits on nothing starts none): a quit signal (SIGINT, SIGTERM, SIGHUP)
// ends the program at once, also while the main thread waits on a display
// or a bus that does not answer, and each such wait has a bound.
#pragma once

#include <string>

namespace ploketa {

// The exit status of a program ended by a quit signal before its run began:
// 128 + the signal's number, as a shell reports it.
inline constexpr int kSignalExitBase = 128;

// Starts watching; call after catchQuitSignals(). `cleanUp` runs on the
// watcher's thread just before the program ends early (it removes what the
// run created), and must be safe there.
void watchStartUp(void (*cleanUp)());

// Start-up is over: from here on the quit signals wait for the event loop
// (QuitSignals) or for the end of the run. Stops the watcher.
void endStartUp();

// How long a wait at start may go on once a quit signal has come.
inline constexpr int kSignalGraceMs = 3000;

// While it lives, the main thread waits on `what` ("the display :1"): should
// it not answer within `millis`, the program ends with one line on standard
// error, "ploketa: WHAT did not answer within N s (REMEDY)", and `exitCode`.
// A quit signal meanwhile (or pending as it begins) gives it `graceMillis`
// more (0: none), then ends the program with a line naming `what` too, and
// status kSignalExitBase + the signal. Nothing is watched once start-up is
// over.
class WaitingOn {
public:
    WaitingOn(std::string what, std::string remedy, int millis, int exitCode,
              int graceMillis = kSignalGraceMs);
    ~WaitingOn();
    WaitingOn(const WaitingOn&) = delete;
    WaitingOn& operator=(const WaitingOn&) = delete;
};

// While it lives, a thread other than the main one waits on `what` (the
// session bus, say). Qt makes its D-Bus connections one at a time on a
// thread of its own, so a main-thread wait that needs one (an input method's
// bus, inside the application object) hangs on this one: should the program
// end on a wait's bound or a quit signal while this goes on, its line names
// `what` and `remedy` instead. It starts no watching of its own.
class WaitingElsewhere {
public:
    WaitingElsewhere(std::string what, std::string remedy);
    ~WaitingElsewhere();
    WaitingElsewhere(const WaitingElsewhere&) = delete;
    WaitingElsewhere& operator=(const WaitingElsewhere&) = delete;
};

} // namespace ploketa
