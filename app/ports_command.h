// `ploketa ports`: the machine's parallel ports, who holds them, what this
// user may do with them, what the panel would use and the fixes that would
// change that, as text for people or JSON for scripts.
#pragma once

#include "ports/report.h"

#include <cstdio>
#include <string>

namespace ploketa {

std::string portsText(const ports::MachineReport& report);
// One line, without its end.
std::string portsJson(const ports::MachineReport& report, bool holdsCapabilities);

// Reads this machine and prints the report on `out`; returns the exit
// status: 0 when at least one LPT can be driven, 3 when none can, 1 when
// the report cannot be written.
int runPortsCommand(bool json, const ports::DirectAccess& direct, std::FILE* out, std::FILE* err);

// The same on a report already made (tests).
int printPortsReport(const ports::MachineReport& report, bool json, bool holdsCapabilities,
                     std::FILE* out, std::FILE* err);

} // namespace ploketa
