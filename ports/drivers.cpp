/*
 * Looks up a few paths under the given proc and sys roots to tell which port drivers are loaded,
 * and turns that into the command that should bring back a missing device file. The remedy is
 * worked out from the flags passed in and looks at no path itself, so it is only as fresh as the
 * lookup before it.
 */
#include "ports/drivers.h"

#include <filesystem>

namespace ploketa::ports {

namespace {

namespace fs = std::filesystem;

bool present(const fs::path& path) {
    std::error_code ec;
    // With the error_code overload a path that cannot be examined counts as absent instead of
    // throwing.
    return fs::exists(path, ec);
}

} // namespace

LoadedDrivers loadedDrivers(const SystemRoots& roots) {
    const fs::path modules = fs::path(roots.sys) / "module";
    LoadedDrivers loaded;
    loaded.parport =
        present(fs::path(roots.proc) / "sys/dev/parport") || present(modules / "parport");
    loaded.parportPc = present(modules / "parport_pc");
    loaded.ppdev = present(modules / "ppdev");
    loaded.lp = present(modules / "lp");
    return loaded;
}

std::optional<DriverRemedy> driverRemedy(const LoadedDrivers& loaded, bool listed,
                                         const std::string& device) {
    // Has to come first: the listed branch below takes it as given that ppdev is not loaded.
    if (listed && loaded.ppdev) {
        // Removed since, or a /dev that ppdev does not fill: loaded again,
        // ppdev makes its device files anew.
        return DriverRemedy{"sudo modprobe -r ppdev && sudo modprobe ppdev", "",
                            "ppdev is loaded, but " + device +
                                " is missing: loaded again, ppdev makes its device files anew"};
    }
    std::string why;
    if (listed) {
        why = "ppdev, which gives the port its device file, is not loaded";
    } else if (!loaded.parportPc && !loaded.ppdev) {
        why = "the kernel's port drivers parport_pc and ppdev are not loaded";
    } else if (!loaded.parportPc) {
        why = "the kernel's port driver parport_pc is not loaded";
    } else if (!loaded.ppdev) {
        why = "ppdev, which gives the port its device file, is not loaded";
    } else {
        return std::nullopt;
    }
    // Without -a, modprobe would take the second name as a parameter of the first module.
    return DriverRemedy{"sudo modprobe -a parport_pc ppdev",
                        "to load them at every boot, add parport_pc and ppdev to /etc/modules",
                        why};
}

} // namespace ploketa::ports
