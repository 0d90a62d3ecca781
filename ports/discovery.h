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
    // The kernel's drivers registered on the port (lp0, ppdev0, ...), from
    // <proc>/sys/dev/parport/parportN/devices, and the one that has claimed
    // it right now ("" for none).
    std::vector<std::string> registered;
    std::string active;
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

// A range of I/O ports the kernel has given to a driver.
struct IoRegion {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::string name; // "parport0", "lp", ...
};

// The innermost regions of <proc>/ioports ("  0378-037a : parport0"), those
// that no other region nests in; the outer ones are buses and bridges. The
// kernel shows the addresses only to a process with CAP_SYS_ADMIN, to any
// other as 0000-0000.
std::vector<IoRegion> parseIoPorts(const std::string& text);

// The text of <proc>/ioports; empty where it cannot be read.
std::string readIoPorts(const SystemRoots& roots);

// The kernel's lockdown, the word in brackets of <sys>/kernel/security/lockdown
// ("none [integrity] confidentiality"); empty where that cannot be read.
std::string kernelLockdown(const SystemRoots& roots);

// The program that holds `device` open, as "name (pid N)", found among the
// open files of the processes in <proc> that this one may look into; empty
// where none is seen.
std::string processHolding(const SystemRoots& roots, const std::string& device);

} // namespace ploketa::ports
