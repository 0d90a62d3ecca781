/*
 * Sets QT_NO_GLIB for this process; an empty value counts as unset.
 */
#include "link/event_dispatcher.h"

#include <QByteArray>
#include <QtGlobal>

namespace ploketa {

void chooseEventDispatcher() {
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", QByteArray("1"));
    }
}

} // namespace ploketa
