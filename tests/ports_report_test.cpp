// `ploketa ports` on machines of the test's making: the kernel's files in a
// /proc and /sys root of their own, the device files and the process's
// capabilities behind the fake system calls, and the user as an account of
// the test's. Each state of the machine is checked against the facts
// printed, the fixes offered and the exit status; and the report must not
// touch a port or open a device file.
#include "app/ports_command.h"
#include "link/lpt_ports.h"
#include "ports/report.h"
#include "support/fake_system_calls.h"
#include "support/fake_tree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace ploketa;
using namespace ploketa::ports;
using ploketa::testing::FakeSystemCalls;
using ploketa::testing::FakeTree;

namespace {

constexpr uid_t kAlice = 1000;
// The group port() gives the device files. The account starts outside it, and a case lets alice in
// by adding it to her groups.
constexpr gid_t kLp = 7;
constexpr gid_t kAliceGroup = 1000;

// The setup methods fill the file tree, the fake system calls and the report's inputs; report()
// then reads all three. Whatever a case changes has to be changed before report() is called,
// because the result is a finished value.
class Machine {
public:
    // The starting state is a machine with no modules and no ports, and a user outside group lp
    // without direct access. The fake calls are shared with the inputs, so a test can look
    // afterwards at what the report did with them.
    Machine() : calls_(std::make_shared<FakeSystemCalls>()) {
        inputs_.system.calls = calls_;
        inputs_.system.roots.proc = path("proc");
        inputs_.system.roots.sys = path("sys");
        // This directory is not in the file tree: the device files exist in the fake system calls
        // alone, and the name turns up in the expected texts and commands.
        inputs_.system.roots.dev = "/fakedev";
        inputs_.binary = "/usr/bin/ploketa";
        inputs_.portInstructions = true;
        Account& a = inputs_.account;
        a.uid = kAlice;
        a.user = "alice";
        // The groups of the running session and those of the group database are kept apart,
        // because a user just added to a group has it in the database but not yet in the session.
        a.processGroups = {kAliceGroup};
        a.databaseGroups = {kAliceGroup};
        const std::map<unsigned, std::string> users{{0, "root"}, {kAlice, "alice"}};
        const std::map<unsigned, std::string> groups{
            {0, "root"}, {kLp, "lp"}, {kAliceGroup, "alice"}};
        // The maps are captured by copy, since they are locals of the constructor and these
        // functions are called after it has returned. An id that is not listed comes out as its
        // digits.
        a.userName = [users](uid_t uid) {
            return users.count(uid) != 0 ? users.at(uid) : std::to_string(uid);
        };
        a.groupName = [groups](gid_t gid) {
            return groups.count(gid) != 0 ? groups.at(gid) : std::to_string(gid);
        };
    }

    // Loaded modules, as /sys/module shows them; parport also makes
    // /proc/sys/dev/parport.
    void modules(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            mkdir("sys/module/" + name);
            if (name == "parport") {
                mkdir("proc/sys/dev/parport/default");
            }
        }
    }
    // parportN at `base`, with its device file root:lp 0660 when ppdev is
    // loaded.
    FakeSystemCalls::Device* port(int n, unsigned base, bool deviceFile = true) {
        const std::string dir = "proc/sys/dev/parport/parport" + std::to_string(n);
        // The file holds decimal numbers separated by a tab: base 0x378 gives "888", then 888 +
        // 1024 = "1912".
        write(dir + "/base-addr",
              std::to_string(base) + "\t" + std::to_string(base + 0x400) + "\n");
        // The port stays listed but has no device file. The caller gets nullptr then, so a case
        // that goes on to change the mode must leave `deviceFile` at true.
        if (!deviceFile) {
            return nullptr;
        }
        auto& device = calls_->device("/fakedev/parport" + std::to_string(n));
        device.group = kLp;
        // This points at the fake's own record, so a later change such as `->mode = 0600` is what
        // the report sees.
        return &device;
    }
    void registered(int n, const std::vector<std::string>& names, const std::string& active) {
        // An empty `active` means that the drivers are registered but none has claimed the port.
        tree_.registered(n, names, active);
    }
    void process(int pid, const std::string& name, const std::string& file) {
        // Without such an entry a holder is known only by its registration, which is the state of
        // a program this user cannot see.
        tree_.process(pid, name, file);
    }
    // The text lists the modes with the one in force in brackets: "none [integrity]
    // confidentiality" is reported as integrity.
    void lockdown(const std::string& text) { write("sys/kernel/security/lockdown", text + "\n"); }
    void firmwarePort(const std::string& range) {
        // PNP0400 is the Plug and Play id of a standard parallel port; the range in the resources
        // file is what ties it to an LPT address.
        write("sys/bus/pnp/devices/00:05/id", "PNP0400\n");
        write("sys/bus/pnp/devices/00:05/resources", "state = active\nio " + range + "\nirq 7\n");
    }

    Account& account() { return inputs_.account; }
    // The report is handed the outcome of the start instead of asking for access itself, so a case
    // sets it by hand.
    DirectAccess& direct() { return inputs_.direct; }
    FakeSystemCalls& calls() { return *calls_; }

    MachineReport report() { return reportMachine(inputs_); }

private:
    std::string path(const std::string& relative) const { return tree_.path(relative); }
    void mkdir(const std::string& relative) const { tree_.mkdir(relative); }
    void write(const std::string& relative, const std::string& text) const {
        tree_.write(relative, text);
    }

    FakeTree tree_;
    std::shared_ptr<FakeSystemCalls> calls_;
    ReportInputs inputs_;
};

// A binary given cap_sys_rawio+ep: ioperm granted at start for all three.
void setcapped(Machine& m) {
    // All three flags are set together, as after a start that had the capability, got the
    // addresses and then gave the capability up.
    m.direct().capable = m.direct().granted = m.direct().dropped = true;
    m.direct().lpt = everyLpt(true);
}

struct Printed {
    // Starts at a value that none of the cases expects, so a status that was never stored cannot
    // pass for a good one.
    int status = -1;
    std::string text;
    QJsonObject json;
};

// Prints the same report as text and as JSON and keeps both. Text has to come first: its status is
// stored, and the JSON pass is compared with it.
Printed print(const MachineReport& report) {
    Printed printed;
    for (const bool json : {false, true}) {
        char* buffer = nullptr;
        std::size_t size = 0;
        // The stream allocates the buffer itself. Pointer and size are valid only once the stream
        // is flushed or closed, so it is closed before the text is copied, and the buffer is freed
        // here afterwards.
        std::FILE* out = open_memstream(&buffer, &size);
        // What goes to the error stream is dropped: the temporary file vanishes when it is closed.
        std::FILE* err = std::tmpfile();
        const int status = printPortsReport(report, json, false, out, err);
        std::fclose(out);
        std::fclose(err);
        const std::string written(buffer, size);
        std::free(buffer);
        if (json) {
            EXPECT_EQ(status, printed.status) << "text and JSON end alike";
            // The first newline must also be the last byte, which leaves no room for a second
            // line.
            EXPECT_EQ(written.find('\n'), written.size() - 1) << "one line of JSON";
            QJsonParseError error{};
            printed.json =
                QJsonDocument::fromJson(QByteArray::fromStdString(written), &error).object();
            EXPECT_EQ(error.error, QJsonParseError::NoError) << written;
        } else {
            printed.status = status;
            printed.text = written;
        }
    }
    return printed;
}

// Each fix's command; in brackets what to do, or else why, where there is
// none.
std::vector<std::string> commands(const QJsonArray& fixes) {
    std::vector<std::string> list;
    for (const QJsonValue& value : fixes) {
        const QJsonObject fix = value.toObject();
        // A JSON null marks a fix that has no command. A key that is absent would be undefined,
        // not null, and would be listed as an empty string.
        if (!fix.value(QStringLiteral("command")).isNull()) {
            list.push_back(fix.value(QStringLiteral("command")).toString().toStdString());
            continue;
        }
        const QJsonValue then = fix.value(QStringLiteral("then"));
        // The brackets keep words and commands apart. MachineState relies on them when it skips
        // entries that begin with "(".
        list.push_back(
            "(" +
            (then.isNull() ? fix.value(QStringLiteral("why")) : then).toString().toStdString() +
            ")");
    }
    return list;
}

// One state of the machine with the answer expected for it. The lists are compared whole, so the
// order of the fixes counts as well as their number.
struct StateCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; the constants
    // they use are at namespace scope.
    void (*setUp)(Machine&);
    std::vector<std::string> uses;         // LPT1, LPT2, LPT3 as the JSON names them
    std::vector<std::string> fixes;        // their commands, "(words)" where none
    std::vector<std::string> alternatives; // likewise
    std::vector<std::string> says;         // in the text
    // 0 where at least one LPT can be driven, 3 where none can.
    int status;
};

class MachineState : public ::testing::TestWithParam<StateCase> {};

TEST_P(MachineState, ReportsTheFactsTheFixesAndTheStatus) {
    const StateCase& c = GetParam();
    Machine m;
    c.setUp(m);
    const Printed printed = print(m.report());
    EXPECT_EQ(printed.status, c.status) << printed.text;
    const QJsonArray portsArray = printed.json.value(QStringLiteral("ports")).toArray();
    // Stops the test on a wrong count, since the loop below pairs each entry with a row of the
    // port table by its index.
    ASSERT_EQ(portsArray.size(), static_cast<qsizetype>(kLptCount));
    for (std::size_t i = 0; i < kLptCount; ++i) {
        const QJsonObject port = portsArray.at(static_cast<qsizetype>(i)).toObject();
        EXPECT_EQ(port.value(QStringLiteral("name")).toString().toStdString(),
                  kLptPorts.at(i).name);
        EXPECT_EQ(port.value(QStringLiteral("use")).toString().toStdString(), c.uses.at(i))
            << "LPT" << i + 1 << ": " << printed.text;
    }
    EXPECT_EQ(commands(printed.json.value(QStringLiteral("fixes")).toArray()), c.fixes)
        << printed.text;
    EXPECT_EQ(commands(printed.json.value(QStringLiteral("alternatives")).toArray()),
              c.alternatives)
        << printed.text;
    // The JSON says the same as the exit status: drivable is true exactly where the case expects
    // 0.
    EXPECT_EQ(printed.json.value(QStringLiteral("drivable")).toBool(), c.status == 0);
    for (const std::string& words : c.says) {
        EXPECT_NE(printed.text.find(words), std::string::npos)
            << "'" << words << "' missing from:\n"
            << printed.text;
    }
    // A command has to stand alone on a line, indented by two spaces, so that it can be copied as
    // it is. Entries in brackets are words and may be printed in other ways.
    for (const std::string& command : c.fixes) {
        if (command.front() != '(') {
            EXPECT_NE(printed.text.find("  " + command + "\n"), std::string::npos)
                << "the fix is not printed as a command line of its own:\n"
                << printed.text;
        }
    }

    // Reading only: no port instruction, no ioperm, no device file opened.
    EXPECT_TRUE(m.calls().outs.empty());
    EXPECT_TRUE(m.calls().ins.empty());
    EXPECT_TRUE(m.calls().iopermGranted.empty());
    // Both names are checked in each case, also where the case set up just one of them or none.
    for (const char* device : {"/fakedev/parport0", "/fakedev/parport1"}) {
        EXPECT_EQ(m.calls().device(device).opens, 0) << device;
    }
}

// The use of each port in the table: LPT1's, then the same for every other.
std::vector<std::string> uses(const std::string& lpt1, const std::string& others) {
    // uses("ppdev", "nothing") gives "ppdev" for LPT1 and "nothing" for the rest. The size follows
    // kLptCount, so the list fits the table the test walks through.
    std::vector<std::string> all(kLptCount, others);
    all.front() = lpt1;
    return all;
}
const std::vector<std::string> kNothing = uses("nothing", "nothing");
const std::vector<std::string> kLpt1Ppdev = uses("ppdev", "nothing");
const std::string kModprobe = "sudo modprobe -a parport_pc ppdev";
// This and the next command contain the user name, the group and the program path that Machine
// sets up, so they have to change together with its constructor.
const std::string kAdduser = "sudo adduser alice lp";
const std::string kSetcap = "sudo setcap cap_sys_rawio+ep /usr/bin/ploketa";

// The commands build on one another. With no sign of a port just the modules are offered; once the
// firmware or the kernel names a port, joining group lp is added for a user outside it, with
// setcap as the alternative. An empty list means that nothing is left to advise.
INSTANTIATE_TEST_SUITE_P(
    States, MachineState,
    ::testing::Values(
        StateCase{"NoModules",
                  [](Machine&) {},
                  kNothing,
                  {kModprobe},
                  {},
                  {"LPT1 at 0x378", "LPT2 at 0x278", "LPT3 at 0x3BC", "no port listed",
                   "modules loaded: none; not loaded: parport, parport_pc, ppdev, lp"},
                  3},
        StateCase{"NoModulesButTheFirmwareHasAPort",
                  [](Machine& m) { m.firmwarePort("0x378-0x37f"); },
                  kNothing,
                  {kModprobe, kAdduser},
                  {kSetcap},
                  {"the firmware describes one here", "log out and in again"},
                  3},
        StateCase{"ModulesButNoPort",
                  [](Machine& m) {
                      // All three modules are loaded and still no port is listed, so loading
                      // modules cannot help and no fix is offered.
                      m.modules({"parport", "parport_pc", "ppdev"});
                  },
                  kNothing,
                  {},
                  {},
                  {"nothing on this machine would change that"},
                  3},
        StateCase{"APortAndAUserOutsideGroupLp",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc", "ppdev"});
                      m.port(0, 0x378);
                  },
                  kNothing,
                  {kAdduser},
                  {kSetcap},
                  {"parport0, /fakedev/parport0 (crw-rw---- root lp)",
                   "no, alice is not in group lp", "no, the program has no CAP_SYS_RAWIO"},
                  3},
        StateCase{"AddedToLpButNotLoggedInAgain",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc", "ppdev"});
                      m.port(0, 0x378);
                      // The database has alice in lp but the session does not, so the advice is a
                      // new login and not another adduser.
                      m.account().databaseGroups.push_back(kLp);
                  },
                  kNothing,
                  {"(log out and in again (or reboot))"},
                  {kSetcap},
                  {"alice is in group lp but this session started before: log in again"},
                  3},
        StateCase{"InGroupLp",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc", "ppdev"});
                      m.port(0, 0x378);
                      // The session's groups decide whether the file opens: the printer driver
                      // case below sets these alone and gets "ppdev" as well.
                      m.account().processGroups.push_back(kLp);
                      m.account().databaseGroups.push_back(kLp);
                  },
                  kLpt1Ppdev,
                  {},
                  {},
                  {"yes, through group lp", "ppdev (/fakedev/parport0 opens"},
                  0},
        StateCase{"ThePrinterDriverPrintingOnIt",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc", "ppdev", "lp"});
                      m.port(0, 0x378);
                      // lp0 has claimed the port at this moment. The port still counts as usable
                      // through ppdev, because the claim can be shared and the wait for it is
                      // limited.
                      m.registered(0, {"lp0"}, "lp0");
                      m.account().processGroups.push_back(kLp);
                  },
                  kLpt1Ppdev,
                  {},
                  {},
                  {"the printer driver lp (lp0), using it now", "waits 2 s at most"},
                  0},
        StateCase{"ThePrinterDriverRegisteredWhilePpdevIsOutOfReach",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc", "lp"});
                      m.port(0, 0x378, false);
                      // lp0 is registered but idle. That is enough to keep direct port I/O away
                      // from LPT1, while the other addresses, with no driver on them, stay
                      // "direct_if_answers". Unloading lp is therefore the alternative.
                      m.registered(0, {"lp0"}, "");
                      setcapped(m);
                  },
                  uses("nothing", "direct_if_answers"),
                  {kModprobe, kAdduser},
                  {"sudo modprobe -r lp"},
                  {"registered on it: lp0", "would go behind lp0",
                   "yes, granted at start with CAP_SYS_RAWIO"},
                  3},
        StateCase{"ASecondProgramHoldsItThroughPpdev",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc", "ppdev"});
                      m.port(0, 0x378);
                      m.registered(0, {"ppdev0"}, "ppdev0");
                      m.process(4242, "ploketa", "/fakedev/parport0");
                      m.account().processGroups.push_back(kLp);
                      // Direct access is granted, yet LPT1 must stay "nothing": having the access
                      // does not entitle the program to a port another one holds.
                      setcapped(m);
                  },
                  uses("nothing", "direct_if_answers"),
                  {"kill 4242"},
                  {},
                  {"ploketa (pid 4242) through ppdev (ppdev0)", "leaves it alone"},
                  3},
        StateCase{"AProgramThisUserCannotSeeHoldsIt",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc", "ppdev"});
                      m.port(0, 0x378);
                      // No process entry is made for the holder, so no pid can be named and the
                      // fix is words that tell how to find it.
                      m.registered(0, {"ppdev0"}, "ppdev0");
                      m.account().processGroups.push_back(kLp);
                  },
                  kNothing,
                  {"(a program this user cannot see holds /fakedev/parport0 (ppdev0); sudo "
                   "fuser -v /fakedev/parport0 names it)"},
                  {},
                  {"a program through ppdev (ppdev0), not one this user may see",
                   "\n  a program this user cannot see holds /fakedev/parport0"},
                  3},
        // Ending the holder is not enough where the device file would not
        // open for this user anyway.
        StateCase{"AProgramHoldsItAndTheUserIsOutsideGroupLp",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc", "ppdev"});
                      m.port(0, 0x378);
                      m.registered(0, {"ppdev0"}, "ppdev0");
                      // No setcap is expected as an alternative here, since direct port I/O would
                      // leave the held port alone too.
                      m.process(4242, "ploketa", "/fakedev/parport0");
                  },
                  kNothing,
                  {"kill 4242", kAdduser},
                  {},
                  {"ploketa (pid 4242) through ppdev (ppdev0)", "no, alice is not in group lp"},
                  3},
        StateCase{"AProgramThisUserCannotSeeHoldsItWhoseModeLeavesHerOut",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc", "ppdev"});
                      // Alice is in lp, but mode 0600 gives the group nothing. Ending the holder
                      // would not be enough, so chmod is expected as a second fix.
                      m.port(0, 0x378)->mode = 0600;
                      m.registered(0, {"ppdev0"}, "ppdev0");
                      m.account().processGroups.push_back(kLp);
                  },
                  kNothing,
                  {"(a program this user cannot see holds /fakedev/parport0 (ppdev0); sudo "
                   "fuser -v /fakedev/parport0 names it)",
                   "sudo chmod g+rw /fakedev/parport0"},
                  {},
                  {"its mode 0600 gives group lp no reading and writing"},
                  3},
        // ppdev is loaded, yet the device file is not there (removed, or a
        // /dev of its own): loading ppdev again makes it anew.
        StateCase{"PpdevLoadedButTheDeviceFileMissing",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc", "ppdev"});
                      m.port(0, 0x378, false);
                  },
                  kNothing,
                  {"sudo modprobe -r ppdev && sudo modprobe ppdev", kAdduser},
                  {kSetcap},
                  {"modules loaded: parport, parport_pc, ppdev;",
                   "no, there is no device file /fakedev/parport0",
                   "ppdev is loaded, but /fakedev/parport0 is missing"},
                  3},
        StateCase{"ASetcapBinaryWithPpdevUnloaded",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc"});
                      m.port(0, 0x378, false);
                      // LPT1 is listed by the kernel and counts as "direct" without further proof.
                      // The other addresses are not listed, so there a port would first have to
                      // answer.
                      setcapped(m);
                  },
                  uses("direct", "direct_if_answers"),
                  {},
                  {},
                  {"parport0, /fakedev/parport0 (no device file)",
                   "direct port I/O (/fakedev/parport0 cannot be opened)"},
                  0},
        StateCase{"Lockdown",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc"});
                      m.port(0, 0x378, false);
                      m.lockdown("none [integrity] confidentiality");
                      // Not setcapped(): the capability was there, but ioperm failed and nothing
                      // was granted. Offering setcap would be pointless, so the alternatives are
                      // empty, unlike in the cases without the capability.
                      m.direct().capable = m.direct().dropped = true;
                      m.direct().error = EPERM;
                  },
                  kNothing,
                  {kModprobe, kAdduser},
                  {},
                  {"lockdown: integrity", "the kernel refused it", "locked down (integrity)"},
                  3},
        StateCase{"TheDeviceFilesModeWasChanged",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc", "ppdev"});
                      // The same mode as in the held case above, but with nobody on the port:
                      // chmod alone is the fix, and setcap becomes an alternative.
                      m.port(0, 0x378)->mode = 0600;
                      m.account().processGroups.push_back(kLp);
                  },
                  kNothing,
                  {"sudo chmod g+rw /fakedev/parport0"},
                  {kSetcap},
                  {"crw------- root lp", "its mode 0600 gives group lp no reading and writing"},
                  3},
        StateCase{"Root",
                  [](Machine& m) {
                      m.modules({"parport", "parport_pc", "ppdev"});
                      m.port(0, 0x378);
                      // The groups remain alice's, so the file opens for its owner and not through
                      // group lp.
                      m.account().uid = 0;
                      m.account().user = "root";
                      setcapped(m);
                  },
                  uses("ppdev", "direct_if_answers"),
                  {},
                  {},
                  {"yes, as its owner", "user root (uid 0)"},
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortsReport, APortAtAnotherAddressIsNamedWithTheOptionThatTakesIt) {
    Machine m;
    m.modules({"parport", "parport_pc", "ppdev"});
    // 0xD010 is not in the LPT table, so the port is listed apart from the LPTs and the status
    // stays 3 although a port exists.
    m.port(1, 0xD010);
    const Printed printed = print(m.report());
    EXPECT_NE(printed.text.find("parport1 at 0xD010 (/fakedev/parport1): not at an LPT address; "
                                "--lpt1=/fakedev/parport1"),
              std::string::npos)
        << printed.text;
    EXPECT_EQ(printed.status, 3);
}

// A PCIe card's port, the only one: the panel drives it once its device
// file is named for an LPT, so the report says whether that file opens for
// the user and, where it does not, what opens it.
struct CardCase {
    const char* name;
    void (*setUp)(Machine&);
    std::vector<std::string> fixes; // their commands, "(words)" where none
    std::vector<std::string> says;  // in the text
};

// Without this GoogleTest would print the case as raw bytes. It is found by its argument's type
// and so has to stay in the same namespace as CardCase.
void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }

class PcieCard : public ::testing::TestWithParam<CardCase> {};

TEST_P(PcieCard, IsToldWithWhatTheUserMayDoWithIt) {
    const CardCase& c = GetParam();
    Machine m;
    // The card and the modules come first, because a case's setUp only adds the user's groups or a
    // holder to them.
    m.modules({"parport", "parport_pc", "ppdev"});
    m.port(1, 0xD010);
    c.setUp(m);
    const Printed printed = print(m.report());
    EXPECT_EQ(printed.status, 3) << "no LPT is drivable without the option";
    EXPECT_EQ(commands(printed.json.value(QStringLiteral("fixes")).toArray()), c.fixes)
        << printed.text;
    EXPECT_TRUE(commands(printed.json.value(QStringLiteral("alternatives")).toArray()).empty())
        << "direct port I/O goes only to the standard addresses";
    EXPECT_EQ(printed.text.find("nothing on this machine would change that"), std::string::npos)
        << printed.text;
    for (const std::string& words : c.says) {
        EXPECT_NE(printed.text.find(words), std::string::npos)
            << "'" << words << "' missing from:\n"
            << printed.text;
    }
    const QJsonObject card =
        printed.json.value(QStringLiteral("other_ports")).toArray().at(0).toObject();
    // The card can be driven once it is named exactly where no fix is expected, so one list gives
    // both expectations.
    EXPECT_EQ(card.value(QStringLiteral("drivable_when_named")).toBool(), c.fixes.empty());
    for (const QJsonValue& fix : printed.json.value(QStringLiteral("fixes")).toArray()) {
        // The 1 is the kernel's parport number, as given to port() above, and not the number of an
        // LPT.
        EXPECT_EQ(fix.toObject().value(QStringLiteral("other_ports")).toArray(), QJsonArray{1})
            << "each fix names the card's parport";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Users, PcieCard,
    ::testing::Values(CardCase{"OutsideGroupLp",
                               [](Machine&) {},
                               {kAdduser},
                               {"parport1 at 0xD010 (/fakedev/parport1)",
                                "open:    no, alice is not in group lp",
                                "To fix (parport1 at 0xD010, with --lpt1=/fakedev/parport1):"}},
                      CardCase{"InGroupLp",
                               [](Machine& m) { m.account().processGroups.push_back(kLp); },
                               {},
                               {"open:    yes, through group lp",
                                "--lpt1=/fakedev/parport1 drives the port at 0xD010"}},
                      CardCase{"AddedToLpButNotLoggedInAgain",
                               [](Machine& m) { m.account().databaseGroups.push_back(kLp); },
                               {"(log out and in again (or reboot))"},
                               {"but this session started before"}},
                      CardCase{"HeldByAnotherProgram",
                               [](Machine& m) {
                                   m.account().processGroups.push_back(kLp);
                                   // Alice is in lp here, so the holder is the only obstacle and
                                   // ending it the only fix expected.
                                   m.registered(1, {"ppdev1"}, "ppdev1");
                                   m.process(4242, "ploketa", "/fakedev/parport1");
                               },
                               {"kill 4242"},
                               {"holder:  ploketa (pid 4242) through ppdev (ppdev1)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortsReport, AnotherDriversIoPortsAreLeftAlone) {
    Machine m;
    setcapped(m);
    // The listing comes with the direct access instead of from the tree. The indented range
    // 0378-037a covers LPT1's data and status addresses and names superio, which rules the port
    // out although access was granted.
    m.direct().ioports = "0000-0cf7 : PCI Bus 0000:00\n  0378-037a : superio\n";
    const Printed printed = print(m.report());
    const QJsonObject lpt1 = printed.json.value(QStringLiteral("ports")).toArray().at(0).toObject();
    EXPECT_EQ(lpt1.value(QStringLiteral("use")).toString(), QStringLiteral("nothing"));
    EXPECT_NE(printed.text.find("the kernel's driver superio has its I/O ports"), std::string::npos)
        << printed.text;
}

} // namespace
