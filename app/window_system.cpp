/*
 * Holds back Qt's messages while a guard lives, and turns a fatal one into a single line on
 * standard error and an exit. The guard's constructor fills the file-wide state and installs the
 * handler, which queues messages from any thread under one mutex. The destructor takes the handler
 * out and replays the queue in order. As the state is shared, only one guard may live at a time.
 */
#include "app/window_system.h"

#include "link/one_line.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ploketa {

namespace {

// Owns copies of the strings, since the log context holds bare pointers that need not outlive the
// handler's call.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    std::string file;
    std::string function;
    int line;
    QString text;
    bool fromWindowSystem; // said on the thread that starts the window system
};

QtMessageHandler previousHandler = nullptr;
// The buses' thread may speak meanwhile, and go on once the guard is gone.
std::mutex heldMutex;
bool holding = false;          // guarded by heldMutex
std::vector<HeldMessage> held; // guarded by heldMutex
std::thread::id windowSystemThread;
int failureExitCode = 1;
void (*cleanUp)() = nullptr;

void passOn(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (previousHandler != nullptr) {
        previousHandler(type, context, text);
    } else {
        std::fprintf(stderr, "%s\n",
                     qFormatLogMessage(type, context, text).toLocal8Bit().constData());
    }
}

// A fatal message from any thread ends the program here. The mutex stays locked until the exit, so
// `cleanUp` must not log through Qt: it would wait for itself.
void holdOrFail(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::unique_lock lock(heldMutex);
    if (!holding) {
        // Came as the guard went: said as any message after it.
        lock.unlock();
        passOn(type, context, text);
        return;
    }
    const bool fromWindowSystem = std::this_thread::get_id() == windowSystemThread;
    if (type != QtFatalMsg) {
        held.push_back({type, context.category != nullptr ? context.category : "",
                        context.file != nullptr ? context.file : "",
                        context.function != nullptr ? context.function : "", context.line, text,
                        fromWindowSystem});
        return;
    }
    // The first thing the window system's start said is the cause ("could
    // not connect to display :1"); what Qt says last is a plea to reinstall.
    QString cause = text;
    // With "bus slow" held from another thread, then "could not connect to display :1" from the
    // starting one, the second is taken. If that thread said nothing, the fatal text itself
    // stands.
    for (const HeldMessage& m : held) {
        if (m.fromWindowSystem) {
            cause = m.text;
            break;
        }
    }
    cause = cause.section(QLatin1Char('\n'), 0, 0).trimmed();
    std::fprintf(stderr,
                 "ploketa: cannot show the window: %s (check that DISPLAY or WAYLAND_DISPLAY "
                 "names a display server that runs)\n",
                 oneLine(cause).toLocal8Bit().constData());
    std::fflush(stderr);
    if (cleanUp != nullptr) {
        cleanUp();
    }
    // Runs no destructors or atexit handlers, so whatever must be undone belongs in `cleanUp`.
    std::_Exit(failureExitCode);
}

} // namespace

std::string displayName() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray x11 = qgetenv("DISPLAY");
    // With both displays set and no platform named, Wayland wins; "xcb" picks DISPLAY, and
    // "offscreen" neither.
    if (!wayland.isEmpty() && !platform.startsWith("xcb") &&
        (platform.isEmpty() || platform.startsWith("wayland"))) {
        return "the Wayland display '" + oneLine(wayland.toStdString()) + "'";
    }
    if (!x11.isEmpty() && (platform.isEmpty() || platform.startsWith("xcb"))) {
        return "the display '" + oneLine(x11.toStdString()) + "'";
    }
    return "the window system";
}

WindowSystemGuard::WindowSystemGuard(int exitCode, void (*beforeExit)()) {
    failureExitCode = exitCode;
    cleanUp = beforeExit;
    {
        const std::lock_guard lock(heldMutex);
        holding = true;
        windowSystemThread = std::this_thread::get_id();
    }
    // Comes last, so that the first message already finds `holding` and the thread's id set.
    previousHandler = qInstallMessageHandler(holdOrFail);
}

WindowSystemGuard::~WindowSystemGuard() {
    qInstallMessageHandler(previousHandler);
    std::vector<HeldMessage> messages;
    {
        const std::lock_guard lock(heldMutex);
        holding = false;
        messages.swap(held);
    }
    // Replayed outside the lock, so a handler that logs in turn cannot block on it.
    for (const HeldMessage& m : messages) {
        passOn(m.type,
               QMessageLogContext(m.file.c_str(), m.line, m.function.c_str(), m.category.c_str()),
               m.text);
    }
}

} // namespace ploketa
