// The desktop's buses that Qt's accessibility bridge talks to, connected at
// a moment of the start-up's choosing.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ploketa {

// What to do when the session bus does not answer.
inline constexpr const char* kSessionBusRemedy =
    "check that the session's D-Bus daemon runs, or unset DBUS_SESSION_BUS_ADDRESS";

// Connects to the session bus and, where the desktop offers one, to its
// accessibility bus, on a thread of its own while the window system starts;
// then has the window system's accessibility bridge set up, each step within
// the start-up watch's bound. Left to itself, the bridge connects from inside
// the first widget that changes, or from the event loop once the
// accessibility bus's address comes back: places where a bus that never
// answers would hold the program with no bound and with the quit signals
// unheard.
class DesktopBuses {
public:
    // Begins connecting; construct before the application object, once the
    // session bus's address is settled.
    DesktopBuses();
    // Waits for the thread (see finish()).
    ~DesktopBuses();
    DesktopBuses(const DesktopBuses&) = delete;
    DesktopBuses& operator=(const DesktopBuses&) = delete;

    // Waits for the connections, then sets the bridge up. A bus that does
    // not answer within the bound ends the program with `exitCode` and one
    // line naming it. Call once the application object exists, before any
    // widget.
    void finish(int exitCode);

private:
    enum class Step { SessionBus, AccessibilityBus, Done };
    void run();
    void waitUntil(Step step);

    std::mutex mutex_;
    std::condition_variable changed_;
    Step step_ = Step::SessionBus; // the one under way
    std::thread thread_;
};

} // namespace ploketa
