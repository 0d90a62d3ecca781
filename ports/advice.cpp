// What the panel would use for each port, as it decides at start, and the
// fixes that would change a port it cannot drive.
#include "ports/report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace ploketa::ports {

namespace {

// A search backwards from position 0 can match at the start alone, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// An empty lockdown text means the state is not known, and counts here as not locked.
bool lockedDown(const MachineReport& report) {
    return !report.lockdown.empty() && report.lockdown != "none";
}

// Another program has claimed the port through ppdev.
bool heldByProgram(const PortReport& port) { return startsWith(port.active, "ppdev"); }

// Falls back on the active device's name when the program could not be identified.
std::string holderName(const PortReport& port) {
    return port.program.empty() ? "a program through ppdev (" + port.active + ")"
                                : port.program + " through ppdev";
}

// The empty list is ruled out first, because all_of is true for it and a port with no driver would
// pass as the printer's.
bool onlyPrinterRegistered(const PortReport& port) {
    return !port.registered.empty() &&
           std::all_of(port.registered.begin(), port.registered.end(),
                       [](const std::string& name) { return startsWith(name, "lp"); });
}

// Explains the state of direct port I/O, with the most basic obstacle first. It describes the
// access itself and not whether the panel will use it; decideUse settles that.
std::string directText(const MachineReport& report, const PortReport& port,
                       const DirectAccess& direct) {
    if (!report.portInstructions) {
        return "no, this processor has no port instructions";
    }
    if (port.directGranted) {
        return "yes, granted at start with CAP_SYS_RAWIO (dropped since)";
    }
    // Three cases: locked down, known not to be, and unknown, where nothing is added to the text.
    const std::string lockdown =
        lockedDown(report)        ? "; the kernel is locked down (" + report.lockdown + ")"
        : report.lockdown.empty() ? std::string()
                                  : std::string("; the kernel is not locked down");
    // With the capability held, the refusal came from the kernel, so its error is quoted;
    // otherwise the missing capability is reason enough.
    if (report.capable) {
        return std::string("no, the kernel refused it (") + std::strerror(direct.error) +
               (direct.error == ENOSYS ? ": this kernel has no ioperm" : "") + ")" + lockdown;
    }
    return "no, the program has no CAP_SYS_RAWIO" + lockdown;
}

// Sets use and why together; the first case that fits returns. A listed port is settled entirely
// inside the first block, so the firmware and otherDriver tests apply just to ports the kernel
// does not list.
void decideUse(PortReport& port) {
    const std::string& device = port.device;
    if (port.listed) {
        // Comes before the permission test: the device file may well open for this user while
        // another program has the port claimed.
        if (heldByProgram(port)) {
            port.use = Use::Nothing;
            port.why =
                "held by " + holderName(port) + "; the panel leaves it alone, direct port I/O too";
            return;
        }
        if (port.open.kind == OpenVerdict::Kind::Yes) {
            port.use = Use::Ppdev;
            // The use is the same in all three cases and only the explanation differs. A driver
            // active now is named ahead of those merely registered, since it is the one that
            // causes a wait.
            if (!port.active.empty()) {
                port.why = "once " + port.active +
                           " has let go of it: that driver is using it now (printing?), and the "
                           "panel waits 2 s at most";
            } else if (!port.registered.empty()) {
                port.why = "shared with " + joined(port.registered) +
                           ": nothing prints through the port while the panel runs";
            } else {
                port.why = device + " opens for this user";
            }
            return;
        }
        if (!port.directGranted) {
            port.use = Use::Nothing;
            port.why = device + " cannot be opened, and direct port I/O is not granted";
            return;
        }
        // Direct port I/O bypasses parport's sharing, so a registered driver would not know that
        // its port is being written to. The port is left unused instead.
        if (!port.registered.empty()) {
            port.use = Use::Nothing;
            port.why = device + " cannot be opened, and direct port I/O would go behind " +
                       joined(port.registered) + ", registered on the port";
            return;
        }
        port.use = Use::Direct;
        port.why = device + " cannot be opened";
        return;
    }
    if (!port.directGranted) {
        port.use = Use::Nothing;
        port.why = port.firmware ? "the firmware describes a port here, but the kernel's "
                                   "parport driver does not list it"
                                 : "no port is known here";
        return;
    }
    // These I/O ports belong to a driver outside parport, so even granted access is not used on
    // them.
    if (!port.otherDriver.empty()) {
        port.use = Use::Nothing;
        port.why = "the kernel's driver " + port.otherDriver + " has these I/O ports";
        return;
    }
    if (port.firmware) {
        port.use = Use::Direct;
        port.why = "the firmware describes a port here";
        return;
    }
    // Nothing vouches for a port at this address, so the decision is left open until something
    // answers there.
    port.use = Use::DirectIfAnswers;
    port.why = "none is known here, and this command does not probe";
}

// The fixes that, all done, would make `port` drivable one way; nothing
// where that way is closed.
using Path = std::optional<std::vector<Fix>>;

// Chooses between a new login alone and joining the group first, by what the user database says
// now. The texts depend on the user and group alone, so the same step for several ports can be
// merged by add.
Fix groupFix(const MachineReport& report, const Account& account, const std::string& group) {
    if (account.inDatabaseGroup(group)) {
        return {Fix::Kind::LogInAgain,
                "",
                "log out and in again (or reboot)",
                report.user + " was added to group " + group + " after this session began",
                {}};
    }
    return {Fix::Kind::JoinGroup,
            "sudo adduser " + report.user + " " + group,
            "log out and in again",
            "the device files belong to group " + group,
            {}};
}

// Ending the program that holds the port.
Fix stopProgram(const PortReport& port) {
    // Without a pid there is no command to offer, so the reason carries the way to find the
    // program.
    if (port.program.empty()) {
        return {Fix::Kind::StopProgram,
                "",
                "",
                "a program this user cannot see holds " + port.device + " (" + port.active +
                    "); sudo fuser -v " + port.device + " names it",
                {}};
    }
    // Expects the program text to end in "(pid N)". For "cat (pid 42)", 12 characters long, the
    // mark is at 4, so the number starts at 9 and has 12 - 4 - 6 = 2 digits. Searching from the
    // end keeps a similar text inside the program's name from being taken for the pid.
    const std::size_t pid = port.program.rfind("(pid ");
    const std::string number =
        pid == std::string::npos ? "" : port.program.substr(pid + 5, port.program.size() - pid - 6);
    return {Fix::Kind::StopProgram,
            number.empty() ? "" : "kill " + number,
            "",
            port.program + " holds " + port.device + ": close it",
            {}};
}

// What lets this user open the port's existing device file; nothing where
// it opens already, or where nothing would.
std::vector<Fix> openFixes(const MachineReport& report, const Account& account,
                           const PortReport& port) {
    std::vector<Fix> fixes;
    // The three kinds that break out at once give an empty list, which does not tell "opens
    // already" from "cannot be opened"; ppdevPath sorts out the latter kinds before it calls,
    // except for a port held by a program.
    switch (port.open.kind) {
    case OpenVerdict::Kind::Yes:
    case OpenVerdict::Kind::NoDevice:
    case OpenVerdict::Kind::NotADevice:
        break;
    case OpenVerdict::Kind::NotInGroup:
        // The file moves to lp before the account is told to join a group. groupStep answers for
        // the time after that command, so it names lp here and not root.
        if (port.file.gid == 0) {
            fixes.push_back({Fix::Kind::Permissions,
                             regroupCommand(port.device),
                             "",
                             port.device + " belongs to group root, which no user should join",
                             {}});
        }
        if (const std::optional<GroupStep> step = groupStep(port.file, account)) {
            fixes.push_back(groupFix(report, account, step->group));
        }
        break;
    // The verdict has already found the account in this group in the database, so groupFix
    // normally comes down to a new login.
    case OpenVerdict::Kind::LogInAgain:
        fixes.push_back(groupFix(report, account, port.open.group));
        break;
    case OpenVerdict::Kind::ModeDenies:
        fixes.push_back({Fix::Kind::Permissions,
                         permissionsCommand(port.file, account, port.device),
                         "",
                         "the permissions of " + port.device + " were changed",
                         {}});
        // Changing the mode may not be enough: an account that is neither owner nor member must
        // also get into the group. For the owner there is no step, and the chmod stands alone.
        if (const std::optional<GroupStep> step = groupStep(port.file, account)) {
            fixes.push_back(groupFix(report, account, step->group));
        }
        break;
    }
    return fixes;
}

// Loading the port drivers, for a port the kernel does not list or a
// device file that is not there; none where all that could serve are
// loaded.
std::optional<Fix> loadModules(const MachineReport& report, const PortReport& port) {
    const std::optional<DriverRemedy> remedy =
        driverRemedy(report.modules, port.listed, port.device);
    if (!remedy) {
        return std::nullopt;
    }
    return Fix{Fix::Kind::LoadModules, remedy->command, remedy->then, remedy->why, {}};
}

// Tells three results apart: no value where ppdev cannot be made to serve, an empty list where
// nothing needs fixing, and otherwise fixes that must all be done.
Path ppdevPath(const MachineReport& report, const Account& account, const PortReport& port) {
    if (heldByProgram(port)) {
        // Once it has ended, the device file must still open for this user.
        std::vector<Fix> fixes{stopProgram(port)};
        const std::vector<Fix> open = openFixes(report, account, port);
        fixes.insert(fixes.end(), open.begin(), open.end());
        return fixes;
    }
    // An unlisted port is worth pursuing if the firmware describes it and parport_pc is not loaded
    // yet. Once that driver is loaded and still does not list the port, loading modules offers no
    // way forward.
    if (!port.listed && !(port.firmware && !report.modules.parportPc)) {
        return std::nullopt;
    }
    if (!port.listed || !port.file.exists) {
        const std::optional<Fix> load = loadModules(report, port);
        if (!load) {
            return std::nullopt;
        }
        std::vector<Fix> fixes{*load};
        // udev gives the new device file to root and group lp, mode 0660.
        if (account.uid != 0 && !account.inProcessGroup("lp")) {
            // The device file may not exist yet, so there is no gid to compare and lp is checked
            // by name. Root needs no group, as it will own the new file.
            fixes.push_back(groupFix(report, account, "lp"));
        }
        return fixes;
    }
    // Closed rather than empty: openFixes would return no fixes for this kind, which would read as
    // nothing left to do.
    if (port.open.kind == OpenVerdict::Kind::NotADevice) {
        return std::nullopt;
    }
    return openFixes(report, account, port);
}

Path directPath(const MachineReport& report, const PortReport& port) {
    // Each of these closes the way for good as far as the fixes here go. A program that has the
    // capability and was still refused, for instance, would gain nothing from setcap. The port
    // must also be known to the kernel or the firmware, so no advice is given for an address where
    // nothing is known.
    if (!report.portInstructions || lockedDown(report) || (report.capable && !port.directGranted) ||
        heldByProgram(port) || !port.otherDriver.empty() || !(port.listed || port.firmware)) {
        return std::nullopt;
    }
    std::vector<Fix> fixes;
    if (port.listed && !port.registered.empty()) {
        // The printer driver can be unloaded with the command below; any other registered driver
        // closes the direct way.
        if (!onlyPrinterRegistered(port)) {
            return std::nullopt;
        }
        fixes.push_back(
            {Fix::Kind::StopPrinter,
             "sudo modprobe -r lp",
             "to keep it from loading at boot, take lp out of /etc/modules and "
             "/etc/modules-load.d/*.conf",
             "the printer driver lp is registered on the port (" + joined(port.registered) + ")",
             {}});
    }
    // Skipped when access was granted at start, so a port blocked by the printer driver alone gets
    // that one fix.
    if (!port.directGranted) {
        fixes.push_back({Fix::Kind::Setcap,
                         "sudo setcap cap_sys_rawio+ep " + report.binary,
                         "again after every upgrade or rebuild",
                         "direct port I/O needs the capability CAP_SYS_RAWIO",
                         {}});
    }
    return fixes;
}

// `fix` in the list, once, with `target` (an LPT's row, or a parport
// number) among those it is for.
template <typename T>
void add(std::vector<Fix>& list, const Fix& fix, std::vector<T> Fix::*targets, T target) {
    // The reason is left out of the comparison, so two ports needing the same command share an
    // entry and the first port's reason is kept. If rows 0 and 1 both need the same adduser, the
    // list holds it once with targets 0 and 1.
    auto it = std::find_if(list.begin(), list.end(), [&](const Fix& f) {
        return f.kind == fix.kind && f.command == fix.command && f.then == fix.then;
    });
    if (it == list.end()) {
        list.push_back(fix);
        // Taken afresh, because push_back may have moved the elements and made the old iterator
        // invalid.
        it = list.end() - 1;
    }
    std::vector<T>& those = (*it).*targets;
    if (std::find(those.begin(), those.end(), target) == those.end()) {
        those.push_back(target);
    }
}

void add(std::vector<Fix>& list, const Fix& fix, std::size_t lpt) {
    add(list, fix, &Fix::lpts, lpt);
}

} // namespace

// Lets the helpers written for the LPT rows work on a port at another address. The lpt field is
// not set, so fixes for such a port are recorded under its parport number instead.
PortReport OtherPort::asPort() const {
    PortReport port;
    port.listed = true;
    port.parport = parport;
    port.device = device;
    port.file = file;
    port.registered = registered;
    port.active = active;
    port.program = program;
    port.open = open;
    return port;
}

// Permission alone is not enough: a port claimed by another program through ppdev does not count,
// even when its file opens.
bool OtherPort::drivable() const {
    return open.kind == OpenVerdict::Kind::Yes && !heldByProgram(asPort());
}

// Fills in the uses, then the fixes. The first loop must run before the rest, since decideUse
// settles what each port will be used for and the advice is gathered for ports that are not
// drivable.
void decide(MachineReport& report, const Account& account, const DirectAccess& direct) {
    for (PortReport& port : report.ports) {
        port.direct = directText(report, port, direct);
        decideUse(port);
    }
    std::vector<Fix> primary;
    std::vector<Fix> alternative;
    for (const PortReport& port : report.ports) {
        if (port.drivable()) {
            continue;
        }
        // ppdev first, needing no privilege; direct port I/O as another way,
        // or as the only one where ppdev cannot serve.
        const Path ppdev = ppdevPath(report, account, port);
        const Path directWay = directPath(report, port);
        // An empty list has no fix to offer, so it counts like a closed way and the direct fixes
        // become the main advice.
        const bool ppdevOpen = ppdev && !ppdev->empty();
        if (ppdevOpen) {
            for (const Fix& fix : *ppdev) {
                add(primary, fix, port.lpt);
            }
        }
        if (directWay) {
            for (const Fix& fix : *directWay) {
                // With ppdev fixes at hand the direct ones go to the alternatives, so the user is
                // not told to carry out both.
                add(ppdevOpen ? alternative : primary, fix, port.lpt);
            }
        }
    }
    // A port at another address is driven through ppdev alone, once its
    // device file is named for an LPT.
    for (const OtherPort& other : report.others) {
        if (other.drivable()) {
            continue;
        }
        // The direct way is not tried for these ports, which is why their targets appear in the
        // primary list alone.
        if (const Path ppdev = ppdevPath(report, account, other.asPort())) {
            for (const Fix& fix : *ppdev) {
                add(primary, fix, &Fix::others, other.parport);
            }
        }
    }
    // With no port known anywhere, the port drivers may find one.
    const bool known = std::any_of(report.ports.begin(), report.ports.end(),
                                   [](const PortReport& p) { return p.listed || p.firmware; });
    // The per-port pass gives no advice for ports that are neither listed nor described by the
    // firmware, so this general fix covers that case. It is offered for all three rows, 0 to 2,
    // and not when parport_pc is already loaded.
    if (!report.anyDrivable() && !known && !report.modules.parportPc) {
        primary.push_back({Fix::Kind::LoadModules,
                           "sudo modprobe -a parport_pc ppdev",
                           "then run ploketa ports again",
                           "no port is known: the kernel's port drivers would look for one",
                           {0, 1, 2}});
    }
    // The order of the enumerators in Fix::Kind is the order in which the advice is shown, so
    // rearranging them changes it. The stable sort keeps fixes of one kind in the order the ports
    // brought them in.
    const auto order = [](const Fix& a, const Fix& b) {
        return a.kind < b.kind;
    };
    std::stable_sort(primary.begin(), primary.end(), order);
    std::stable_sort(alternative.begin(), alternative.end(), order);
    for (Fix& fix : primary) {
        std::sort(fix.lpts.begin(), fix.lpts.end());
        std::sort(fix.others.begin(), fix.others.end());
    }
    report.fixes = std::move(primary);
    // Only lpts needs sorting here, as no fix for another address is put among the alternatives.
    for (Fix& fix : alternative) {
        std::sort(fix.lpts.begin(), fix.lpts.end());
    }
    report.alternatives = std::move(alternative);
}

} // namespace ploketa::ports
