#include "ports/discovery.h"

#include "link/port_io.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace ploketa::ports {

namespace {

// N of "parportN", or -1 for any other name (the directory also holds
// "default").
int portNumber(const std::string& name) {
    static const std::string prefix = "parport";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
        return -1;
    }
    int n = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || n > 100000) {
            return -1;
        }
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

} // namespace

Discovery discoverPorts(const SystemRoots& roots) {
    namespace fs = std::filesystem;
    Discovery found;
    const fs::path dir = fs::path(roots.proc) / "sys/dev/parport";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return found;
    }
    found.driverLoaded = true;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const int number = portNumber(name);
        if (number < 0) {
            continue;
        }
        std::ifstream file(it->path() / "base-addr");
        unsigned long base = 0;
        if (!(file >> base) || base > 0xFFFF) {
            continue;
        }
        found.ports.push_back(
            {number, static_cast<std::uint32_t>(base), (fs::path(roots.dev) / name).string()});
    }
    std::sort(found.ports.begin(), found.ports.end(),
              [](const DiscoveredPort& a, const DiscoveredPort& b) { return a.number < b.number; });
    return found;
}

int lptAt(std::uint32_t base) {
    switch (base) {
    case kLpt1Base:
        return 0;
    case kLpt2Base:
        return 1;
    case kLpt3Base:
        return 2;
    default:
        return -1;
    }
}

} // namespace ploketa::ports
