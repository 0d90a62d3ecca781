// The machine's real parallel ports, attached into the port space.
//
// Two ways in. The kernel's user-space parallel port driver (ppdev): the
// device file /dev/parportN, opened and claimed, which needs no more than
// membership of the group that owns the file (lp on Debian). And direct port
// I/O on x86 (direct_access.h). The window and the transfers see neither:
// they write and read the port space as ever.
#pragma once

#include "link/lpt_ports.h"
#include "ports/direct_access.h"
#include "ports/request.h"
#include "ports/system_calls.h"

#include <cstdio>
#include <optional>
#include <string>

namespace ploketa {
class PortSpace;
}

namespace ploketa::ports {

// Why a port there (named, or listed by the kernel) was refused, held by
// another program or not to be opened: its device file and the cause with
// the remedy, as the line said about it ("/dev/parport0: permission denied:
// ..."); empty where none was.
using Refusals = PerLpt<std::optional<std::string>>;

// Attaches the real ports at the LPT addresses as far as they can be
// opened, says every refusal in one line on `err`, and returns how many of
// the addresses got a port. A ppdev port is released and closed when
// the space lets go of it (at exit for the process's space). Where
// `refusals` is given, it says for each port whether and why it was
// refused.
int attachHardware(PortSpace& space, const Request& request, const DirectAccess& direct,
                   std::FILE* err, Refusals* refusals = nullptr);

// The same on the given system.
int attachHardware(PortSpace& space, const Request& request, const DirectAccess& direct,
                   std::FILE* err, const System& system, Refusals* refusals = nullptr);

} // namespace ploketa::ports
