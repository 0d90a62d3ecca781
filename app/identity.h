// The program's name and version as Qt and the desktop know them.
#pragma once

#include <QCoreApplication>
#include <QString>

namespace ploketa {

// The application's title: the class under which desktops group and label
// its window. Set again on every application object.
inline void setIdentity() {
    QCoreApplication::setApplicationName(QStringLiteral("Trandel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PLOKETA_VERSION));
}

} // namespace ploketa
