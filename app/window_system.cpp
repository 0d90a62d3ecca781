#include "app/window_system.h"

#include "link/one_line.h"

#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace ploketa {

namespace {

struct HeldMessage {
    QtMsgType type;
    std::string category;
    std::string file;
    std::string function;
    int line;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
// The buses' thread may speak meanwhile.
std::mutex heldMutex;
std::vector<HeldMessage> held; // guarded by heldMutex
int failureExitCode = 1;
void (*cleanUp)() = nullptr;

void holdOrFail(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const std::lock_guard lock(heldMutex);
    if (type != QtFatalMsg) {
        held.push_back({type, context.category != nullptr ? context.category : "",
                        context.file != nullptr ? context.file : "",
                        context.function != nullptr ? context.function : "", context.line, text});
        return;
    }
    // The first thing Qt said is the cause ("could not connect to display
    // :1"); what it says last is a plea to reinstall.
    QString cause = held.empty() ? text : held.front().text;
    cause = cause.section(QLatin1Char('\n'), 0, 0).trimmed();
    std::fprintf(stderr,
                 "ploketa: cannot show the window: %s (check that DISPLAY or WAYLAND_DISPLAY "
                 "names a display server that runs)\n",
                 oneLine(cause).toLocal8Bit().constData());
    std::fflush(stderr);
    if (cleanUp != nullptr) {
        cleanUp();
    }
    std::_Exit(failureExitCode);
}

} // namespace

std::string displayName() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray x11 = qgetenv("DISPLAY");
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
    previousHandler = qInstallMessageHandler(holdOrFail);
}

WindowSystemGuard::~WindowSystemGuard() {
    qInstallMessageHandler(previousHandler);
    std::vector<HeldMessage> messages;
    {
        const std::lock_guard lock(heldMutex);
        messages.swap(held);
    }
    for (const HeldMessage& m : messages) {
        const QMessageLogContext context(m.file.c_str(), m.line, m.function.c_str(),
                                         m.category.c_str());
        if (previousHandler != nullptr) {
            previousHandler(m.type, context, m.text);
        } else {
            std::fprintf(stderr, "%s\n",
                         qFormatLogMessage(m.type, context, m.text).toLocal8Bit().constData());
        }
    }
}

} // namespace ploketa
