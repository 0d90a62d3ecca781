// Start-up of the window system with the program's own word on failure.
#pragma once

namespace ploketa {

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
