// The desktop's buses that Qt's accessibility bridge talks to, connected at
// a moment of the start-up's choosing.
#pragma once

namespace ploketa {

// What to do when the session bus does not answer.
inline constexpr const char* kSessionBusRemedy =
    "check that the session's D-Bus daemon runs, or unset DBUS_SESSION_BUS_ADDRESS";

// Connects to the session bus and, where the desktop offers one, to its
// accessibility bus, each within the start-up watch's bound (ending the
// program with `exitCode` and one line naming the bus that did not answer),
// and has the window system's accessibility bridge set up meanwhile. Left
// to itself, the bridge connects from inside the first widget that changes,
// or from the event loop once the accessibility bus's address comes back:
// places where a bus that never answers would hold the program with no
// bound and with the quit signals unheard. Call once the application object
// exists, before any widget.
void connectDesktopBuses(int exitCode);

} // namespace ploketa
