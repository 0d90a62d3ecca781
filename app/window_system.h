// Start-up of the window system with the program's own word on failure.
#pragma once

#include <string>

namespace ploketa {

// How long the program waits at start for a display or a bus to answer.
inline constexpr int kConnectBoundMs = 10'000;

// The display the window goes to, for messages: "the display ':1'", "the
// Wayland display 'wayland-0'", or "the window system".
std::string displayName();

// While it lives, a window system that cannot be started (a DISPLAY naming
// no running server, say) ends the program with one line of its own on
// standard error and `exitCode`, after `beforeExit`, instead of Qt's abort.
// Qt's messages meanwhile are held back, and passed on when the guard goes.
// Construct it just before the application object, and let it go after.
class WindowSystemGuard {
public:
    WindowSystemGuard(int exitCode, void (*beforeExit)());
    ~WindowSystemGuard();
    WindowSystemGuard(const WindowSystemGuard&) = delete;
    WindowSystemGuard& operator=(const WindowSystemGuard&) = delete;
};

} // namespace ploketa
