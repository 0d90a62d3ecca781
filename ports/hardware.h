// The machine's real parallel ports, attached into the port space.
#pragma once

#include "panel/options.h"

#include <cstdio>

namespace ploketa {
class PortSpace;
}

namespace ploketa::ports {

// Direct port I/O taken while the program still held CAP_SYS_RAWIO.
struct DirectAccess {
    bool granted = false;
};

// Called first thing in main, before any thread or application object
// exists: takes direct access to the three standard ports if the binary was
// given CAP_SYS_RAWIO, then drops every capability for good.
DirectAccess acquireDirectAccess();

// Attaches the real ports at the three LPT addresses as far as they can be
// opened, says every refusal in one line on `err`, and returns how many of
// the three addresses got a port.
int attachHardware(PortSpace& space, const Options& options, const DirectAccess& direct,
                   std::FILE* err);

} // namespace ploketa::ports
