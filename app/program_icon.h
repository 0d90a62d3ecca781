// The icon of the program's windows: the desktop entry's icon, built into
// the window library as its pixels.
#pragma once

#include <QIcon>

namespace ploketa {

QIcon programIcon();

} // namespace ploketa
