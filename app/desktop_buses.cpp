#include "app/desktop_buses.h"

#include "app/start_up_watch.h"
#include "app/window_system.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QThread>

#include <optional>

namespace ploketa {

namespace {

// The accessibility bus's launcher on the session bus, and the name under
// which Qt's bridge keeps its connection to that bus: a connection made here
// under the same name is the one the bridge then finds.
const QString kLauncherService = QStringLiteral("org.a11y.Bus");
const QString kLauncherPath = QStringLiteral("/org/a11y/bus");
const QString kBridgeConnectionName = QStringLiteral("a11y");

constexpr const char* kAccessibilityBusRemedy =
    "check that at-spi-bus-launcher and the accessibility bus's dbus-daemon run";

QString accessibilityBusAddress(const QDBusConnection& session) {
    if (!session.isConnected()) {
        return {};
    }
    // Asked of a launcher that runs, without starting one where none does
    // (as Qt's bridge leaves it too): one round trip either way.
    QDBusMessage question = QDBusMessage::createMethodCall(
        kLauncherService, kLauncherPath, kLauncherService, QStringLiteral("GetAddress"));
    question.setAutoStartService(false);
    const QDBusMessage reply = session.call(question, QDBus::Block, kConnectBoundMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().constFirst().toString();
}

} // namespace

DesktopBuses::DesktopBuses() {
    // Qt takes the first thread that asks for its own for the main one: this
    // one asks before the buses' thread can.
    QThread::currentThread();
    thread_ = std::thread([this] { run(); });
}

DesktopBuses::~DesktopBuses() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DesktopBuses::run() {
    // Qt's connections are shared by every thread: the ones made here are
    // those the main thread and the bridge then find. Should the program end
    // while one is under way, its line names the bus.
    std::optional<WaitingElsewhere> waiting(std::in_place, "the session bus", kSessionBusRemedy);
    const QDBusConnection session = QDBusConnection::sessionBus();
    {
        const std::lock_guard lock(mutex_);
        step_ = Step::AccessibilityBus;
    }
    changed_.notify_one();
    waiting.emplace("the accessibility bus", kAccessibilityBusRemedy);
    if (const QString address = accessibilityBusAddress(session); !address.isEmpty()) {
        QDBusConnection::connectToBus(address, kBridgeConnectionName);
    }
    waiting.reset();
    {
        const std::lock_guard lock(mutex_);
        step_ = Step::Done;
    }
    changed_.notify_one();
}

void DesktopBuses::waitUntil(Step step) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this, step] { return step_ >= step; });
}

void DesktopBuses::finish(int exitCode) {
    {
        const WaitingOn waiting("the session bus", kSessionBusRemedy, kConnectBoundMs, exitCode);
        waitUntil(Step::AccessibilityBus);
    }
    const WaitingOn waiting("the accessibility bus", kAccessibilityBusRemedy, kConnectBoundMs,
                            exitCode);
    waitUntil(Step::Done);
    thread_.join();
    // Sets the bridge up: it asks the launcher whether accessibility is on,
    // and connects to a bus that the display names (or finds the connection
    // above).
    QAccessible::isActive();
}

} // namespace ploketa
