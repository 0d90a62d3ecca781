// The machine's real parallel ports, attached into the port space.
//
// Two ways in. The kernel's user-space parallel port driver (ppdev): the
// device file /dev/parportN, opened and claimed, which needs no more than
// membership of the group that owns the file (lp on Debian). And direct port
// I/O on x86: ioperm on the standard ports, which needs CAP_SYS_RAWIO,
// given to the binary with setcap; the program takes the ports at once and
// then drops every capability. The window and the transfers see neither:
// they write and read the port space as ever.
#pragma once

#include "link/lpt_ports.h"
#include "ports/request.h"
#include "ports/system_calls.h"

#include <cstdio>
#include <string>

namespace ploketa {
class PortSpace;
}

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

// Attaches the real ports at the LPT addresses as far as they can be
// opened, says every refusal in one line on `err`, and returns how many of
// the addresses got a port. A ppdev port is released and closed when
// the space lets go of it (at exit for the process's space). Where
// `refusedAt` is given, its entries say for each port whether a
// port there (named, or listed by the kernel) was refused: held by another
// program, or not to be opened.
int attachHardware(PortSpace& space, const Request& request, const DirectAccess& direct,
                   std::FILE* err, PerLpt<bool>* refusedAt = nullptr);

// The same on the given system.
int attachHardware(PortSpace& space, const Request& request, const DirectAccess& direct,
                   std::FILE* err, const System& system, PerLpt<bool>* refusedAt = nullptr);

} // namespace ploketa::ports
