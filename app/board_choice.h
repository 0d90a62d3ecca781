// Which board answers at start: the real ports, or the virtual board in
// their place.
#pragma once

#include "app/options.h"
#include "ports/request.h"

#include <cstdio>

namespace ploketa {

// Whether the virtual board is to be used (plugged into the port in row `lpt`
// of the port table), given the choice on the command line and how many real
// ports could be opened. With the automatic choice, says which board it is and
// why in one line on `err` (unless quiet); warns there too when switches are
// given for a board that is not virtual.
bool wantVirtualBoard(const Options& options, int realPorts, std::FILE* err, std::size_t lpt = 0);

// What the real-port layer is asked for, from the command line.
ports::Request portRequest(const Options& options);

} // namespace ploketa
