// The kernel's parallel port drivers: which are loaded, and what loads the
// ones a port or its device file is missing for. The panel's refusal of a
// missing device file and the fixes of `ploketa ports` both ask here, so
// that they name the same cause and the same command.
#pragma once

#include "ports/system_calls.h"

#include <optional>
#include <string>

namespace ploketa::ports {

struct LoadedDrivers {
    bool parport = false;
    bool parportPc = false;
    bool ppdev = false;
    bool lp = false;
};

// As <sys>/module shows them; the parport driver also by the ports it
// lists in <proc>/sys/dev/parport.
LoadedDrivers loadedDrivers(const SystemRoots& roots);

// What loading (or loading again) the drivers changes: the command, what to
// do after it ("" for nothing), and why it is needed.
struct DriverRemedy {
    std::string command;
    std::string then;
    std::string why;
};

// The remedy where the device file `device` is not there, for a port the
// kernel lists (`listed`) or one it does not; none where every driver that
// could give it is loaded and the port is not listed.
std::optional<DriverRemedy> driverRemedy(const LoadedDrivers& loaded, bool listed,
                                         const std::string& device);

} // namespace ploketa::ports
