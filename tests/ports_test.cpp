// The real-port layer on a fake machine: finding the ports, ppdev and direct
// port I/O behind the port space, every refusal said in one line, and the
// capabilities taken and dropped.
#include "link/port_io.h"
#include "ports/devices.h"
#include "ports/discovery.h"
#include "ports/hardware.h"
#include "ports/privileges.h"
#include "support/fake_system_calls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace ploketa;
using namespace ploketa::ports;
using ploketa::testing::FakeSystemCalls;

namespace {

// The capability's bit in the first 32-bit word of a set: its number is 17, which gives 0x20000.
constexpr std::uint32_t kRawio = 1u << CAP_SYS_RAWIO;

// A machine: a /proc root of its own, a fake kernel behind the device files
// <dev>/parportN, and what the program writes to standard error.
class Machine {
public:
    // The fake calls are shared between this object and the System handed to the code under test,
    // so both see the same devices. Standard error is replaced by a temporary file that lines()
    // can read back.
    Machine() : calls_(std::make_shared<FakeSystemCalls>()), err_(std::tmpfile()) {
        system_.calls = calls_;
        system_.roots.proc = dir_.filePath(QStringLiteral("proc")).toStdString();
        system_.roots.dev = "/fakedev";
    }
    ~Machine() {
        // Attached ports may still write to err_, so they are taken down first. Members are
        // destroyed in reverse order and `space` is the first one, so left to itself it would go
        // only after the file was closed.
        space.detachAll();
        std::fclose(err_);
    }
    // A copy would close the same FILE a second time.
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Lists parportN with the text of its base-addr file; returns the
    // device file's fake, which answers unless told otherwise.
    FakeSystemCalls::Device& port(int n, const std::string& baseAddr) {
        // A listed port implies a loaded driver, so the directory that stands for the driver is
        // made along with it.
        listPorts();
        const QString dir = dir_.filePath(QStringLiteral("proc/sys/dev/parport/parport%1").arg(n));
        QDir().mkpath(dir);
        QFile file(dir + QStringLiteral("/base-addr"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The text goes in as the test gives it. The kernel's numbers are decimal, so "888" stands
        // for 0x378.
        file.write(baseAddr.c_str());
        return calls_->device(devicePath(n));
    }
    // The parport driver is loaded, whether or not it lists ports.
    void listPorts() {
        // mkpath() makes missing parents and succeeds where the directory exists already, so
        // port() can call this for each port.
        QDir().mkpath(dir_.filePath(QStringLiteral("proc/sys/dev/parport/default")));
    }
    static std::string devicePath(int n) { return "/fakedev/parport" + std::to_string(n); }

    // The kernel's drivers registered on parportN, and the one that has
    // claimed it ("" for none).
    void registered(int n, const std::vector<std::string>& names, const std::string& active) {
        const QString devices =
            dir_.filePath(QStringLiteral("proc/sys/dev/parport/parport%1/devices").arg(n));
        for (const std::string& name : names) {
            // Each registered driver is a directory of its own name below `devices`.
            QDir().mkpath(devices + QLatin1Char('/') + QString::fromStdString(name));
        }
        // Needed for an empty `names`: a port with no driver registered still has the directory
        // and its `active` file.
        QDir().mkpath(devices);
        write(devices + QStringLiteral("/active"), (active.empty() ? "none" : active) + "\n");
    }
    // A process `pid` called `name` that has `file` open.
    void process(int pid, const std::string& name, const std::string& file) {
        const QString dir = dir_.filePath(QStringLiteral("proc/%1").arg(pid));
        QDir().mkpath(dir + QStringLiteral("/fd"));
        write(dir + QStringLiteral("/comm"), name + "\n");
        // The link's target need not exist, so it can name a device file that lives in the fake
        // alone. Linking fails where fd/5 exists already, so a pid can be used once per machine.
        EXPECT_TRUE(QFile::link(QString::fromStdString(file), dir + QStringLiteral("/fd/5")));
    }
    void ioports(const std::string& text) {
        write(dir_.filePath(QStringLiteral("proc/ioports")), text);
    }
    // Ports answer at these addresses.
    void answering(std::set<std::uint16_t> bases) { calls_->presentPorts = std::move(bases); }

    int attach(const Request& request, const DirectAccess& direct = {}) {
        // Returns how many LPT addresses got a port. Left out, `direct` means a process that never
        // had the capability, which is a different case from refused().
        return attachHardware(space, request, direct, err_, system_);
    }

    // The lines said on standard error so far.
    std::vector<std::string> lines() {
        // A stream used for both writing and reading has to be flushed or repositioned between the
        // two. The final seek puts later messages behind the earlier ones, so each call returns
        // all lines since the start and not just the new ones.
        std::fflush(err_);
        std::rewind(err_);
        std::vector<std::string> result;
        // A line of more than 1023 characters would come back as two entries and upset the tests
        // that count lines.
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, err_) != nullptr) {
            result.emplace_back(buffer);
        }
        std::fseek(err_, 0, SEEK_END);
        return result;
    }

    FakeSystemCalls& calls() { return *calls_; }
    // The bytes written to `port` from here on, by direct port I/O.
    void forgetPortInstructions() {
        // Attaching may probe the addresses, which writes to them. Tests that compare the exact
        // bytes call this after attach() so that the probe's are not among them.
        calls_->outs.clear();
        calls_->ins.clear();
    }
    const System& system() const { return system_; }

    // Public because the tests drive the ports through it: they write to and read from I/O
    // addresses here and then look at what reached the fake.
    PortSpace space;

private:
    static void write(const QString& path, const std::string& text) {
        // The parent directories are made first, because opening a file for writing does not
        // create them.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.c_str());
    }

    QTemporaryDir dir_;
    std::shared_ptr<FakeSystemCalls> calls_;
    System system_;
    std::FILE* err_;
};

// What --board=hardware asks for, and what --board=auto does.
Request hardwareOnly() {
    Request request;
    // Changes what is said, too: with no port found this mode adds a second line, where
    // automatic() leaves it at one.
    request.hardwareOnly = true;
    return request;
}
Request automatic() { return {}; }

// The base address of every port of the table.
std::set<std::uint16_t> everyBase() {
    std::set<std::uint16_t> bases;
    for (const LptPort& port : kLptPorts) {
        bases.insert(port.base);
    }
    return bases;
}

DirectAccess granted() {
    DirectAccess direct;
    // The state after ioperm succeeded for the whole table. `ioports` is not filled in here.
    direct.lpt = everyLpt(true);
    direct.granted = direct.capable = direct.dropped = true;
    return direct;
}

DirectAccess refused(int error) {
    DirectAccess direct;
    // Capable but not granted: the process had the capability and the kernel said no with `error`,
    // so the messages may speak of ioperm.
    direct.capable = direct.dropped = true;
    direct.error = error;
    return direct;
}

::testing::AssertionResult saysAll(const std::string& line, const std::vector<std::string>& words) {
    // rfind() with position 0 looks at the start of the line alone, so it is a test for the
    // prefix. The check for an empty line keeps back() from being called on one.
    if (line.rfind("ploketa: ", 0) != 0 || line.empty() || line.back() != '\n') {
        return ::testing::AssertionFailure() << "not one line of the program's: " << line;
    }
    // The words may stand in any order; the first one missing is named in the failure.
    for (const std::string& w : words) {
        if (line.find(w) == std::string::npos) {
            return ::testing::AssertionFailure() << "'" << w << "' missing from: " << line;
        }
    }
    return ::testing::AssertionSuccess();
}

// --- Finding the ports ---

TEST(PortDiscovery, ListsEveryPortWithItsDecimalBaseAddress) {
    Machine m;
    // Made in the order 2, 0, 1, so the checks below also show that the result is sorted by the
    // kernel's number.
    m.port(2, "956\t1980\n");
    m.port(0, "888\t1912\n");
    m.port(1, "53264\t53256\n"); // a PCIe card
    const Discovery found = discoverPorts(m.system().roots);
    EXPECT_TRUE(found.driverLoaded);
    ASSERT_EQ(found.ports.size(), 3u);
    EXPECT_EQ(found.ports[0].number, 0);
    EXPECT_EQ(found.ports[0].base, 0x378u);
    EXPECT_EQ(found.ports[0].device, "/fakedev/parport0");
    // 53264 is 0xD010, and 956 below is 0x3BC: the file's decimal text has to be read as decimal
    // for these to match.
    EXPECT_EQ(found.ports[1].base, 0xD010u);
    EXPECT_EQ(found.ports[2].base, 0x3BCu);
    EXPECT_EQ(found.ports[2].device, "/fakedev/parport2");
    // lptAt() gives the index in the table, so 0 is LPT1 and 2 is LPT3. The card's address is in
    // no row and gives nullopt.
    EXPECT_EQ(lptAt(found.ports[0].base), std::optional<std::size_t>(0));
    EXPECT_EQ(lptAt(found.ports[1].base), std::nullopt);
    EXPECT_EQ(lptAt(found.ports[2].base), std::optional<std::size_t>(2));
}

TEST(PortDiscovery, FindsNoneWithoutTheDriverOrWithoutPorts) {
    Machine m;
    Discovery found = discoverPorts(m.system().roots);
    EXPECT_FALSE(found.driverLoaded);
    EXPECT_TRUE(found.ports.empty());
    // The driver is there now but lists no port. The two states are told apart because they call
    // for different advice.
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
    // Bit 4 alone, the Select line. It has to come back through the port space just as the device
    // gave it.
    lpt1.status = 0x10;
    EXPECT_EQ(m.attach(hardwareOnly()), 2);
    // Nothing is said although LPT2 stays empty: with ports attached, an address without one is no
    // reason for a message.
    EXPECT_TRUE(m.lines().empty());
    EXPECT_TRUE(lpt1.exclusive);
    EXPECT_TRUE(lpt1.claimed);

    m.space.out(0x378, 0x06);
    m.space.out(0x3BC, 0x0C);
    m.space.out(0x278, 0x02); // no port there
    EXPECT_EQ(m.space.in(0x379), 0x10) << "Select is not inverted";
    EXPECT_EQ(m.space.in(0x3BD), 0x7F);
    // No port is attached at 0x278, so its status address reads as an empty bus with all bits set.
    EXPECT_EQ(m.space.in(0x279), 0xFF);
    EXPECT_EQ(lpt1.writes, std::vector<std::uint8_t>{0x06});
    EXPECT_EQ(lpt3.writes, std::vector<std::uint8_t>{0x0C});

    m.space.detachAll();
    // Detaching gives the claim back and closes the file, one time each, which leaves no
    // descriptor open.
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
    // Reading fails as well, so three calls in a row fail below: two writes and one read.
    lpt1.readError = EIO;
    m.space.out(0x378, 0x01);
    m.space.out(0x378, 0x00);
    // A failed read gives the same value as an address without a port.
    EXPECT_EQ(m.space.in(0x379), 0xFF);
    const auto lines = m.lines();
    // Three failures, one line, and it speaks of the first of them. Saying each one would flood
    // standard error, since the registers are accessed over and over.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(saysAll(lines[0], {"LPT1 (0x378)", "/fakedev/parport0", "writing the data register",
                                   std::strerror(EIO)}));
    // The port stayed attached through the errors, so once the device recovers the next byte gets
    // through. The two failed ones are neither recorded nor repeated.
    lpt1.writeError = 0;
    m.space.out(0x378, 0x04);
    EXPECT_EQ(lpt1.writes, std::vector<std::uint8_t>{0x04});
}

TEST(PpdevPorts, ShareThePortWithAnotherRegisteredDriver) {
    // The printer driver lp is registered on the port but idle: the port is
    // not to be had for the panel alone, but a shared claim, limited in
    // time, gets it.
    Machine m;
    auto& lpt1 = m.port(0, "888\t1912\n");
    // Makes the fake refuse a claim for one program alone, while a shared claim still succeeds.
    lpt1.othersRegistered = true;
    EXPECT_EQ(m.attach(hardwareOnly()), 1);
    EXPECT_TRUE(m.lines().empty());
    EXPECT_TRUE(lpt1.claimed);
    EXPECT_FALSE(lpt1.exclusive);
    // One opening for the refused attempt and one for the shared one. With the first file closed
    // again, one descriptor is left open.
    EXPECT_EQ(lpt1.opens, 2);
    EXPECT_EQ(lpt1.closes, 1) << "the first, refused file is closed";
    // A limit has to be set, or the claim could wait for the other driver without end.
    EXPECT_GT(lpt1.claimTimeoutMs, 0);
    EXPECT_EQ(m.calls().openFds(), 1);
    m.space.out(0x378, 0x02);
    EXPECT_EQ(lpt1.writes, std::vector<std::uint8_t>{0x02});
}

// --- Refusals: each said in one line naming the port, the cause and the remedy ---

struct RefusalCase {
    const char* name;
    // The errno that opening the device file fails with; 0 lets it open, and the claim decides.
    int openError;
    int claimError;
    std::vector<std::string> words;
    // This and the next field describe the second attempt, the shared one. Their defaults suit the
    // cases that never get that far.
    bool othersRegistered = false;
    int sharedClaimError = 0;
};

class PpdevRefusal : public ::testing::TestWithParam<RefusalCase> {};

// LPT1 at 0x378, its device file answering the opening and the claims
// with these errors (0 for none).
FakeSystemCalls::Device& refusingLpt1(Machine& m, int openError, int claimError,
                                      bool othersRegistered, int sharedClaimError) {
    // Opening, claiming and sharing are tried in turn, so a port refused at one step never meets
    // the errors set for the later ones. The PpdevRefusal and HeldPorts tests both build their
    // device here.
    auto& lpt1 = m.port(0, "888\t1912\n");
    lpt1.openError = openError;
    lpt1.claimError = claimError;
    lpt1.othersRegistered = othersRegistered;
    lpt1.sharedClaimError = sharedClaimError;
    return lpt1;
}

// After the attaching: LPT1 left empty (nothing reaches its device, reads
// give 0xFF, its file closed again) and one line said naming it with
// `words`; returns that line ("" where there is not exactly one).
std::string expectLpt1LeftEmpty(Machine& m, const FakeSystemCalls::Device& lpt1,
                                std::vector<std::string> words) {
    // `words` is taken by value because the names of the port and its device are added to it
    // further down.
    EXPECT_EQ(m.calls().openFds(), 0) << "a refused port is closed again";
    // The write and the read come before the lines are collected, so a message caused by using the
    // empty address would be counted too.
    m.space.out(0x378, 0x02);
    EXPECT_EQ(m.space.in(0x379), 0xFF);
    EXPECT_TRUE(lpt1.writes.empty());
    const auto lines = m.lines();
    EXPECT_EQ(lines.size(), 1u);
    // EXPECT_EQ does not leave the function, and lines[0] must not be read from an empty list.
    if (lines.size() != 1) {
        return {};
    }
    words.insert(words.end(), {"LPT1 (0x378)", "/fakedev/parport0"});
    EXPECT_TRUE(saysAll(lines[0], words));
    return lines[0];
}

TEST_P(PpdevRefusal, LeavesTheAddressEmptyAndSaysWhy) {
    const RefusalCase& c = GetParam();
    Machine m;
    // The reference is taken before attaching and read afterwards, to see that no byte reached the
    // device.
    auto& lpt1 = refusingLpt1(m, c.openError, c.claimError, c.othersRegistered, c.sharedClaimError);
    EXPECT_EQ(m.attach(automatic()), 0);
    expectLpt1LeftEmpty(m, lpt1, c.words);
}

// The last case has no claimError. It is the other registered driver that blocks the first claim,
// and EINTR then ends the shared one, which is reported as a port that stayed busy.
INSTANTIATE_TEST_SUITE_P(
    Causes, PpdevRefusal,
    ::testing::Values(
        RefusalCase{"PermissionDenied", EACCES, 0, {"permission denied", "usermod -aG lp"}},
        RefusalCase{"NoDeviceFile", ENOENT, 0, {"modprobe ppdev"}},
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

TEST(Refusals, NoPortsAtAllIsOneLineInAutoMode) {
    Machine m;
    // The access was refused with ENOSYS and there is no port either. Both facts have to fit into
    // a single line.
    EXPECT_EQ(m.attach(automatic(), refused(ENOSYS)), 0);
    const auto lines = m.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(saysAll(lines[0], {"no parallel ports found", "parport_pc", "ppdev",
                                   "ioperm: " + std::string(std::strerror(ENOSYS))}));
}

TEST(Refusals, NoPortsWithoutTheCapabilitySaysNothingOfDirectIo) {
    Machine m;
    m.listPorts();
    // No DirectAccess is passed, so the process never had the capability. Talk of ioperm would
    // mislead a user who never asked for it, hence the last check.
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
    // The names come from the port table through lptNameList(), so the check still holds if the
    // table changes.
    EXPECT_TRUE(saysAll(lines[1], {lptNameList("and") + " stay empty"}));
}

TEST(Refusals, IopermRefusedIsSaidWhereAnAddressIsLeftWithoutAPort) {
    Machine m;
    m.port(0, "888\t1912\n");
    // LPT1 is attached through ppdev, and the refusal matters just for the other addresses. It is
    // said once for all of them, not once per address.
    EXPECT_EQ(m.attach(automatic(), refused(EPERM)), 1);
    const auto lines = m.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        saysAll(lines[0], {"direct port I/O refused", std::strerror(EPERM), "locked down"}));
}

TEST(Refusals, APortAtAnotherAddressIsPointedToTheLptOption) {
    Machine m;
    m.port(0, "53264\t53256\n");
    EXPECT_EQ(m.attach(automatic()), 0);
    const auto lines = m.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(saysAll(lines[0], {"/fakedev/parport0", "0xD010", "--lpt1=/fakedev/parport0"}));
    // The port is only pointed out. Its file must not be opened, because nobody asked for it by
    // name.
    EXPECT_EQ(m.calls().device(Machine::devicePath(0)).opens, 0);
}

// --- Direct port I/O ---

TEST(DirectPorts, ServeEveryAddressWhereAPortAnswers) {
    Machine m;
    m.answering(everyBase());
    // 0x279 is LPT2's status address, the base plus 1.
    m.calls().inValues[0x279] = 0x10;
    EXPECT_EQ(m.attach(automatic(), granted()), static_cast<int>(kLptCount));
    EXPECT_TRUE(m.lines().empty());
    m.forgetPortInstructions();
    m.space.out(0x278, 0x06);
    // The base plus 2 must be swallowed by the port space: had it been passed on, a second entry
    // would show up in `outs` below.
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
    // Just one address answers, but all of them are examined below, because the probe writes
    // before it can know whether a port is there.
    m.answering({0x278});
    EXPECT_EQ(m.attach(automatic(), granted()), 1);
    for (const std::uint16_t base : everyBase()) {
        const std::vector<std::uint8_t> written = m.calls().writesAt(base);
        ASSERT_FALSE(written.empty()) << std::hex << base << " was not probed";
        for (const std::uint8_t value : written) {
            // 0x0D is bits 0, 2 and 3 together. A byte such as 0x02 passes, while 0x06 would leave
            // 0x04 and fail.
            EXPECT_EQ(value & 0x0D, 0) << std::hex << base << ": " << int(value);
        }
        EXPECT_EQ(written.back(), 0x00) << std::hex << base;
        // The control register is not touched by the probe either; 0x278 + 2 is 0x27A, for
        // example.
        EXPECT_TRUE(m.calls().writesAt(static_cast<std::uint16_t>(base + 2)).empty());
    }
    EXPECT_TRUE(m.lines().empty());
}

// Where a port is for direct port I/O: one the kernel lists, one that
// answers; never the empty bus, never another driver's ports.
struct WhereCase {
    const char* name;
    const char* baseAddr; // parport0's base-addr, or nullptr for none
    // The text of /proc/ioports, in which a range with an owner other than parport rules an
    // address out.
    const char* ioports;
    // The addresses where the fake answers a probe. Answering is not enough to be attached, as the
    // case with another driver's ports shows.
    std::set<std::uint16_t> answering;
    // The addresses that must end up attached; their number is also the result expected from
    // attach().
    std::vector<std::uint16_t> attached;
    std::vector<std::string> words; // of the one line said, if any
};

void PrintTo(const WhereCase& c, std::ostream* os) { *os << c.name; }

class DirectPortsWhereAPortIs : public ::testing::TestWithParam<WhereCase> {};

TEST_P(DirectPortsWhereAPortIs, AndNowhereElse) {
    const WhereCase& c = GetParam();
    Machine m;
    if (c.baseAddr != nullptr) {
        // The port is listed by the kernel but has no device file, so direct port I/O is the one
        // way left to reach it.
        m.port(0, c.baseAddr).openError = ENOENT; // ppdev is not loaded
    }
    m.ioports(c.ioports);
    m.answering(c.answering);
    EXPECT_EQ(m.attach(automatic(), granted()), static_cast<int>(c.attached.size()));
    m.forgetPortInstructions();
    for (const std::uint16_t base : everyBase()) {
        // Each address is written to, attached or not, so a port attached where none belongs shows
        // up as a byte that should not be there.
        m.space.out(base, 0x06);
        const bool attached =
            std::find(c.attached.begin(), c.attached.end(), base) != c.attached.end();
        EXPECT_EQ(m.calls().writesAt(base),
                  attached ? std::vector<std::uint8_t>{0x06} : std::vector<std::uint8_t>{})
            << std::hex << base;
    }
    const auto lines = m.lines();
    if (c.words.empty()) {
        // The streamed part is evaluated only if the check fails, and then there is a first line
        // to show.
        EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(saysAll(lines[0], c.words));
    }
}

// Being listed by the kernel is enough without an answer: the first case and the one with parport2
// at 0x3BC have none answering. Where the listing hides the addresses as zeros it tells nothing
// about an owner, so the answer at 0x3BC decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectPortsWhereAPortIs,
    ::testing::Values(WhereCase{"OnlyTheOneTheKernelLists",
                                "888\t1912\n",
                                "0378-037a : parport0\n",
                                {},
                                {0x378},
                                {"LPT1 (0x378)", "modprobe ppdev",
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
    // Records that no driver is registered on the port. This is what allows direct access here,
    // where the HeldPorts cases with the same EACCES but lp0 registered are left alone.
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
    // The address would answer a probe as well, so the empty list at the end shows that ppdev was
    // chosen first and no probe took place.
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
    // The drivers listed on the port. One that is merely registered blocks direct access too, as
    // the last two cases show with an empty `active`.
    std::vector<std::string> registered;
    std::string active;
    bool holderProcess; // a process with the device file open can be seen
    std::vector<std::string> words;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldPorts : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldPorts, AreNotDrivenByDirectPortIo) {
    const HeldCase& c = GetParam();
    Machine m;
    auto& lpt1 = refusingLpt1(m, c.openError, c.claimError, c.othersRegistered, c.sharedClaimError);
    m.registered(0, c.registered, c.active);
    if (c.holderProcess) {
        // With this entry the holder is named by program and pid; without it the message falls
        // back to the name of the registration.
        m.process(4242, "ploketa", Machine::devicePath(0));
    }
    // The port answers and access is granted, so nothing but the holder keeps direct port I/O
    // away.
    m.answering({0x378});
    EXPECT_EQ(m.attach(automatic(), granted()), 0);
    auto words = c.words;
    words.emplace_back("not taken by direct port I/O");
    const std::string line = expectLpt1LeftEmpty(m, lpt1, words);
    EXPECT_TRUE(m.calls().writesAt(0x378).empty());
    // The line must not also claim that direct port I/O took over, as it does when a port that
    // nobody holds is refused.
    EXPECT_EQ(line.find("using direct"), std::string::npos);
}

// A registration is not the only sign of a holder: in "AClaimRefusedAsBusy" none is listed, and
// the refused claim by itself keeps the port from being taken.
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
        HeldCase{"AClaimRefusedAsBusy", 0, EBUSY, false, 0, {}, "", false, {"claim refused"}},
        HeldCase{"APrinterDriverWithoutPpdev",
                 ENOENT,
                 0,
                 false,
                 0,
                 {"lp0"},
                 "",
                 false,
                 {"modprobe ppdev", "lp0 is registered on it"}},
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
    // The one port attached is LPT3 at 0x3BC; the claim on LPT1 fails with ENXIO and does not stop
    // the search.
    EXPECT_EQ(m.attach(automatic(), granted()), 1);
    m.forgetPortInstructions();
    m.space.out(0x378, 0x02);
    m.space.out(0x3BC, 0x04);
    EXPECT_TRUE(m.calls().writesAt(0x378).empty());
    EXPECT_EQ(m.calls().writesAt(0x3BC), std::vector<std::uint8_t>{0x04});
}

TEST(PortHolders, AProgramWithTheDeviceFileOpenIsNamed) {
    // Unlike the tests above, this one uses the system's own /proc and a second process, because
    // SystemRoots{} keeps the default directories.
    QTemporaryDir dir;
    const std::string device = dir.filePath(QStringLiteral("parport0")).toStdString();
    std::FILE* made = std::fopen(device.c_str(), "w");
    ASSERT_NE(made, nullptr);
    // Closed at once, or the test itself would be found as the holder in the next check.
    std::fclose(made);
    EXPECT_EQ(processHolding(SystemRoots{}, device), "") << "nobody has it open yet";

    // The two pipes keep the processes in step. Over `ready` the child says that the file is open;
    // on `release` it waits until the parent has looked. Without them the parent could look too
    // early or the child be gone already.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    // The child closes the ends it does not use. If it kept release[1], its own read would never
    // see the end of the pipe. It leaves through _exit(), so no exit handlers run and no buffered
    // output inherited from the parent is written twice.
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(device.c_str(), O_RDONLY);
        char byte = fd >= 0 ? 'y' : 'n';
        [[maybe_unused]] const ssize_t told = ::write(ready[1], &byte, 1);
        // The parent never writes here. Closing its end makes this read return, and the child then
        // ends and lets go of the file.
        [[maybe_unused]] const ssize_t released = ::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char opened = 0;
    // If the child died before writing, the read would return 0 and not hang, because the parent
    // has closed its own copy of ready[1].
    ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    EXPECT_EQ(opened, 'y');
    // The child is a fork without an exec, so it still carries the name of the test program.
    // Renaming that program means changing this text.
    EXPECT_EQ(processHolding(SystemRoots{}, device),
              "ports_test (pid " + std::to_string(child) + ")");
    ::close(release[1]);
    ::close(ready[0]);
    ::waitpid(child, nullptr, 0);
}

// --- A start with raised privileges ---

struct VariableCase {
    const char* name;
    bool loadsCode;
};

class StartEnvironment : public ::testing::TestWithParam<VariableCase> {};

TEST_P(StartEnvironment, LosesTheVariablesThatLoadCodeAndKeepsTheRest) {
    const VariableCase& c = GetParam();
    const char* before = std::getenv(c.name);
    // setenv() below may move or overwrite the text behind `before`, so the old value is saved as
    // a string of its own.
    const std::string saved = before != nullptr ? before : "";
    // The same value is used for all the names, so it is the name alone that decides whether a
    // variable goes.
    ASSERT_EQ(::setenv(c.name, "/home/someone/plugins", 1), 0);
    const std::vector<std::string> removed = clearCodeLoadingEnvironment();
    // Has to be read before the lines below restore the variable. These tests work on the real
    // environment of the process, which later cases share.
    const bool gone = std::getenv(c.name) == nullptr;
    if (before != nullptr) {
        ::setenv(c.name, saved.c_str(), 1);
    } else {
        ::unsetenv(c.name);
    }
    EXPECT_EQ(gone, c.loadsCode);
    // Checks what is reported and not just what is done: a removed variable is listed once, and a
    // kept one must not be listed.
    EXPECT_EQ(std::count(removed.begin(), removed.end(), std::string(c.name)), c.loadsCode ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, StartEnvironment,
    ::testing::Values(
        VariableCase{"QT_PLUGIN_PATH", true}, VariableCase{"QT_QPA_PLATFORM_PLUGIN_PATH", true},
        VariableCase{"QT_QPA_PLATFORMTHEME", true}, VariableCase{"QT_QPA_GENERIC_PLUGINS", true},
        VariableCase{"QT_STYLE_OVERRIDE", true}, VariableCase{"QT_VULKAN_LIB", true},
        VariableCase{"QT_XCB_GL_INTEGRATION", true}, VariableCase{"QML2_IMPORT_PATH", true},
        VariableCase{"LIBGL_DRIVERS_PATH", true},
        VariableCase{"__EGL_VENDOR_LIBRARY_FILENAMES", true},
        VariableCase{"VK_ICD_FILENAMES", true}, VariableCase{"GTK_MODULES", true},
        VariableCase{"GIO_EXTRA_MODULES", true}, VariableCase{"GDK_PIXBUF_MODULE_FILE", true},
        VariableCase{"XLOCALELIBDIR", true}, VariableCase{"QT_QPA_PLATFORM", false},
        VariableCase{"QT_SCALE_FACTOR", false}, VariableCase{"QT_ACCESSIBILITY", false},
        VariableCase{"DISPLAY", false}, VariableCase{"WAYLAND_DISPLAY", false},
        VariableCase{"XAUTHORITY", false}, VariableCase{"LANG", false}, VariableCase{"HOME", false},
        VariableCase{"XDG_RUNTIME_DIR", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Devices named on the command line ---

TEST(NamedDevices, APcieCardsPortIsAttachedAtTheLptChosen) {
    Machine m;
    auto& onboard = m.port(0, "888\t1912\n");
    auto& card = m.port(1, "53264\t53256\n");
    Request options;
    // The index counts from 0, so this names the card's device file for LPT1.
    options.lptDevices[0] = Machine::devicePath(1);
    m.answering(everyBase());
    // LPT1 is served by the card through ppdev, and the remaining addresses answer and are served
    // directly, which makes up the full count.
    EXPECT_EQ(m.attach(options, granted()), static_cast<int>(kLptCount));
    EXPECT_TRUE(m.lines().empty());
    // The program goes on using LPT1's address, and the byte reaches the card although the card's
    // own base is 0xD010.
    m.space.out(0x378, 0x06);
    EXPECT_EQ(card.writes, std::vector<std::uint8_t>{0x06});
    EXPECT_EQ(onboard.opens, 0) << "LPT1 is the card's now";
    // 0x378 would answer too, but the address belongs to the named device now, so it is neither
    // probed nor written to directly.
    EXPECT_TRUE(m.calls().writesAt(0x378).empty());
}

TEST(NamedDevices, ARefusedDeviceLeavesItsLptEmptyRatherThanFallBack) {
    Machine m;
    Request options;
    // No port of this number was set up on the machine, so the file does not exist.
    options.lptDevices[1] = "/fakedev/parport7";
    m.answering(everyBase());
    EXPECT_EQ(m.attach(options, granted()), static_cast<int>(kLptCount) - 1); // all but LPT2
    const auto lines = m.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(saysAll(lines[0], {"LPT2 (0x278)", "/fakedev/parport7", "no such device file"}));
    m.space.out(0x278, 0x02);
    // LPT2's address answers, and still not even the probe has written to it. A user who named a
    // device is not given another port in its place.
    EXPECT_TRUE(m.calls().writesAt(0x278).empty());
}

struct UsbCase {
    const char* name;
    const char* path;
    // The device's major number, by which the kernel's driver behind the file is known whatever
    // the file is called.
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
    // The refusal comes from looking at the file, not from opening it.
    EXPECT_EQ(printer.opens, 0);
    const auto lines = m.lines();
    // At least one line, not exactly one: the refusal has to come first, and other lines may
    // follow it.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(saysAll(
        lines[0], {"LPT2 (0x278)", GetParam().path, "USB printer", "cannot drive single pins"}));
}

// The path /dev/printer says nothing of USB, so the second case can be refused only by its major
// number.
INSTANTIATE_TEST_SUITE_P(ByNameOrByDriver, UsbPrinters,
                         ::testing::Values(UsbCase{"UsbLp", "/dev/usb/lp0", kUsbPrinterMajor},
                                           UsbCase{"Renamed", "/dev/printer", kUsbPrinterMajor}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The capabilities ---

struct CapabilityCase {
    const char* name;
    std::uint32_t effective;
    // The bits the process may raise to effective. With the raw I/O bit here alone, `capable` is
    // still expected to be true.
    std::uint32_t permitted;
    int iopermError;
    bool capable;
    bool granted;
};

class DirectAccessTaken : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(DirectAccessTaken, ThenEveryCapabilityIsDropped) {
    const CapabilityCase& c = GetParam();
    // No Machine is needed here: taking the access works on the system calls alone, without files
    // or ports.
    FakeSystemCalls calls;
    calls.effective = c.effective;
    calls.permitted = c.permitted;
    // A set that started out empty would prove nothing when it is found empty at the end.
    calls.inheritable = c.permitted;
    calls.iopermError = c.iopermError;
    const DirectAccess access = acquireDirectAccess(calls);
    EXPECT_EQ(access.capable, c.capable);
    EXPECT_EQ(access.granted, c.granted);
    EXPECT_EQ(access.lpt, everyLpt(c.granted));
    // The error is kept for a refusal by the kernel. "OtherCapabilitiesOnly" never gets that far
    // and expects 0, while "KernelWithoutIoperm" expects ENOSYS.
    EXPECT_EQ(access.error, c.capable && !c.granted ? c.iopermError : 0);
    using Range = std::pair<unsigned long, unsigned long>;
    std::vector<Range> ranges;
    for (const LptPort& port : kLptPorts) {
        // Data and status register, so 0x278 gives 0x278 and 0x279. The comparison below also
        // fixes the order, which is that of the table.
        ranges.emplace_back(port.base, 2);
    }
    EXPECT_EQ(calls.iopermGranted, c.granted ? ranges : std::vector<Range>{});
    // Expected in each case, also where nothing was granted or the process had no capability to
    // begin with.
    EXPECT_TRUE(access.dropped);
    EXPECT_EQ(calls.effective, 0u);
    EXPECT_EQ(calls.permitted, 0u);
    EXPECT_EQ(calls.inheritable, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectAccessTaken,
    ::testing::Values(CapabilityCase{"Effective", kRawio, kRawio, 0, true, true},
                      CapabilityCase{"PermittedOnlyIsRaised", 0, kRawio, 0, true, true},
                      CapabilityCase{"KernelWithoutIoperm", kRawio, kRawio, ENOSYS, true, false},
                      CapabilityCase{"Lockdown", kRawio | 1u, kRawio | 1u, EPERM, true, false},
                      CapabilityCase{"OtherCapabilitiesOnly", 1u, 1u, 0, false, false},
                      CapabilityCase{"None", 0, 0, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DirectAccessDrop, AFailedDropIsReported) {
    FakeSystemCalls calls;
    calls.effective = calls.permitted = kRawio;
    // Makes the fake's capset call fail, so the capabilities cannot be given up. The caller learns
    // of it through `dropped` and has to check it.
    calls.capsetError = EPERM;
    EXPECT_FALSE(acquireDirectAccess(calls).dropped);
}

} // namespace
