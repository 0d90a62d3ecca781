// What the program asks of the real-port layer at start.
#pragma once

#include "link/lpt_ports.h"

#include <string>

namespace ploketa::ports {

struct Request {
    // Device files named for the ports, as the bytes of their
    // paths; empty where the machine's own port at that address is meant.
    PerLpt<std::string> lptDevices;
    // Only real ports are wanted (no virtual board stands in): when none is
    // attached, say that the addresses stay empty.
    bool hardwareOnly = false;
    // Say failures only: nothing where the machine has no port at all.
    bool quiet = false;
    // Say a port's failed access as it comes (the panel, which goes on);
    // else the port keeps it for its user to ask (PortDevice::failure()).
    bool sayAccessFailures = true;
};

} // namespace ploketa::ports
