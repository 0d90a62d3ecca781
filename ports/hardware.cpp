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

// Why the kernel refused ioperm to a program that held CAP_SYS_RAWIO. A
// locked-down kernel refuses it with EPERM; so may a container or a
// security policy, which the kernel does not name.
std::string directRefusal(const DirectAccess& direct, const std::string& lockdown) {
    std::string text = "direct port I/O refused by the kernel (ioperm: ";
    text += std::strerror(direct.error);
    text += ")";
    if (direct.error == ENOSYS) {
        text += ": this kernel has no ioperm";
    } else if (direct.error == EPERM && !lockdown.empty()) {
        text += lockdown == "none" ? ", though it is not locked down"
                                   : ": the kernel is locked down (" + lockdown + ")";
    }
    return text + "; use the ppdev driver instead";
}

// Who has a port that was refused: its name for the line ("ploketa (pid
// 4242)", "the printer driver lp (lp0)"; empty where it cannot be seen),
// and whether it is a program rather than a driver of the kernel.
struct Holder {
    std::string name;
    bool program = false;
};

// The printer driver where it is using the port now, whoever else has the
// device file open; else the program that holds the file open where this
// process may see it; else the driver that has claimed the port.
Holder holder(const SystemRoots& roots, const std::string& device, const DiscoveredPort* listed) {
    const std::string active = listed == nullptr ? std::string() : listed->active;
    if (active.rfind("lp", 0) == 0) {
        return {"the printer driver lp (" + active + ")", false};
    }
    if (std::string process = processHolding(roots, device); !process.empty()) {
        return {process, true};
    }
    if (active.empty()) {
        return {};
    }
    if (active.rfind("ppdev", 0) == 0) {
        return {"a program through ppdev (" + active + ")", true};
    }
    return {"the kernel's " + active, false};
}

// A held port's refusal and who holds it. A shared claim that waited in
// vain waited for a program, not a print job, where a program has the
// port.
std::string heldRefusal(const Refusal& refusal, const Holder& who) {
    const std::string text =
        refusal.waitedOut && who.program ? heldByAnotherProgram().text : refusal.text;
    return who.name.empty() ? text : text + "; held by " + who.name;
}

// A device named for `lpt` that was named for `first` already.
std::string namedTwice(std::size_t first, std::size_t lpt) {
    const std::string name(kLptPorts.at(first).name);
    return "already " + name + "'s (named twice): name another device with --" + lptKey(lpt) +
           "=, or drop --" + lptKey(lpt) + " or --" + lptKey(first);
}

// The LPT at the address of a port named for `owner`.
std::string namedElsewhere(std::size_t owner, std::size_t lpt) {
    const std::string name(kLptPorts.at(owner).name);
    return "the port here is " + name + "'s (named with --" + lptKey(owner) + "), not driven as " +
           std::string(kLptPorts.at(lpt).name) + " too: choose " + name + " (--port=" + name + ")";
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

int attachHardware(PortSpace& space, const Request& request, const DirectAccess& direct,
                   std::FILE* err, Refusals* refusals) {
    System system;
    system.roots = SystemRoots::fromEnvironment();
    return attachHardware(space, request, direct, err, system, refusals);
}

namespace {

// What the start-up found and did at one LPT address.
struct PortAtStart {
    bool named = false;     // the user chose the device for it
    bool attached = false;  // a port serves it
    bool leftAlone = false; // the port there is another's: the kernel's, or a named device's
    const DiscoveredPort* listed = nullptr; // the kernel's port there
    std::string refusedDevice;              // the device file refused, if any
    std::string refusal;                    // why, said once the rest is known

    // A port the user named, or one found there, was refused.
    [[nodiscard]] bool refused() const { return !attached && (named || !refusal.empty()); }
    // Its device file and why, as its own line says it.
    [[nodiscard]] std::string why() const {
        return refusedDevice.empty() ? refusal : refusedDevice + ": " + refusal;
    }
};

// The attaching of the real ports, in the order it happens: the devices
// named on the command line, the ports the kernel lists, direct port I/O
// where neither served; then what was refused, and what is missing.
class Attaching {
public:
    Attaching(PortSpace& space, const Request& request, const DirectAccess& direct, std::FILE* err,
              const System& system)
        : space_(space), request_(request), direct_(direct), err_(err), system_(system),
          lines_(err), found_(discoverPorts(system_.roots)) {}

    // Devices named on the command line, whatever their own address: a
    // PCIe card's port, say. A refusal leaves that LPT empty.
    void attachNamed() {
        for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
            const std::string& device = request_.lptDevices.at(lpt);
            if (device.empty()) {
                continue;
            }
            PortAtStart& port = ports_.at(lpt);
            port.named = true;
            const std::string resolved = canonical(device);
            if (const auto first = std::find(namedDevices_.begin(), namedDevices_.end(), resolved);
                first != namedDevices_.end()) {
                // This program has it already (or was refused it) for an LPT
                // before: not to be claimed against itself.
                const std::size_t owner = namedLpts_.at(first - namedDevices_.begin());
                port.refusedDevice = device;
                port.refusal = namedTwice(owner, lpt);
                lines_.say(lptLabel(lpt) + ": " + port.why());
                continue;
            }
            namedDevices_.push_back(resolved);
            namedLpts_.push_back(lpt);
            auto opened = PpdevPort::open(system_, device, lptLabel(lpt),
                                          listedAs(device) != nullptr, accessFailures());
            if (auto* ppdev = std::get_if<std::shared_ptr<PpdevPort>>(&opened)) {
                attach(lpt, *ppdev);
            } else {
                const Refusal& refusal = std::get<Refusal>(opened);
                port.refusedDevice = device;
                port.refusal =
                    refusal.held
                        ? heldRefusal(refusal, holder(system_.roots, device, listedAs(device)))
                        : refusal.text;
                lines_.say(lptLabel(lpt) + ": " + port.why());
            }
        }
    }

    // The machine's own ports at the standard addresses, as the kernel's
    // parport driver lists them.
    void attachListed() {
        for (const DiscoveredPort& p : found_.ports) {
            const std::optional<std::size_t> at = lptAt(p.base);
            if (const auto named =
                    std::find(namedDevices_.begin(), namedDevices_.end(), canonical(p.device));
                named != namedDevices_.end()) {
                // The port is the named device's, opened or refused: the LPT
                // at its own address does not take it again, by its device
                // or by direct port I/O, and says whose it is.
                const std::size_t owner = namedLpts_.at(named - namedDevices_.begin());
                if (at && *at != owner && !ports_.at(*at).named) {
                    PortAtStart& there = ports_.at(*at);
                    there.leftAlone = true;
                    there.refusedDevice = p.device;
                    there.refusal = namedElsewhere(owner, *at);
                }
                continue;
            }
            if (!at) {
                lines_.say(p.device + " is at " + hexAddress(p.base) +
                           ", not at a standard LPT address: attach it with --" + lptKey(0) + "=" +
                           p.device + " (" + otherLptOptions() + ")");
                continue;
            }
            const std::size_t lpt = *at;
            PortAtStart& port = ports_.at(lpt);
            port.listed = &p;
            if (port.named || port.attached) {
                continue;
            }
            auto opened = PpdevPort::open(system_, p.device, lptLabel(lpt), true, accessFailures());
            if (auto* ppdev = std::get_if<std::shared_ptr<PpdevPort>>(&opened)) {
                attach(lpt, *ppdev);
            } else {
                refuse(lpt, p, std::get<Refusal>(opened));
            }
        }
    }

    // Direct port I/O where no device file served, at an address where a
    // port is: one the kernel lists, or one that answers.
    void attachDirect() {
        const std::vector<IoRegion> regions =
            parseIoPorts(direct_.ioports.empty() ? readIoPorts(system_.roots) : direct_.ioports);
        for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
            PortAtStart& port = ports_.at(lpt);
            if (port.attached || port.named || port.leftAlone) {
                continue;
            }
            if (!direct_.lpt.at(lpt)) {
                needDirect_ = true;
                continue;
            }
            const std::uint16_t base = kLptPorts.at(lpt).base;
            bool there = port.listed != nullptr;
            if (!there) {
                const IoRegion* region = regionAt(regions, base);
                if (region != nullptr && region->name.rfind("parport", 0) != 0) {
                    port.refusal = "the kernel's driver " + region->name + " has the ports " +
                                   hexAddress(region->first) + "-" + hexAddress(region->last) +
                                   "; not taken by direct port I/O";
                    continue;
                }
                there = region != nullptr || DirectPort::answers(*system_.calls, base);
            }
            if (!there) {
                continue;
            }
            attach(lpt, std::make_shared<DirectPort>(system_.calls, base));
            if (!port.refusal.empty()) {
                port.refusal += "; using direct port I/O instead";
            }
        }
    }

    // The refusals in the table's order, one line a cause: ports refused
    // for the same reason share it ("LPT1 (0x378, /dev/parport0) and LPT2
    // (0x278, /dev/parport1): permission denied: ..."); one alone reads
    // "LPT1 (0x378): /dev/parport0: ...".
    void sayRefusals(Refusals* refusals) {
        PerLpt<bool> said{};
        for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
            const std::string& why = ports_.at(lpt).refusal;
            // A named device's refusal was said as it came.
            if (why.empty() || said.at(lpt) || ports_.at(lpt).named) {
                continue;
            }
            std::vector<std::size_t> alike;
            for (std::size_t other = lpt; other < kLptCount; ++other) {
                if (ports_.at(other).refusal == why && !ports_.at(other).named) {
                    alike.push_back(other);
                    said.at(other) = true;
                }
            }
            lines_.say(refusedWhere(alike) + ": " + why);
        }
        if (refusals != nullptr) {
            for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
                const PortAtStart& port = ports_.at(lpt);
                refusals->at(lpt) = port.refused() ? std::optional(port.why()) : std::nullopt;
            }
        }
    }

    // What the machine lacks for the ports: the driver, the kernel's grant
    // of direct port I/O, or any port at all.
    void sayWhatIsMissing() {
        const int count = attached();
        const bool directRefused = direct_.capable && !direct_.granted;
        const bool nothingTried = std::none_of(ports_.begin(), ports_.end(), [](const auto& p) {
            return p.named || !p.refusal.empty();
        });
        const bool noPort = count == 0 && found_.ports.empty() && nothingTried;
        if (noPort && request_.quiet) {
            // A machine without a port is no failure; a capability given to
            // the binary and refused by the kernel is.
            if (directRefused && startedPrivileged()) {
                lines_.say(directRefusal(direct_, kernelLockdown(system_.roots)));
            }
        } else if (noPort) {
            // The usual case on a machine without a port: one line says it all.
            const std::string where = system_.roots.proc + "/sys/dev/parport";
            std::string line = "no parallel ports found (";
            line += found_.driverLoaded ? "none listed in " + where : "no " + where;
            if (direct_.granted) {
                line += ", and none answers at " + lptBaseList("or");
            }
            line += "): load the parport_pc and ppdev modules (sudo modprobe -a parport_pc ppdev)";
            if (directRefused) {
                line += "; " + directRefusal(direct_, kernelLockdown(system_.roots));
            }
            lines_.say(line);
        } else if (directRefused && needDirect_) {
            lines_.say(directRefusal(direct_, kernelLockdown(system_.roots)));
        }
        if (count == 0 && request_.hardwareOnly) {
            lines_.say("no real port attached: " + lptNameList("and") +
                       " stay empty (writes go nowhere, reads give 0xFF)");
        }
    }

    [[nodiscard]] int attached() const {
        return static_cast<int>(
            std::count_if(ports_.begin(), ports_.end(), [](const auto& p) { return p.attached; }));
    }

private:
    // Where an attached port says a failed access: nowhere once start-up's
    // stream may be gone, where the user asks the port instead.
    [[nodiscard]] std::FILE* accessFailures() const {
        return request_.sayAccessFailures ? err_ : nullptr;
    }

    void attach(std::size_t lpt, std::shared_ptr<PortDevice> device) {
        space_.attach(kLptPorts.at(lpt).base, kLptSpan, std::move(device));
        ports_.at(lpt).attached = true;
    }

    // The port the kernel lists behind a named device file, if any.
    [[nodiscard]] const DiscoveredPort* listedAs(const std::string& device) const {
        const std::string wanted = canonical(device);
        for (const DiscoveredPort& p : found_.ports) {
            if (canonical(p.device) == wanted) {
                return &p;
            }
        }
        return nullptr;
    }

    // The ports a refusal is about, with their device files.
    [[nodiscard]] std::string refusedWhere(const std::vector<std::size_t>& lpts) const {
        const auto one = [this](std::size_t lpt, bool alone) {
            const std::string& device = ports_.at(lpt).refusedDevice;
            if (device.empty()) {
                return lptLabel(lpt);
            }
            if (alone) {
                return lptLabel(lpt) + ": " + device;
            }
            const LptPort& port = kLptPorts.at(lpt);
            return std::string(port.name) + " (" + hexAddress(port.base) + ", " + device + ")";
        };
        if (lpts.size() == 1) {
            return one(lpts.front(), true);
        }
        std::string where;
        for (std::size_t i = 0; i < lpts.size(); ++i) {
            where += (i == 0 ? "" : i + 1 == lpts.size() ? " and " : ", ") + one(lpts[i], false);
        }
        return where;
    }

    // A listed port whose device file was refused; naming the holder walks
    // every process's open files, so it is done only where the line says it.
    void refuse(std::size_t lpt, const DiscoveredPort& p, const Refusal& refusal) {
        PortAtStart& port = ports_.at(lpt);
        port.refusedDevice = p.device;
        port.refusal = refusal.text;
        if (refusal.held) {
            // The kernel's lock on the port stands, whatever way round it
            // this process may have.
            port.leftAlone = true;
            port.refusal = heldRefusal(refusal, holder(system_.roots, p.device, &p));
            if (direct_.lpt.at(lpt)) {
                port.refusal += "; not taken by direct port I/O either";
            }
        } else if (!p.registered.empty() && direct_.lpt.at(lpt)) {
            // ppdev is out of reach, but another driver is registered on the
            // port and may use it at any moment.
            port.leftAlone = true;
            const std::string who = holder(system_.roots, p.device, &p).name;
            port.refusal += "; not taken by direct port I/O either, as " +
                            (who.empty() ? registeredNames(p) : who) + " is registered on it";
        }
    }

    PortSpace& space_;
    const Request& request_;
    const DirectAccess& direct_;
    std::FILE* err_;
    const System& system_;
    Lines lines_;
    PerLpt<PortAtStart> ports_{};
    std::vector<std::string> namedDevices_; // resolved, to tell one named twice
    std::vector<std::size_t> namedLpts_;    // the LPT each was named for
    Discovery found_;
    bool needDirect_ = false; // a port wanted direct I/O that was not granted
};

} // namespace

int attachHardware(PortSpace& space, const Request& request, const DirectAccess& direct,
                   std::FILE* err, const System& system, Refusals* refusals) {
    Attaching attaching(space, request, direct, err, system);
    attaching.attachNamed();
    attaching.attachListed();
    attaching.attachDirect();
    attaching.sayRefusals(refusals);
    attaching.sayWhatIsMissing();
    return attaching.attached();
}

} // namespace ploketa::ports
