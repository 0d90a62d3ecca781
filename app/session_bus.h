// Whether this session has a D-Bus session bus.
#pragma once

namespace ploketa {

// Whether a session bus is to be had without starting one: its address is
// given, or the user's bus socket is there.
bool sessionBusAround();

} // namespace ploketa
