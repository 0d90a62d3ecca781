// The parallel ports the kernel knows of, as its parport driver lists them.
#pragma once

#include "ports/system_calls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ploketa::ports {

struct DiscoveredPort {
    int number = 0;         // N of parportN
    std::uint32_t base = 0; // I/O address of the data register
    std::string device;     // <dev>/parportN
};

struct Discovery {
    // Whether <proc>/sys/dev/parport exists at all (the parport driver is
    // loaded).
    bool driverLoaded = false;
    std::vector<DiscoveredPort> ports; // by number
};

// Reads <proc>/sys/dev/parport/parportN/base-addr ("888\t2040": base and
// high base, in decimal) for every port listed.
Discovery discoverPorts(const SystemRoots& roots);

// The LPT (0 for LPT1 .. 2 for LPT3) whose standard address is `base`, or -1.
int lptAt(std::uint32_t base);

} // namespace ploketa::ports
