// The event loop under which the paced wait runs best.
#pragma once

namespace ploketa {

// Makes the application objects created after the call, and the threads they
// start, dispatch with Qt's own event dispatcher instead of GLib's (sets
// QT_NO_GLIB=1 unless it is set already). Qt's own costs less on every pass
// and on every wake-up, which the paced wait makes many of. Call it first
// thing in main(), before any application object exists.
void chooseEventDispatcher();

} // namespace ploketa
