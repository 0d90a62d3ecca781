// Direct port I/O on x86: ioperm on the standard ports, which needs
// CAP_SYS_RAWIO, given to the binary with setcap; the program takes the
// ports at once and then drops every capability.
#pragma once

#include "link/lpt_ports.h"
#include "ports/system_calls.h"

#include <string>

namespace ploketa::ports {

// Direct port I/O taken while the program still held CAP_SYS_RAWIO.
struct DirectAccess {
    // Whether ioperm granted each port (base and base + 1).
    PerLpt<bool> lpt{};
    bool granted = false; // any of them
    // Whether the process held CAP_SYS_RAWIO, so that ioperm was tried.
    bool capable = false;
    // errno of the first refused ioperm.
    int error = 0;
    // Whether every capability set is empty afterwards.
    bool dropped = false;
    // The kernel's list of I/O port regions (<proc>/ioports) as read before
    // the drop: the kernel shows their addresses only to a process holding
    // CAP_SYS_ADMIN. Empty if not read.
    std::string ioports;
};

// Called first thing in main, before any thread or application object
// exists: takes direct access to the standard ports if the binary was
// given CAP_SYS_RAWIO, then drops every capability for good; if the program
// started with raised privileges, clears the environment variables that
// would have Qt load code from the user's paths; and sets no_new_privs.
// Exits the program if the capabilities cannot be dropped, or no_new_privs
// cannot be set while it holds a port grant or started privileged.
DirectAccess acquireDirectAccess();

// The same through the given calls; never exits.
DirectAccess acquireDirectAccess(SystemCalls& calls);

} // namespace ploketa::ports
