// Whether this session has a D-Bus session bus.
#pragma once

namespace ploketa {

// Whether a session bus is to be had without starting one: its address is
// given, or the user's bus socket is there.
bool sessionBusAround();

// Where there is no session bus, points the bus library at an address where
// none answers, so that neither the program nor a library of it launches a
// bus daemon (dbus-launch --autolaunch) that would outlive it.
void forbidBusAutolaunch();

} // namespace ploketa
