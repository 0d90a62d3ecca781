#include "ports/hardware.h"

#include "link/port_io.h"

namespace ploketa::ports {

DirectAccess acquireDirectAccess() { return {}; }

int attachHardware(PortSpace&, const Options&, const DirectAccess&, std::FILE*) { return 0; }

} // namespace ploketa::ports
