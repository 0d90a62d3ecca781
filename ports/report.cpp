/*
 * Builds one snapshot of the machine's parallel ports from what the kernel and the firmware list,
 * then has the decision made on it. The lists are read first: discovered ports, loaded drivers,
 * I/O regions and firmware ranges. One pass over the port table fills in what follows from a row's
 * address, a second puts each discovered port in its row or, at any other address, among the
 * others, and a third gives each row its verdict on opening the device file. decide() runs last
 * because it works on the facts gathered before it.
 */
#include "ports/report.h"

#include "link/port_io.h"
#include "ports/discovery.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace ploketa::ports {

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a device without a readable id matches
// neither name and is passed over.
std::string readText(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The I/O ranges of the parallel ports the firmware describes: PnP
// devices PNP0400 and PNP0401, with "io 0x378-0x37f" among their
// resources.
std::vector<std::pair<unsigned, unsigned>> firmwarePorts(const SystemRoots& roots) {
    std::vector<std::pair<unsigned, unsigned>> ranges;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable directory from throwing: the loop ends and
    // the ranges found so far are returned.
    for (fs::directory_iterator it(fs::path(roots.sys) / "bus/pnp/devices", ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string ids = readText(it->path() / "id");
        if (ids.find("PNP0400") == std::string::npos && ids.find("PNP0401") == std::string::npos) {
            continue;
        }
        std::istringstream resources(readText(it->path() / "resources"));
        std::string line;
        while (std::getline(resources, line)) {
            unsigned first = 0;
            unsigned last = 0;
            // %x accepts the 0x prefix, so "io 0x378-0x37f" gives 0x378 and 0x37f. A line for
            // another kind of resource fills fewer than two values and is skipped.
            if (std::sscanf(line.c_str(), "io %x-%x", &first, &last) == 2 && first <= last) {
                ranges.emplace_back(first, last);
            }
        }
    }
    return ranges;
}

// Finds the first region that covers base or base + 1: for base 0x378, a region 0x379-0x37f
// matches and 0x37a-0x37f does not. The pointer leads into `regions` and is good only while that
// vector lives unchanged.
const IoRegion* regionAt(const std::vector<IoRegion>& regions, std::uint16_t base) {
    for (const IoRegion& region : regions) {
        if (region.first <= base + 1u && base <= region.last) {
            return &region;
        }
    }
    return nullptr;
}

} // namespace

// Looks at the LPT rows alone, not at `others`; a row with DirectIfAnswers does not count, since
// drivable() accepts Ppdev and Direct only.
bool MachineReport::anyDrivable() const {
    return std::any_of(ports.begin(), ports.end(),
                       [](const PortReport& p) { return p.drivable(); });
}

std::string runningBinary() {
    std::error_code ec;
    std::string path = fs::read_symlink("/proc/self/exe", ec).string();
    if (ec || path.empty()) {
        return "ploketa";
    }
    // A file replaced while the program ran (an upgrade): the new one has
    // the same name.
    static const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

// Settled by the architecture the program is built for; the processor is not asked at run time.
bool hasPortInstructions() {
#if defined(__x86_64__) || defined(__i386__)
    return true;
#else
    return false;
#endif
}

MachineReport reportMachine(const ReportInputs& in) {
    const SystemRoots& roots = in.system.roots;
    SystemCalls& calls = *in.system.calls;
    MachineReport report;
    report.user = in.account.user;
    report.uid = in.account.uid;
    report.binary = in.binary;
    report.capable = in.direct.capable;
    report.portInstructions = in.portInstructions;
    report.lockdown = kernelLockdown(roots);

    const Discovery found = discoverPorts(roots);
    report.modules = loadedDrivers(roots);

    // The text already held in the direct access facts goes first; the file is read now only where
    // that text is empty.
    const std::vector<IoRegion> regions =
        parseIoPorts(in.direct.ioports.empty() ? readIoPorts(roots) : in.direct.ioports);
    // A reader without the privilege sees every range as 0-0, so a single nonzero bound shows that
    // the addresses are real. An empty list counts as not shown.
    report.ioportsShown = std::any_of(regions.begin(), regions.end(), [](const IoRegion& r) {
        return r.first != 0 || r.last != 0;
    });
    const auto firmware = firmwarePorts(roots);

    for (std::size_t lpt = 0; lpt < report.ports.size(); ++lpt) {
        PortReport& port = report.ports.at(lpt);
        port.lpt = lpt;
        port.base = kLptPorts.at(lpt).base;
        port.firmware = std::any_of(firmware.begin(), firmware.end(), [&](const auto& range) {
            return range.first <= port.base && port.base <= range.second;
        });
        if (report.ioportsShown) {
            // rfind from position 0 is a prefix test: a region named "parport0" belongs to the
            // kernel's own parallel port driver and is not reported as another driver.
            if (const IoRegion* region = regionAt(regions, port.base);
                region != nullptr && region->name.rfind("parport", 0) != 0) {
                port.otherDriver = region->name;
            }
        }
        port.directGranted = in.direct.lpt.at(lpt);
    }
    for (const DiscoveredPort& p : found.ports) {
        const std::optional<std::size_t> at = lptAt(p.base);
        if (!at) {
            OtherPort other;
            other.parport = p.number;
            other.base = p.base;
            other.device = p.device;
            other.file = deviceFile(calls, in.account, p.device);
            other.registered = p.registered;
            other.active = p.active;
            if (other.file.exists) {
                other.program = processHolding(roots, p.device);
            }
            other.open = openVerdict(other.file, in.account);
            // Only the wording is replaced, and only with ppdev loaded; without it the text from
            // openVerdict stands.
            if (!other.file.exists && report.modules.ppdev) {
                other.open.text = "no, there is no device file " + p.device;
            }
            report.others.push_back(std::move(other));
            continue;
        }
        PortReport& port = report.ports.at(*at);
        if (port.listed) {
            continue; // the first listed at the address, as the panel takes it
        }
        port.listed = true;
        port.parport = p.number;
        port.device = p.device;
        port.registered = p.registered;
        port.active = p.active;
        port.file = deviceFile(calls, in.account, p.device);
        if (port.file.exists) {
            port.program = processHolding(roots, p.device);
        }
    }
    // A pass of its own, because rows that no discovered port filled need a verdict too; theirs is
    // taken on a default DeviceFile and then reworded.
    for (PortReport& port : report.ports) {
        port.open = openVerdict(port.file, in.account);
        if (!port.listed) {
            port.open.text = "no, the kernel lists no port here";
        } else if (!port.file.exists && report.modules.ppdev) {
            port.open.text = "no, there is no device file " + port.device;
        }
    }
    decide(report, in.account, in.direct);
    return report;
}

} // namespace ploketa::ports
