// The real-port layer on a fake machine, by direct port I/O: where a port
// answers and nowhere else, without an edge on a clock, and never on a port
// the kernel has given to another program, whose holder is named.
#include "link/port_io.h"
#include "ports/devices.h"
#include "ports/discovery.h"
#include "ports/hardware.h"
#include "support/fake_system_calls.h"
#include "support/ports_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace ploketa;
using namespace ploketa::ports;
using namespace ploketa::testing;

namespace {

// --- Direct port I/O ---

TEST(DirectPorts, ServeEveryAddressWhereAPortAnswers) {
    Machine m;
    m.answering(everyBase());
    m.calls().inValues[0x279] = 0x10;
    EXPECT_EQ(m.attach(automatic(), granted()), static_cast<int>(kLptCount));
    EXPECT_TRUE(m.lines().empty());
    m.forgetPortInstructions();
    m.space.out(0x278, 0x06);
    m.space.out(0x27A, 0x01); // the control register was never granted
    EXPECT_EQ(m.space.in(0x279), 0x10);
    using Out = std::pair<std::uint16_t, std::uint8_t>;
    EXPECT_EQ(m.calls().outs, std::vector<Out>{Out(0x278, 0x06)});
    EXPECT_EQ(m.calls().ins, std::vector<std::uint16_t>{0x279});
}

TEST(DirectPorts, TheProbeMakesNoRisingEdgeOnAClockOrTheLatch) {
    // Whatever the data register held before, a probe that only ever
    // writes bytes with the shift clock (bit 2), the latch (bit 0) and the
    // input clock (bit 3) low cannot shift, latch or read anything on the
    // board; and it leaves every line low.
    Machine m;
    m.answering({0x278});
    EXPECT_EQ(m.attach(automatic(), granted()), 1);
    for (const std::uint16_t base : everyBase()) {
        const std::vector<std::uint8_t> written = m.calls().writesAt(base);
        ASSERT_FALSE(written.empty()) << std::hex << base << " was not probed";
        for (const std::uint8_t value : written) {
            EXPECT_EQ(value & 0x0D, 0) << std::hex << base << ": " << int(value);
        }
        EXPECT_EQ(written.back(), 0x00) << std::hex << base;
        EXPECT_TRUE(m.calls().writesAt(static_cast<std::uint16_t>(base + 2)).empty());
    }
    EXPECT_TRUE(m.lines().empty());
}

// Where a port is for direct port I/O: one the kernel lists, one that
// answers; never the empty bus, never another driver's ports.
struct WhereCase {
    const char* name;
    const char* baseAddr; // parport0's base-addr, or nullptr for none
    const char* ioports;
    std::set<std::uint16_t> answering;
    std::vector<std::uint16_t> attached;
    std::vector<std::string> words; // of the one line said, if any
};

void PrintTo(const WhereCase& c, std::ostream* os) { *os << c.name; }

class DirectPortsWhereAPortIs : public ::testing::TestWithParam<WhereCase> {};

TEST_P(DirectPortsWhereAPortIs, AndNowhereElse) {
    const WhereCase& c = GetParam();
    Machine m;
    if (c.baseAddr != nullptr) {
        m.port(0, c.baseAddr).openError = ENOENT; // ppdev is not loaded
    }
    m.ioports(c.ioports);
    m.answering(c.answering);
    EXPECT_EQ(m.attach(automatic(), granted()), static_cast<int>(c.attached.size()));
    m.forgetPortInstructions();
    for (const std::uint16_t base : everyBase()) {
        m.space.out(base, 0x06);
        const bool attached =
            std::find(c.attached.begin(), c.attached.end(), base) != c.attached.end();
        EXPECT_EQ(m.calls().writesAt(base),
                  attached ? std::vector<std::uint8_t>{0x06} : std::vector<std::uint8_t>{})
            << std::hex << base;
    }
    const auto lines = m.lines();
    if (c.words.empty()) {
        EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(saysAll(lines[0], c.words));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectPortsWhereAPortIs,
    ::testing::Values(WhereCase{"OnlyTheOneTheKernelLists",
                                "888\t1912\n",
                                "0378-037a : parport0\n",
                                {},
                                {0x378},
                                {"LPT1 (0x378)", "modprobe -a parport_pc ppdev",
                                 "using direct port I/O instead"}},
                      WhereCase{"NoneOnAMachineWithoutPorts",
                                nullptr,
                                "0000-0cf7 : PCI Bus 0000:00\n  0060-0060 : keyboard\n",
                                {},
                                {},
                                {"no parallel ports found", "none answers"}},
                      WhereCase{"OneThatAnswers", nullptr, "", {0x278}, {0x278}, {}},
                      WhereCase{"OneInTheKernelsListOfPorts",
                                nullptr,
                                "0000-0cf7 : PCI Bus 0000:00\n  03bc-03be : parport2\n",
                                {},
                                {0x3BC},
                                {}},
                      WhereCase{"NotAnotherDriversPorts",
                                nullptr,
                                "0000-0cf7 : PCI Bus 0000:00\n  0278-027f : pnp 00:07\n",
                                {0x278},
                                {},
                                {"LPT2 (0x278)", "pnp 00:07", "0x278-0x27F", "not taken"}},
                      WhereCase{"AddressesHiddenFromAnUnprivilegedReader",
                                nullptr,
                                "0000-0000 : PCI Bus 0000:00\n  0000-0000 : parport0\n",
                                {0x3BC},
                                {0x3BC},
                                {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DirectPorts, TakeOverWhereTheDeviceFileIsRefusedAndSaySo) {
    Machine m;
    m.port(0, "888\t1912\n").openError = EACCES;
    m.registered(0, {}, "");
    EXPECT_EQ(m.attach(automatic(), granted()), 1);
    const auto lines = m.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(saysAll(lines[0], {"LPT1 (0x378)", "permission denied", "using direct port I/O"}));
    m.forgetPortInstructions();
    m.space.out(0x378, 0x02);
    EXPECT_EQ(m.calls().writesAt(0x378), std::vector<std::uint8_t>{0x02});
}

TEST(DirectPorts, ThePpdevPortIsPreferred) {
    Machine m;
    auto& lpt1 = m.port(0, "888\t1912\n");
    m.answering({0x378});
    EXPECT_EQ(m.attach(hardwareOnly(), granted()), 1);
    m.space.out(0x378, 0x04);
    EXPECT_EQ(lpt1.writes, std::vector<std::uint8_t>{0x04});
    EXPECT_TRUE(m.calls().writesAt(0x378).empty()) << "neither probed nor driven directly";
}

// A port the kernel gives to another (a second panel, a print job, a driver
// registered on it) is never driven, whatever access this process has: the
// one line names the holder where it can be known, and --board=auto goes
// on as with no port.
struct HeldCase {
    const char* name;
    int openError;
    int claimError;
    bool othersRegistered;
    int sharedClaimError;
    std::vector<std::string> registered;
    std::string active;
    bool holderProcess; // a process with the device file open can be seen
    std::vector<std::string> words;
    std::vector<std::string> unsaid = {}; // words the line must not have
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldPorts : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldPorts, AreNotDrivenByDirectPortIo) {
    const HeldCase& c = GetParam();
    Machine m;
    auto& lpt1 = refusingLpt1(m, c.openError, c.claimError, c.othersRegistered, c.sharedClaimError);
    m.registered(0, c.registered, c.active);
    if (c.holderProcess) {
        m.process(4242, "ploketa", Machine::devicePath(0));
    }
    m.answering({0x378});
    EXPECT_EQ(m.attach(automatic(), granted()), 0);
    auto words = c.words;
    words.emplace_back("not taken by direct port I/O");
    const std::string line = expectLpt1LeftEmpty(m, lpt1, words);
    EXPECT_TRUE(m.calls().writesAt(0x378).empty());
    EXPECT_EQ(line.find("using direct"), std::string::npos);
    for (const std::string& word : c.unsaid) {
        EXPECT_EQ(line.find(word), std::string::npos) << "'" << word << "' in: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldPorts,
    ::testing::Values(
        HeldCase{"ASecondPanel",
                 0,
                 ENXIO,
                 false,
                 0,
                 {"ppdev0"},
                 "ppdev0",
                 true,
                 {"to itself", "held by ploketa (pid 4242)"}},
        HeldCase{"AProgramThatCannotBeSeen",
                 0,
                 ENXIO,
                 false,
                 0,
                 {"ppdev0"},
                 "ppdev0",
                 false,
                 {"to itself", "held by a program through ppdev (ppdev0)"}},
        HeldCase{"APrintJob",
                 0,
                 0,
                 true,
                 EINTR,
                 {"lp0"},
                 "lp0",
                 false,
                 {"stayed busy", "held by the printer driver lp (lp0)"}},
        // A first panel shares the port with lp, which is registered on it;
        // a second one waits in vain for the first, not for a print job.
        HeldCase{"ASecondPanelBesideThePrinterDriver",
                 0,
                 0,
                 true,
                 EINTR,
                 {"lp0", "ppdev0"},
                 "ppdev0",
                 true,
                 {"another program has the port to itself", "held by ploketa (pid 4242)"},
                 {"print job", "modprobe -r lp", "stayed busy"}},
        HeldCase{
            "AProgramBesideThePrinterDriverThatCannotBeSeen",
            0,
            0,
            true,
            EINTR,
            {"lp0", "ppdev0"},
            "ppdev0",
            false,
            {"another program has the port to itself", "held by a program through ppdev (ppdev0)"},
            {"print job", "modprobe -r lp", "stayed busy"}},
        // lp prints while a panel that shares the port has it open, waiting:
        // the print job keeps the port, not that panel.
        HeldCase{"APrintJobWhileAPanelWaits",
                 0,
                 0,
                 true,
                 EINTR,
                 {"lp0", "ppdev0"},
                 "lp0",
                 true,
                 {"stayed busy", "print job", "held by the printer driver lp (lp0)"},
                 {"ploketa (pid", "to itself"}},
        HeldCase{"AClaimRefusedAsBusy", 0, EBUSY, false, 0, {}, "", false, {"claim refused"}},
        HeldCase{"APrinterDriverWithoutPpdev",
                 ENOENT,
                 0,
                 false,
                 0,
                 {"lp0"},
                 "",
                 false,
                 {"modprobe -a parport_pc ppdev", "lp0 is registered on it"}},
        HeldCase{"APrinterDriverWhilePpdevIsDenied",
                 EACCES,
                 0,
                 false,
                 0,
                 {"lp0"},
                 "",
                 false,
                 {"permission denied", "lp0 is registered on it"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeldPorts, LeaveAutoToGoOnWithTheOtherPorts) {
    Machine m;
    m.port(0, "888\t1912\n").claimError = ENXIO;
    m.registered(0, {"ppdev0"}, "ppdev0");
    m.answering({0x378, 0x3BC});
    EXPECT_EQ(m.attach(automatic(), granted()), 1);
    m.forgetPortInstructions();
    m.space.out(0x378, 0x02);
    m.space.out(0x3BC, 0x04);
    EXPECT_TRUE(m.calls().writesAt(0x378).empty());
    EXPECT_EQ(m.calls().writesAt(0x3BC), std::vector<std::uint8_t>{0x04});
}

TEST(PortHolders, AProgramWithTheDeviceFileOpenIsNamed) {
    QTemporaryDir dir;
    const std::string device = dir.filePath(QStringLiteral("parport0")).toStdString();
    std::FILE* made = std::fopen(device.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    EXPECT_EQ(processHolding(SystemRoots{}, device), "") << "nobody has it open yet";

    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(device.c_str(), O_RDONLY);
        char byte = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] const ssize_t told = ::write(ready[1], &byte, 1);
        [[maybe_unused]] const ssize_t released = ::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char opened = 0;
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    EXPECT_EQ(opened, 'y');
    EXPECT_EQ(processHolding(SystemRoots{}, device),
              "ports_test (pid " + std::to_string(child) + ")");
    ::close(release[1]);
    ::close(ready[0]);
    ::waitpid(child, nullptr, 0);
}

} // namespace
