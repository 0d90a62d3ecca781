#include "ports/hardware.h"

#include "link/one_line.h"
#include "link/port_io.h"
#include "ports/devices.h"
#include "ports/discovery.h"
#include "ports/privileges.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ploketa::ports {

namespace {

// The path with links resolved, to tell one device file named twice.
std::string canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result = resolved;
    std::free(resolved);
    return result;
}

std::string directRefusal(const DirectAccess& direct) {
    std::string text = "direct port I/O refused by the kernel (ioperm: ";
    text += std::strerror(direct.error);
    text += direct.error == ENOSYS ? "): this kernel has no ioperm (or is locked down)"
                                   : "): the kernel is locked down";
    return text + "; use the ppdev driver instead";
}

// Who has the port, for a refusal: the program that holds its device file
// open where this process may see it, else the driver that has claimed it.
std::string holder(const SystemRoots& roots, const std::string& device,
                   const DiscoveredPort* listed) {
    if (std::string process = processHolding(roots, device); !process.empty()) {
        return process;
    }
    if (listed == nullptr || listed->active.empty()) {
        return {};
    }
    const std::string& name = listed->active;
    if (name.rfind("lp", 0) == 0) {
        return "the printer driver lp (" + name + ")";
    }
    if (name.rfind("ppdev", 0) == 0) {
        return "a program through ppdev (" + name + ")";
    }
    return "the kernel's " + name;
}

std::string heldBy(const Refusal& refusal, const std::string& who) {
    return refusal.held && !who.empty() ? "; held by " + who : std::string();
}

std::string registeredNames(const DiscoveredPort& port) {
    std::string names;
    for (const std::string& name : port.registered) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}

// The innermost region the kernel has given out that holds the data or the
// status register at `base`.
const IoRegion* regionAt(const std::vector<IoRegion>& regions, std::uint16_t base) {
    for (const IoRegion& region : regions) {
        if (region.first <= base + 1u && base <= region.last) {
            return &region;
        }
    }
    return nullptr;
}

class Lines {
public:
    explicit Lines(std::FILE* err) : err_(err) {}
    void say(const std::string& line) {
        if (err_ != nullptr) {
            std::fprintf(err_, "ploketa: %s\n", oneLine(line).c_str());
            std::fflush(err_);
        }
    }

private:
    std::FILE* err_;
};

} // namespace

DirectAccess acquireDirectAccess(SystemCalls& calls) {
    DirectAccess access;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
    const bool known = calls.capget(&header, sets.data()) == 0;

    const std::size_t index = CAP_TO_INDEX(CAP_SYS_RAWIO);
    const std::uint32_t rawio = CAP_TO_MASK(CAP_SYS_RAWIO);
    if (known && (sets.at(index).permitted & rawio) != 0) {
        access.capable = true;
        if ((sets.at(index).effective & rawio) == 0) {
            auto raised = sets;
            raised.at(index).effective |= rawio;
            header = {_LINUX_CAPABILITY_VERSION_3, 0};
            calls.capset(&header, raised.data());
        }
        // Data and status register of each port; ioperm's grant outlives
        // the capability.
        for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
            if (calls.ioperm(kLptPorts.at(lpt).base, 2, 1) == 0) {
                access.lpt.at(lpt) = true;
                access.granted = true;
            } else if (access.error == 0) {
                access.error = errno;
            }
        }
    }

    // Drop everything: effective, permitted and inheritable (the ambient
    // set follows the last two).
    const bool held = !known || std::any_of(sets.begin(), sets.end(), [](const auto& s) {
        return s.effective != 0 || s.permitted != 0 || s.inheritable != 0;
    });
    access.dropped = true;
    if (held) {
        std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> none{};
        header = {_LINUX_CAPABILITY_VERSION_3, 0};
        access.dropped = calls.capset(&header, none.data()) == 0;
    }
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> after{};
    header = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (calls.capget(&header, after.data()) == 0 &&
        std::any_of(after.begin(), after.end(), [](const auto& s) {
            return s.effective != 0 || s.permitted != 0 || s.inheritable != 0;
        })) {
        access.dropped = false;
    }
    return access;
}

DirectAccess acquireDirectAccess() {
    RealSystemCalls calls;
    // Read while root's capabilities still let the kernel show addresses.
    const std::string ioports = readIoPorts(SystemRoots::fromEnvironment());
    DirectAccess access = acquireDirectAccess(calls);
    access.ioports = ioports;
    if (!access.dropped) {
        std::fputs("ploketa: cannot drop the process's capabilities; refusing to run with "
                   "privileges\n",
                   stderr);
        std::exit(EXIT_FAILURE);
    }
    const bool privileged = startedPrivileged();
    if (privileged) {
        clearCodeLoadingEnvironment();
    }
    // The port grant outlives the capabilities and would pass to any
    // program started from here; the program starts none, and what it
    // might start could gain nothing at exec either.
    if (!forbidNewPrivileges() && (privileged || access.granted)) {
        std::fputs("ploketa: cannot set no_new_privs; refusing to run with privileges\n", stderr);
        std::exit(EXIT_FAILURE);
    }
    return access;
}

int attachHardware(PortSpace& space, const Request& request, const DirectAccess& direct,
                   std::FILE* err, PerLpt<bool>* refusedAt) {
    System system;
    system.roots = SystemRoots::fromEnvironment();
    return attachHardware(space, request, direct, err, system, refusedAt);
}

int attachHardware(PortSpace& space, const Request& request, const DirectAccess& direct,
                   std::FILE* err, const System& system, PerLpt<bool>* refusedAt) {
    Lines lines(err);
    PerLpt<bool> attached{};
    PerLpt<bool> named{};        // the user chose the device for this LPT
    PerLpt<bool> leftAlone{};    // the kernel gives the port to another
    PerLpt<std::string> refused; // a refusal, said once the rest is known
    std::vector<std::string> namedDevices;

    // Devices named on the command line, whatever their own address: a
    // PCIe card's port, say. A refusal leaves that LPT empty.
    for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
        const std::string& device = request.lptDevices.at(lpt);
        if (device.empty()) {
            continue;
        }
        named.at(lpt) = true;
        namedDevices.push_back(canonical(device));
        auto opened = PpdevPort::open(system.calls, device, lptLabel(lpt), false, err);
        if (auto* port = std::get_if<std::shared_ptr<PpdevPort>>(&opened)) {
            space.attach(kLptPorts.at(lpt).base, kLptSpan, *port);
            attached.at(lpt) = true;
        } else {
            const Refusal& refusal = std::get<Refusal>(opened);
            lines.say(lptLabel(lpt) + ": " + device + ": " + refusal.text +
                      (refusal.held ? heldBy(refusal, holder(system.roots, device, nullptr))
                                    : std::string()));
        }
    }

    // The machine's own ports at the standard addresses, as the kernel's
    // parport driver lists them.
    const Discovery found = discoverPorts(system.roots);
    PerLpt<const DiscoveredPort*> listed{};
    for (const DiscoveredPort& p : found.ports) {
        if (std::find(namedDevices.begin(), namedDevices.end(), canonical(p.device)) !=
            namedDevices.end()) {
            continue;
        }
        const std::optional<std::size_t> at = lptAt(p.base);
        if (!at) {
            lines.say(p.device + " is at " + hexAddress(p.base) +
                      ", not at a standard LPT address: attach it with --" + lptKey(0) + "=" +
                      p.device + " (" + otherLptOptions() + ")");
            continue;
        }
        const std::size_t lpt = *at;
        listed.at(lpt) = &p;
        if (named.at(lpt) || attached.at(lpt)) {
            continue;
        }
        auto opened = PpdevPort::open(system.calls, p.device, lptLabel(lpt), true, err);
        if (auto* port = std::get_if<std::shared_ptr<PpdevPort>>(&opened)) {
            space.attach(kLptPorts.at(lpt).base, kLptSpan, *port);
            attached.at(lpt) = true;
            continue;
        }
        const Refusal& refusal = std::get<Refusal>(opened);
        refused.at(lpt) = lptLabel(lpt) + ": " + p.device + ": " + refusal.text;
        // Naming the holder walks every process's open files: done only
        // where the line says it.
        if (refusal.held) {
            // The kernel's lock on the port stands, whatever way round it
            // this process may have.
            leftAlone.at(lpt) = true;
            refused.at(lpt) += heldBy(refusal, holder(system.roots, p.device, &p));
            if (direct.lpt.at(lpt)) {
                refused.at(lpt) += "; not taken by direct port I/O either";
            }
        } else if (!p.registered.empty() && direct.lpt.at(lpt)) {
            // ppdev is out of reach, but another driver is registered on the
            // port and may use it at any moment.
            leftAlone.at(lpt) = true;
            const std::string who = holder(system.roots, p.device, &p);
            refused.at(lpt) += "; not taken by direct port I/O either, as " +
                               (who.empty() ? registeredNames(p) : who) + " is registered on it";
        }
    }

    // Direct port I/O where no device file served, at an address where a
    // port is: one the kernel lists, or one that answers.
    const std::vector<IoRegion> regions =
        parseIoPorts(direct.ioports.empty() ? readIoPorts(system.roots) : direct.ioports);
    bool needDirect = false;
    for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
        if (attached.at(lpt) || named.at(lpt) || leftAlone.at(lpt)) {
            continue;
        }
        if (!direct.lpt.at(lpt)) {
            needDirect = true;
            continue;
        }
        const std::uint16_t base = kLptPorts.at(lpt).base;
        bool there = listed.at(lpt) != nullptr;
        if (!there) {
            const IoRegion* region = regionAt(regions, base);
            if (region != nullptr && region->name.rfind("parport", 0) != 0) {
                refused.at(lpt) = lptLabel(lpt) + ": the kernel's driver " + region->name +
                                  " has the ports " + hexAddress(region->first) + "-" +
                                  hexAddress(region->last) + "; not taken by direct port I/O";
                continue;
            }
            there = region != nullptr || DirectPort::answers(*system.calls, base);
        }
        if (!there) {
            continue;
        }
        space.attach(base, kLptSpan, std::make_shared<DirectPort>(system.calls, base));
        attached.at(lpt) = true;
        if (!refused.at(lpt).empty()) {
            refused.at(lpt) += "; using direct port I/O instead";
        }
    }
    for (const std::string& line : refused) {
        if (!line.empty()) {
            lines.say(line);
        }
    }
    if (refusedAt != nullptr) {
        for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
            refusedAt->at(lpt) = !attached.at(lpt) && (named.at(lpt) || !refused.at(lpt).empty());
        }
    }

    const int count = static_cast<int>(std::count(attached.begin(), attached.end(), true));
    const bool directRefused = direct.capable && !direct.granted;
    const bool anyNamed = std::find(named.begin(), named.end(), true) != named.end();
    const bool anyRefused = std::any_of(refused.begin(), refused.end(),
                                        [](const std::string& line) { return !line.empty(); });
    if (count == 0 && found.ports.empty() && !anyNamed && !anyRefused && request.quiet) {
        // A machine without a port is no failure; a capability given to
        // the binary and refused by the kernel is.
        if (directRefused && startedPrivileged()) {
            lines.say(directRefusal(direct));
        }
    } else if (count == 0 && found.ports.empty() && !anyNamed && !anyRefused) {
        // The usual case on a machine without a port: one line says it all.
        const std::string where = system.roots.proc + "/sys/dev/parport";
        std::string line = "no parallel ports found (";
        line += found.driverLoaded ? "none listed in " + where : "no " + where;
        if (direct.granted) {
            line += ", and none answers at " + lptBaseList("or");
        }
        line += "): load the parport_pc and ppdev modules (sudo modprobe -a parport_pc ppdev)";
        if (directRefused) {
            line += "; " + directRefusal(direct);
        }
        lines.say(line);
    } else if (directRefused && needDirect) {
        lines.say(directRefusal(direct));
    }
    if (count == 0 && request.hardwareOnly) {
        lines.say("no real port attached: " + lptNameList("and") +
                  " stay empty (writes go nowhere, reads give 0xFF)");
    }
    return count;
}

} // namespace ploketa::ports
