// The real-port layer on a fake machine, through the kernel's parport
// driver: finding the ports, driving them through ppdev, every refusal said
// in one line, and the devices named on the command line.
#include "link/port_io.h"
#include "ports/devices.h"
#include "ports/discovery.h"
#include "ports/hardware.h"
#include "ports/report.h"
#include "support/fake_system_calls.h"
#include "support/ports_machine.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ploketa;
using namespace ploketa::ports;
using namespace ploketa::testing;

namespace {

// --- Finding the ports ---

TEST(PortDiscovery, ListsEveryPortWithItsDecimalBaseAddress) {
    Machine m;
    m.port(2, "956\t1980\n");
    m.port(0, "888\t1912\n");
    m.port(1, "53264\t53256\n"); // a PCIe card
    const Discovery found = discoverPorts(m.system().roots);
    EXPECT_TRUE(found.driverLoaded);
    ASSERT_EQ(found.ports.size(), 3u);
    EXPECT_EQ(found.ports[0].number, 0);
    EXPECT_EQ(found.ports[0].base, 0x378u);
    EXPECT_EQ(found.ports[0].device, "/fakedev/parport0");
    EXPECT_EQ(found.ports[1].base, 0xD010u);
    EXPECT_EQ(found.ports[2].base, 0x3BCu);
    EXPECT_EQ(found.ports[2].device, "/fakedev/parport2");
    EXPECT_EQ(lptAt(found.ports[0].base), std::optional<std::size_t>(0));
    EXPECT_EQ(lptAt(found.ports[1].base), std::nullopt);
    EXPECT_EQ(lptAt(found.ports[2].base), std::optional<std::size_t>(2));
}

TEST(PortDiscovery, FindsNoneWithoutTheDriverOrWithoutPorts) {
    Machine m;
    Discovery found = discoverPorts(m.system().roots);
    EXPECT_FALSE(found.driverLoaded);
    EXPECT_TRUE(found.ports.empty());
    m.listPorts();
    found = discoverPorts(m.system().roots);
    EXPECT_TRUE(found.driverLoaded);
    EXPECT_TRUE(found.ports.empty());
}

// --- ppdev ---

TEST(PpdevPorts, DriveTheDataRegisterAndReadTheStatusRegisterRaw) {
    Machine m;
    auto& lpt1 = m.port(0, "888\t1912\n");
    auto& lpt3 = m.port(1, "956\t1980\n");
    lpt1.status = 0x10;
    EXPECT_EQ(m.attach(hardwareOnly()), 2);
    EXPECT_TRUE(m.lines().empty());
    EXPECT_TRUE(lpt1.exclusive);
    EXPECT_TRUE(lpt1.claimed);

    m.space.out(0x378, 0x06);
    m.space.out(0x3BC, 0x0C);
    m.space.out(0x278, 0x02); // no port there
    EXPECT_EQ(m.space.in(0x379), 0x10) << "Select is not inverted";
    EXPECT_EQ(m.space.in(0x3BD), 0x7F);
    EXPECT_EQ(m.space.in(0x279), 0xFF);
    EXPECT_EQ(lpt1.writes, std::vector<std::uint8_t>{0x06});
    EXPECT_EQ(lpt3.writes, std::vector<std::uint8_t>{0x0C});

    m.space.detachAll();
    EXPECT_EQ(lpt1.releases, 1);
    EXPECT_EQ(lpt1.closes, 1);
    EXPECT_EQ(lpt3.closes, 1);
    EXPECT_EQ(m.calls().openFds(), 0);
}

TEST(PpdevPorts, AFailingCallAtRunTimeIsSaidOnceAndTheProgramGoesOn) {
    Machine m;
    auto& lpt1 = m.port(0, "888\t1912\n");
    ASSERT_EQ(m.attach(automatic()), 1);
    lpt1.writeError = EIO;
    lpt1.readError = EIO;
    m.space.out(0x378, 0x01);
    m.space.out(0x378, 0x00);
    EXPECT_EQ(m.space.in(0x379), 0xFF);
    const auto lines = m.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(saysAll(lines[0], {"LPT1 (0x378)", "/fakedev/parport0", "writing the data register",
                                   std::strerror(EIO)}));
    lpt1.writeError = 0;
    m.space.out(0x378, 0x04);
    EXPECT_EQ(lpt1.writes, std::vector<std::uint8_t>{0x04});
}

TEST(PpdevPorts, AFailedAccessIsKeptForTheCommandToAskAndSaidNowhereElse) {
    Machine m;
    auto& lpt1 = m.port(0, "888\t1912\n");
    Request request = automatic();
    request.sayAccessFailures = false;
    ASSERT_EQ(m.attach(request), 1);
    const std::shared_ptr<PortDevice> port = m.space.deviceAt(0x378);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->failure(), "");
    m.space.out(0x378, 0x01);
    EXPECT_EQ(port->failures(), 0u);
    EXPECT_EQ(port->failure(), "");
    lpt1.readError = EIO;
    EXPECT_EQ(m.space.in(0x379), 0xFF);
    lpt1.readError = 0;
    lpt1.writeError = EIO;
    m.space.out(0x378, 0x00);
    // Each failure counted, the latest told.
    EXPECT_EQ(port->failures(), 2u);
    EXPECT_EQ(port->failure(), std::string("LPT1 (0x378): /fakedev/parport0: writing the data "
                                           "register failed (") +
                                   std::strerror(EIO) + ")");
    EXPECT_TRUE(m.lines().empty());
}

TEST(PpdevPorts, ShareThePortWithAnotherRegisteredDriver) {
    // The printer driver lp is registered on the port but idle: the port is
    // not to be had for the panel alone, but a shared claim, limited in
    // time, gets it.
    Machine m;
    auto& lpt1 = m.port(0, "888\t1912\n");
    lpt1.othersRegistered = true;
    EXPECT_EQ(m.attach(hardwareOnly()), 1);
    EXPECT_TRUE(m.lines().empty());
    EXPECT_TRUE(lpt1.claimed);
    EXPECT_FALSE(lpt1.exclusive);
    EXPECT_EQ(lpt1.opens, 2);
    EXPECT_EQ(lpt1.closes, 1) << "the first, refused file is closed";
    EXPECT_GT(lpt1.claimTimeoutMs, 0);
    EXPECT_EQ(m.calls().openFds(), 1);
    m.space.out(0x378, 0x02);
    EXPECT_EQ(lpt1.writes, std::vector<std::uint8_t>{0x02});
}

// --- Refusals: each said in one line naming the port, the cause and the remedy ---

struct RefusalCase {
    const char* name;
    int openError;
    int claimError;
    std::vector<std::string> words;
    bool othersRegistered = false;
    int sharedClaimError = 0;
    std::vector<std::string> modules = {}; // loaded, as /sys/module shows them
    bool named = false;                    // --lpt1=/fakedev/parport0 rather than found
    std::vector<std::string> unsaid = {};  // not in the line
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PpdevRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Where `ploketa ports` offers to load the drivers for LPT1 on the same
// machine, the line names that cause and that command.
TEST_P(PpdevRefusal, LeavesTheAddressEmptyAndSaysWhy) {
    const RefusalCase& c = GetParam();
    Machine m;
    m.modules(c.modules);
    auto& lpt1 = refusingLpt1(m, c.openError, c.claimError, c.othersRegistered, c.sharedClaimError);
    Request request;
    if (c.named) {
        request.lptDevices[0] = Machine::devicePath(0);
    }
    EXPECT_EQ(m.attach(request), 0);
    const std::string line = expectLpt1LeftEmpty(m, lpt1, c.words);
    for (const std::string& word : c.unsaid) {
        EXPECT_EQ(line.find(word), std::string::npos) << "'" << word << "' in: " << line;
    }

    ReportInputs inputs;
    inputs.system = m.system();
    inputs.account = m.account();
    for (const Fix& fix : reportMachine(inputs).fixes) {
        if (fix.kind == Fix::Kind::LoadModules && fix.lpts == std::vector<std::size_t>{0}) {
            EXPECT_NE(line.find(fix.why + " (" + fix.command + ")"), std::string::npos)
                << "'ploketa ports' says: " << fix.why << " (" << fix.command << ")\n"
                << "the refusal: " << line;
        }
    }
}

const std::vector<std::string> kPortDrivers{"parport", "parport_pc", "ppdev"};

INSTANTIATE_TEST_SUITE_P(
    Causes, PpdevRefusal,
    ::testing::Values(
        RefusalCase{"PermissionDenied", EACCES, 0, {"permission denied", "usermod -aG lp"}},
        RefusalCase{"NoDeviceFile",
                    ENOENT,
                    0,
                    {"no device file: ppdev, which gives the port its device file, is not loaded "
                     "(sudo modprobe -a parport_pc ppdev)"},
                    false,
                    0,
                    {"parport", "parport_pc"}},
        // ppdev is loaded, yet its device file is not there (removed, or a
        // container's /dev): loading ppdev again makes it anew.
        RefusalCase{"NoDeviceFileWherePpdevIsLoaded",
                    ENOENT,
                    0,
                    {"no device file: ppdev is loaded, but /fakedev/parport0 is missing",
                     "(sudo modprobe -r ppdev && sudo modprobe ppdev)"},
                    false,
                    0,
                    kPortDrivers,
                    false,
                    {"not loaded", "load the ppdev module"}},
        RefusalCase{"NamedDeviceFileMissingWherePpdevIsLoaded",
                    ENOENT,
                    0,
                    {"no device file: ppdev is loaded, but /fakedev/parport0 is missing",
                     "(sudo modprobe -r ppdev && sudo modprobe ppdev)"},
                    false,
                    0,
                    kPortDrivers,
                    true,
                    {"not loaded", "is the ppdev module loaded"}},
        RefusalCase{"HeldByAnotherProgramForItself", 0, ENXIO, {"claim refused", "to itself"}},
        RefusalCase{"ClaimBusy", 0, EBUSY, {"claim refused", "modprobe -r lp"}},
        RefusalCase{"SharedPortStaysBusy", 0, 0, {"stayed busy", "modprobe -r lp"}, true, EINTR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Refusals, PermissionDeniedNamesTheGroupThatOwnsTheDevice) {
    Machine m;
    auto& lpt1 = m.port(0, "888\t1912\n");
    lpt1.openError = EACCES;
    lpt1.group = 0; // root's group cannot be the answer: lp is the advice then
    m.attach(automatic());
    ASSERT_EQ(m.lines().size(), 1u);
    EXPECT_TRUE(saysAll(m.lines()[0], {"join the group lp"}));
}

// A device file that does not open for this user: the line names the
// cause and the remedy that `ploketa ports` names for the same file and
// user, whether the user is not in its group, is in it since this session
// began, or is left out by its mode.
struct DeniedCase {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::vector<gid_t> sessionGroups;  // besides her own
    std::vector<gid_t> databaseGroups; // likewise
    std::vector<std::string> words;    // of the refusal's line
    std::vector<std::string> unsaid;   // not in it
    std::vector<std::string> fixes;    // what `ploketa ports` offers
};

void PrintTo(const DeniedCase& c, std::ostream* os) { *os << c.name; }

class PermissionDenied : public ::testing::TestWithParam<DeniedCase> {};

TEST_P(PermissionDenied, NamesTheCauseAndRemedyThatThePortsReportNames) {
    const DeniedCase& c = GetParam();
    Machine m;
    auto& lpt1 = m.port(0, "888\t1912\n");
    lpt1.openError = EACCES;
    lpt1.owner = c.owner;
    lpt1.group = c.group;
    lpt1.mode = c.mode;
    Account& alice = m.account();
    alice.processGroups.insert(alice.processGroups.end(), c.sessionGroups.begin(),
                               c.sessionGroups.end());
    alice.databaseGroups.insert(alice.databaseGroups.end(), c.databaseGroups.begin(),
                                c.databaseGroups.end());
    EXPECT_EQ(m.attach(automatic()), 0);
    const std::string line = expectLpt1LeftEmpty(m, lpt1, c.words);
    for (const std::string& word : c.unsaid) {
        EXPECT_EQ(line.find(word), std::string::npos) << "'" << word << "' in: " << line;
    }

    ReportInputs inputs;
    inputs.system = m.system();
    inputs.account = alice;
    const MachineReport report = reportMachine(inputs);
    std::vector<std::string> offered;
    for (const Fix& fix : report.fixes) {
        offered.push_back(fix.command.empty() ? fix.then : fix.command);
    }
    EXPECT_EQ(offered, c.fixes);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, PermissionDenied,
    ::testing::Values(
        DeniedCase{"NotInTheGroup",
                   0,
                   kLp,
                   0660,
                   {},
                   {},
                   {"permission denied: join the group lp (sudo usermod -aG lp $USER) and log in "
                    "again"},
                   {"chmod"},
                   {"sudo adduser alice lp"}},
        DeniedCase{"InTheGroupSinceThisSessionBegan",
                   0,
                   kLp,
                   0660,
                   {},
                   {kLp},
                   {"permission denied: alice is in group lp but this session started before: "
                    "log in again"},
                   {"usermod", "join the group", "chmod"},
                   {"log out and in again (or reboot)"}},
        DeniedCase{"InTheGroupWhichTheModeLeavesOut",
                   0,
                   kLp,
                   0600,
                   {kLp},
                   {kLp},
                   {"permission denied: its mode 0600 gives group lp no reading and writing: sudo "
                    "chmod g+rw /fakedev/parport0"},
                   {"usermod", "join the group", "log"},
                   {"sudo chmod g+rw /fakedev/parport0"}},
        DeniedCase{"OutsideTheGroupWhichTheModeLeavesOut",
                   0,
                   kLp,
                   0600,
                   {},
                   {},
                   {"permission denied: its mode 0600 lets only its owner root open it: sudo chmod "
                    "g+rw /fakedev/parport0, and join the group lp (sudo usermod -aG lp $USER)"},
                   {},
                   {"sudo adduser alice lp", "sudo chmod g+rw /fakedev/parport0"}},
        DeniedCase{"HerOwnFileWhoseModeLeavesHerOut",
                   kAlice,
                   kLp,
                   0060,
                   {},
                   {},
                   {"permission denied: its mode 0060 gives its owner no reading and writing: sudo "
                    "chmod u+rw /fakedev/parport0"},
                   {"usermod", "join the group"},
                   {"sudo chmod u+rw /fakedev/parport0"}},
        // Root's group is no group to join: the file goes to lp.
        DeniedCase{"RootsGroup",
                   0,
                   0,
                   0660,
                   {},
                   {},
                   {"permission denied: its group is root, which no user should join: sudo chgrp "
                    "lp /fakedev/parport0, and join the group lp (sudo usermod -aG lp $USER) and "
                    "log in again"},
                   {"chmod", "group root ("},
                   {"sudo adduser alice lp", "sudo chgrp lp /fakedev/parport0"}},
        DeniedCase{"RootsGroupWhichTheModeLeavesOut",
                   0,
                   0,
                   0600,
                   {},
                   {},
                   {"permission denied: its mode 0600 lets only its owner root open it: sudo chgrp "
                    "lp /fakedev/parport0 && sudo chmod g+rw /fakedev/parport0, and join the "
                    "group lp (sudo usermod -aG lp $USER)"},
                   {"group root ("},
                   {"sudo adduser alice lp",
                    "sudo chgrp lp /fakedev/parport0 && sudo chmod g+rw /fakedev/parport0"}},
        // In lp already: giving the file to lp is all it takes.
        DeniedCase{"RootsGroupAndSheIsInLp",
                   0,
                   0,
                   0660,
                   {kLp},
                   {kLp},
                   {"permission denied: its group is root, which no user should join: sudo chgrp "
                    "lp /fakedev/parport0"},
                   {"join the group", "log"},
                   {"sudo chgrp lp /fakedev/parport0"}},
        DeniedCase{"RootsGroupWhichTheModeLeavesOutAndSheIsInLpSinceThisSessionBegan",
                   0,
                   0,
                   0600,
                   {},
                   {kLp},
                   {"permission denied: its mode 0600 lets only its owner root open it: sudo chgrp "
                    "lp /fakedev/parport0 && sudo chmod g+rw /fakedev/parport0, then log out and "
                    "in again"},
                   {"join the group"},
                   {"log out and in again (or reboot)",
                    "sudo chgrp lp /fakedev/parport0 && sudo chmod g+rw /fakedev/parport0"}},
        // Neither the mode nor the groups stand in her way: something else
        // does, which `ploketa ports`, opening nothing, cannot see.
        DeniedCase{"RefusedAlthoughTheModeLetsHerIn",
                   0,
                   kLp,
                   0660,
                   {kLp},
                   {kLp},
                   {"permission denied, though", "getfacl /fakedev/parport0"},
                   {"usermod", "chmod"},
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Ports refused for the same reason are one failure, said once; ports
// refused for different reasons are said apart, in the table's order.
struct SharedRefusalCase {
    const char* name;
    std::vector<int> openErrors; // a port a number, LPT1 first; 0: it opens
    std::vector<std::string> lines;
};

class SharedRefusal : public ::testing::TestWithParam<SharedRefusalCase> {};

TEST_P(SharedRefusal, IsOneLineACause) {
    const SharedRefusalCase& c = GetParam();
    Machine m;
    for (std::size_t lpt = 0; lpt < c.openErrors.size(); ++lpt) {
        const std::uint16_t base = kLptPorts.at(lpt).base;
        auto& port = m.port(static_cast<int>(lpt),
                            std::to_string(base) + "\t" + std::to_string(base + 0x400) + "\n");
        port.openError = c.openErrors[lpt];
        port.group = kLp; // as udev gives the ports' device files
    }
    m.attach(automatic());
    std::vector<std::string> said;
    for (const std::string& line : c.lines) {
        said.push_back(line + "\n");
    }
    EXPECT_EQ(m.lines(), said);
}

const std::string kDenied =
    "permission denied: join the group lp (sudo usermod -aG lp $USER) and log in again";
const std::string kNoFile = "no device file: ppdev, which gives the port its device file, is "
                            "not loaded (sudo modprobe -a parport_pc ppdev)";

INSTANTIATE_TEST_SUITE_P(
    Causes, SharedRefusal,
    ::testing::Values(
        SharedRefusalCase{
            "OnePort", {EACCES}, {"ploketa: LPT1 (0x378): /fakedev/parport0: " + kDenied}},
        SharedRefusalCase{
            "TwoPortsOneCause",
            {EACCES, EACCES},
            {"ploketa: LPT1 (0x378, /fakedev/parport0) and LPT2 (0x278, /fakedev/parport1): " +
             kDenied}},
        SharedRefusalCase{
            "ThreePortsOneCause",
            {EACCES, EACCES, EACCES},
            {"ploketa: LPT1 (0x378, /fakedev/parport0), LPT2 (0x278, /fakedev/parport1) and LPT3 "
             "(0x3BC, /fakedev/parport2): " +
             kDenied}},
        SharedRefusalCase{
            "TwoCauses",
            {EACCES, ENOENT, EACCES},
            {"ploketa: LPT1 (0x378, /fakedev/parport0) and LPT3 (0x3BC, /fakedev/parport2): " +
                 kDenied,
             "ploketa: LPT2 (0x278): /fakedev/parport1: " + kNoFile}},
        SharedRefusalCase{"OneOpensTheOtherIsRefused",
                          {0, EACCES},
                          {"ploketa: LPT2 (0x278): /fakedev/parport1: " + kDenied}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Refusals, NoPortsAtAllIsOneLineInAutoMode) {
    Machine m;
    EXPECT_EQ(m.attach(automatic(), refused(ENOSYS)), 0);
    const auto lines = m.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(saysAll(lines[0], {"no parallel ports found", "parport_pc", "ppdev",
                                   "ioperm: " + std::string(std::strerror(ENOSYS))}));
}

TEST(Refusals, NoPortsWithoutTheCapabilitySaysNothingOfDirectIo) {
    Machine m;
    m.listPorts();
    EXPECT_EQ(m.attach(automatic()), 0);
    const auto lines = m.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(saysAll(lines[0], {"no parallel ports found", "none listed", "parport_pc"}));
    EXPECT_EQ(lines[0].find("ioperm"), std::string::npos);
}

TEST(Refusals, HardwareModeAlsoSaysThePortsStayEmpty) {
    Machine m;
    EXPECT_EQ(m.attach(hardwareOnly()), 0);
    const auto lines = m.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(saysAll(lines[0], {"no parallel ports found"}));
    EXPECT_TRUE(saysAll(lines[1], {lptNameList("and") + " stay empty"}));
}

// The cause names the kernel's lockdown only where the kernel says it is
// locked down: a container or a security policy refuses ioperm alike.
struct IopermCase {
    const char* name;
    int error;
    const char* lockdown; // the text of <sys>/kernel/security/lockdown; null: no such file
    std::vector<std::string> says;
    bool saysLockedDown;
};

void PrintTo(const IopermCase& c, std::ostream* os) { *os << c.name; }

class IopermRefused : public ::testing::TestWithParam<IopermCase> {};

TEST_P(IopermRefused, IsSaidWithItsCauseWhereAnAddressIsLeftWithoutAPort) {
    const IopermCase& c = GetParam();
    Machine m;
    m.port(0, "888\t1912\n");
    if (c.lockdown != nullptr) {
        m.lockdown(c.lockdown);
    }
    EXPECT_EQ(m.attach(automatic(), refused(c.error)), 1);
    const auto lines = m.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> words{"direct port I/O refused",
                                   "(ioperm: " + std::string(std::strerror(c.error)) + ")",
                                   "use the ppdev driver instead"};
    words.insert(words.end(), c.says.begin(), c.says.end());
    EXPECT_TRUE(saysAll(lines[0], words));
    EXPECT_EQ(lines[0].find("is locked down") != std::string::npos, c.saysLockedDown) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Causes, IopermRefused,
    ::testing::Values(IopermCase{"LockedDown",
                                 EPERM,
                                 "none [integrity] confidentiality\n",
                                 {"the kernel is locked down (integrity)"},
                                 true},
                      IopermCase{"NotLockedDown",
                                 EPERM,
                                 "[none] integrity confidentiality\n",
                                 {"though it is not locked down"},
                                 false},
                      IopermCase{"LockdownUnknown", EPERM, nullptr, {}, false},
                      IopermCase{"NoIoperm",
                                 ENOSYS,
                                 "[none] integrity confidentiality\n",
                                 {"this kernel has no ioperm"},
                                 false},
                      IopermCase{
                          "OtherError", ENOMEM, "none [integrity] confidentiality\n", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Refusals, APortAtAnotherAddressIsPointedToTheLptOption) {
    Machine m;
    m.port(0, "53264\t53256\n");
    EXPECT_EQ(m.attach(automatic()), 0);
    const auto lines = m.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(saysAll(lines[0], {"/fakedev/parport0", "0xD010", "--lpt1=/fakedev/parport0"}));
    EXPECT_EQ(m.calls().device(Machine::devicePath(0)).opens, 0);
}

// --- Devices named on the command line ---

TEST(NamedDevices, APcieCardsPortIsAttachedAtTheLptChosen) {
    Machine m;
    auto& onboard = m.port(0, "888\t1912\n");
    auto& card = m.port(1, "53264\t53256\n");
    Request options;
    options.lptDevices[0] = Machine::devicePath(1);
    m.answering(everyBase());
    EXPECT_EQ(m.attach(options, granted()), static_cast<int>(kLptCount));
    EXPECT_TRUE(m.lines().empty());
    m.space.out(0x378, 0x06);
    EXPECT_EQ(card.writes, std::vector<std::uint8_t>{0x06});
    EXPECT_EQ(onboard.opens, 0) << "LPT1 is the card's now";
    EXPECT_TRUE(m.calls().writesAt(0x378).empty());
}

// A device named for one LPT that sits at another LPT's address is that
// port: the other LPT leaves it alone rather than drive it a second time by
// direct port I/O, whether this program has it or another holds it.
struct NamedElsewhereCase {
    const char* name;
    int claimError; // of the named device (ENXIO: another program has it)
    int attached;   // LPT1 through the device where it opened, and LPT3
};

void PrintTo(const NamedElsewhereCase& c, std::ostream* os) { *os << c.name; }

class NamedElsewhere : public ::testing::TestWithParam<NamedElsewhereCase> {};

TEST_P(NamedElsewhere, IsNotDrivenAgainAtItsOwnAddress) {
    const NamedElsewhereCase& c = GetParam();
    Machine m;
    auto& atLpt2 = m.port(1, "632\t1656\n");
    atLpt2.claimError = c.claimError;
    if (c.claimError != 0) {
        m.registered(1, {"ppdev0"}, "ppdev0");
    }
    m.ioports("0278-027a : parport1\n");
    m.answering(everyBase());
    Request options;
    options.lptDevices[0] = Machine::devicePath(1);
    Refusals refusals{};
    EXPECT_EQ(m.attach(options, granted(), &refusals), c.attached);
    m.forgetPortInstructions();
    m.space.out(0x278, 0x02);
    EXPECT_TRUE(m.calls().writesAt(0x278).empty()) << "not driven by direct port I/O";
    EXPECT_EQ(m.space.in(0x279), 0xFF);
    m.space.out(0x3BC, 0x04);
    EXPECT_EQ(m.calls().writesAt(0x3BC), std::vector<std::uint8_t>{0x04});
    // LPT2 is refused, with whose port it is: a command on it says why.
    EXPECT_EQ(refusals.at(1), std::optional<std::string>("/fakedev/parport1: the port here is "
                                                         "LPT1's (named with --lpt1), not driven "
                                                         "as LPT2 too: choose LPT1 (--port=LPT1)"));
    const auto lines = m.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.rfind("ploketa: LPT2 (0x278): /fakedev/parport1: the port "
                                               "here is LPT1's",
                                               0) == 0;
                            }),
              1);
}

INSTANTIATE_TEST_SUITE_P(OpenedOrHeld, NamedElsewhere,
                         ::testing::Values(NamedElsewhereCase{"Opened", 0, 2},
                                           NamedElsewhereCase{"HeldByAnother", ENXIO, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A named device file that is not there, and no port the kernel lists
// behind that name: the name is wrong, and the drivers are to be loaded
// only where they are not.
struct MissingNamedCase {
    const char* name;
    std::vector<std::string> modules;
    std::string refusal;
};

void PrintTo(const MissingNamedCase& c, std::ostream* os) { *os << c.name; }

class MissingNamedDevice : public ::testing::TestWithParam<MissingNamedCase> {};

TEST_P(MissingNamedDevice, LeavesItsLptEmptyRatherThanFallBack) {
    Machine m;
    m.modules(GetParam().modules);
    m.port(0, "888\t1912\n");
    Request options;
    options.lptDevices[1] = "/fakedev/parport7";
    m.answering(everyBase());
    EXPECT_EQ(m.attach(options, granted()), static_cast<int>(kLptCount) - 1); // all but LPT2
    const std::vector<std::string> said{
        "ploketa: LPT2 (0x278): /fakedev/parport7: " + GetParam().refusal + "\n"};
    EXPECT_EQ(m.lines(), said);
    m.space.out(0x278, 0x02);
    EXPECT_TRUE(m.calls().writesAt(0x278).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, MissingNamedDevice,
    ::testing::Values(
        MissingNamedCase{"NoneLoaded",
                         {},
                         "no such device file: name the port's /dev/parportN (the kernel's port "
                         "drivers parport_pc and ppdev are not loaded: sudo modprobe -a "
                         "parport_pc ppdev)"},
        MissingNamedCase{"PpdevNotLoaded",
                         {"parport", "parport_pc"},
                         "no such device file: name the port's /dev/parportN (ppdev, which gives "
                         "the port its device file, is not loaded: sudo modprobe -a parport_pc "
                         "ppdev)"},
        MissingNamedCase{"AllLoaded", kPortDrivers,
                         "no such device file: name the port's /dev/parportN"}),
    [](const auto& info) { return std::string(info.param.name); });

// One device named for two LPTs, by the same name or through a link: the
// first has it, and the second is told so without claiming it against this
// very program.
struct NamedTwiceCase {
    const char* name;
    std::size_t first;
    std::size_t second;
    bool throughALink; // the second names a link to the first's file
};

void PrintTo(const NamedTwiceCase& c, std::ostream* os) { *os << c.name; }

class NamedTwice : public ::testing::TestWithParam<NamedTwiceCase> {};

TEST_P(NamedTwice, IsTheFirstLptsAndNotClaimedAgain) {
    const NamedTwiceCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("parport0"));
    QFile(file).open(QIODevice::WriteOnly);
    const std::string device = QFileInfo(file).canonicalFilePath().toStdString();
    const std::string link = dir.filePath(QStringLiteral("board")).toStdString();
    ASSERT_TRUE(QFile::link(QString::fromStdString(device), QString::fromStdString(link)));
    Machine m;
    auto& port = m.calls().device(device);
    Request options;
    options.lptDevices.at(c.first) = device;
    options.lptDevices.at(c.second) = c.throughALink ? link : device;
    EXPECT_EQ(m.attach(options), 1);
    EXPECT_EQ(port.opens, 1) << "claimed once";
    const std::string first(kLptPorts.at(c.first).name);
    const std::string second = lptKey(c.second);
    const std::vector<std::string> said{
        "ploketa: " + lptLabel(c.second) + ": " + options.lptDevices.at(c.second) + ": already " +
        first + "'s (named twice): name another device with --" + second + "=, or drop --" +
        second + " or --" + lptKey(c.first) + "\n"};
    EXPECT_EQ(m.lines(), said);
    m.space.out(kLptPorts.at(c.first).base, 0x02);
    m.space.out(kLptPorts.at(c.second).base, 0x04);
    EXPECT_EQ(port.writes, std::vector<std::uint8_t>{0x02}) << "the second LPT stays empty";
}

INSTANTIATE_TEST_SUITE_P(ByNameOrLink, NamedTwice,
                         ::testing::Values(NamedTwiceCase{"SameName", 0, 1, false},
                                           NamedTwiceCase{"ThroughALink", 0, 2, true},
                                           NamedTwiceCase{"SecondAndThird", 1, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NamedDevices, AClaimThatWaitsInVainForAnotherProgramNamesThatProgram) {
    // The port the named file stands for is listed, with lp and a first
    // panel registered on it and that panel holding it: the second waits
    // for the panel, not for a print job.
    Machine m;
    auto& lpt1 = refusingLpt1(m, 0, 0, true, EINTR);
    m.registered(0, {"lp0", "ppdev0"}, "ppdev0");
    Request options;
    options.lptDevices[0] = Machine::devicePath(0);
    EXPECT_EQ(m.attach(options), 0);
    const std::string line = expectLpt1LeftEmpty(
        m, lpt1, {"another program has the port to itself", "held by a program through ppdev"});
    EXPECT_EQ(line.find("print job"), std::string::npos) << line;
}

struct UsbCase {
    const char* name;
    const char* path;
    unsigned major;
};

class UsbPrinters : public ::testing::TestWithParam<UsbCase> {};

TEST_P(UsbPrinters, AreRefusedBecauseTheyCannotDriveSinglePins) {
    Machine m;
    auto& printer = m.calls().device(GetParam().path);
    printer.major = GetParam().major;
    Request options;
    options.lptDevices[1] = GetParam().path;
    EXPECT_EQ(m.attach(options), 0);
    EXPECT_EQ(printer.opens, 0);
    const auto lines = m.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(saysAll(
        lines[0], {"LPT2 (0x278)", GetParam().path, "USB printer", "cannot drive single pins"}));
}

INSTANTIATE_TEST_SUITE_P(ByNameOrByDriver, UsbPrinters,
                         ::testing::Values(UsbCase{"UsbLp", "/dev/usb/lp0", kUsbPrinterMajor},
                                           UsbCase{"Renamed", "/dev/printer", kUsbPrinterMajor}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
