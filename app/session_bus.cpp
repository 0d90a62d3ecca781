#include "app/session_bus.h"

#include <QFileInfo>
#include <QString>
#include <QtGlobal>

namespace ploketa {

bool sessionBusAround() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

void forbidBusAutolaunch() {
    if (!sessionBusAround()) {
        // A path that is never a socket: the connection fails at once.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus");
    }
}

} // namespace ploketa
