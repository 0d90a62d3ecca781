// What the machine has for the LPT addresses, who holds each port,
// what this user may do with it, what the panel would use and, once, the
// fixes that would change that. Gathered by reading only: no port is
// accessed, no device file opened, no module loaded.
#pragma once

#include "ports/account.h"
#include "ports/drivers.h"
#include "ports/hardware.h"
#include "ports/system_calls.h"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ploketa::ports {

// What the panel would use for a port.
enum class Use {
    Ppdev,
    Direct,
    // Direct port I/O if a port answers the short probe at start: none is
    // known at the address, and reading alone cannot tell.
    DirectIfAnswers,
    Nothing,
};

struct PortReport {
    std::size_t lpt = 0;    // its row of the port table
    std::uint16_t base = 0; // its standard address

    // The kernel: the parport at this address, its device file.
    bool listed = false;
    int parport = -1;
    std::string device;
    DeviceFile file;
    // The firmware (ACPI or PnP BIOS) describes a parallel port here.
    bool firmware = false;

    // Who holds it: the drivers registered on it, the one using it now, the
    // program that has its device file open ("name (pid N)"), and the
    // driver of another kind that has the I/O ports at this address.
    std::vector<std::string> registered;
    std::string active;
    std::string program;
    std::string otherDriver;

    // What this user may do.
    OpenVerdict open;
    bool directGranted = false;
    std::string direct; // "yes ..." or why not

    // What the panel would use, and why.
    Use use = Use::Nothing;
    std::string why;

    [[nodiscard]] bool drivable() const { return use == Use::Ppdev || use == Use::Direct; }
};

// A port the kernel lists at an address none of the LPTs has (a PCIe
// card's): the panel drives it where its device file is named for an LPT
// (--lpt1=...), so what matters is who holds it and whether that file opens.
struct OtherPort {
    int parport = 0;
    std::uint32_t base = 0;
    std::string device;
    DeviceFile file;
    std::vector<std::string> registered;
    std::string active;
    std::string program;
    OpenVerdict open;

    // The panel would drive it through the option.
    [[nodiscard]] bool drivable() const;
    // As a port at a standard address is seen: listed, with its device
    // file, its holder and the verdict on opening it.
    [[nodiscard]] PortReport asPort() const;
};

// One thing to do, as an exact command (or, where there is none, the
// words for it), and what it changes.
struct Fix {
    enum class Kind {
        StopProgram,
        LoadModules,
        JoinGroup,
        LogInAgain,
        Permissions,
        StopPrinter,
        Setcap
    };
    Kind kind;
    std::string command;
    std::string then; // what to do after it ("" for nothing)
    std::string why;
    std::vector<std::size_t> lpts; // the LPTs it makes drivable (rows of the port table)
    std::vector<int> others = {};  // the ports at other addresses (N of parportN) likewise
};

struct MachineReport {
    std::string user;
    uid_t uid = 0;
    std::string binary; // the running program's own file

    LoadedDrivers modules;
    // The kernel's lockdown ("none", "integrity", "confidentiality"); empty
    // where the kernel does not say.
    std::string lockdown;
    // The process held CAP_SYS_RAWIO at start (it holds nothing now), and
    // the processor has port instructions.
    bool capable = false;
    bool portInstructions = true;
    // The kernel shows the I/O port regions' addresses (to root only).
    bool ioportsShown = false;

    PerLpt<PortReport> ports;
    std::vector<OtherPort> others;
    // The fixes that would change the answer, in the order to do them; and
    // another way for some of the same ports (direct port I/O instead of
    // ppdev).
    std::vector<Fix> fixes;
    std::vector<Fix> alternatives;

    [[nodiscard]] bool anyDrivable() const;
};

// What the report reads besides the machine's files.
struct ReportInputs {
    System system;
    Account account;
    DirectAccess direct; // as taken at start
    std::string binary;
    bool portInstructions = true; // x86
};

// Reads the machine and decides.
MachineReport reportMachine(const ReportInputs& inputs);

// The real path of the running program's file.
std::string runningBinary();

// Whether this processor has port instructions (x86).
bool hasPortInstructions();

// The decision and the fixes on facts already read (reportMachine calls it).
void decide(MachineReport& report, const Account& account, const DirectAccess& direct);

} // namespace ploketa::ports
