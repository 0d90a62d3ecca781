#include "app/desktop_buses.h"

#include "app/start_up_watch.h"
#include "app/window_system.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

namespace ploketa {

namespace {

// The accessibility bus's launcher on the session bus, and the name under
// which Qt's bridge keeps its connection to that bus: a connection made here
// under the same name is the one the bridge then finds.
const QString kLauncherService = QStringLiteral("org.a11y.Bus");
const QString kLauncherPath = QStringLiteral("/org/a11y/bus");
const QString kBridgeConnectionName = QStringLiteral("a11y");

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

void connectDesktopBuses(int exitCode) {
    QDBusConnection session(QString{});
    {
        const WaitingOn waiting("the session bus", kSessionBusRemedy, kConnectBoundMs, exitCode);
        session = QDBusConnection::sessionBus();
    }
    const WaitingOn waiting(
        "the accessibility bus",
        "check that at-spi-bus-launcher and the accessibility bus's dbus-daemon run",
        kConnectBoundMs, exitCode);
    if (const QString address = accessibilityBusAddress(session); !address.isEmpty()) {
        QDBusConnection::connectToBus(address, kBridgeConnectionName);
    }
    // Sets the bridge up: it asks the launcher whether accessibility is on,
    // and connects to a bus that the display names (or finds the connection
    // above).
    QAccessible::isActive();
}

} // namespace ploketa
