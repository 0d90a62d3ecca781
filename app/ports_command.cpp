/*
 * Turns a finished MachineReport into the text or JSON that the command prints, and its outcome
 * into an exit status. runPortsCommand() gathers the inputs and has ports::reportMachine() build
 * the report; printPortsReport() renders it through portsText() or portsJson(), writes it and
 * picks the status. The small functions ahead of them each render one fact, and both forms share
 * lptName() and hex(), so names and addresses read alike in each. The verdicts, reasons and fixes
 * come ready-made in the report: the code here words them and chooses which to show.
 */
#include "app/ports_command.h"

#include "app/options.h"
#include "app/standard_streams.h"
#include "ports/system_calls.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <csignal>

namespace ploketa {

namespace {

using ports::Fix;
using ports::MachineReport;
using ports::OpenVerdict;
using ports::PortReport;
using ports::Use;

// The index counts from 0; at() throws for one beyond the table instead of reading past it.
std::string lptName(std::size_t lpt) { return std::string(kLptPorts.at(lpt).name); }

std::string hex(std::uint32_t value) { return hexAddress(value); }

// Pads to four digits, so mode 0660 gives "0660" and 0 gives "0000". The buffer holds seven digits
// and the terminator; snprintf() cuts off whatever is longer.
std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// "crw-rw----", as ls shows it.
std::string modeText(const ports::DeviceFile& file) {
    // Only a character device has a letter of its own here; a file of another kind shows as '-'.
    std::string text = file.character ? "c" : "-";
    const char* letters = "rwxrwxrwx";
    // 0400 is the owner's read bit, and each shift moves one place on through owner, group and
    // others. Mode 0660 has the bits at places 0, 1, 3 and 4 set, which gives "rw-rw----".
    for (int bit = 0; bit < 9; ++bit) {
        text += (file.mode & (0400u >> bit)) != 0 ? letters[bit] : '-';
    }
    return text;
}

// The separator goes in front of an item once there is text, so an empty list gives an empty
// string and one item stands alone. Empty items at the start leave no separator behind.
std::string joined(const std::vector<std::string>& items, const char* separator = ", ") {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : separator) + item;
    }
    return text;
}

std::string lptList(const std::vector<std::size_t>& lpts) {
    std::vector<std::string> names;
    for (const std::size_t lpt : lpts) {
        names.push_back(lptName(lpt));
    }
    return joined(names);
}

// These words are the values of "use" in the JSON, so scripts depend on their spelling. With no
// default case the compiler can warn of an enumerator left out, and the return after the switch
// still covers a value outside the enum.
const char* useName(Use use) {
    switch (use) {
    case Use::Ppdev:
        return "ppdev";
    case Use::Direct:
        return "direct";
    case Use::DirectIfAnswers:
        return "direct_if_answers";
    case Use::Nothing:
        break;
    }
    return "nothing";
}

// The fixed words for "reason" in the JSON, for scripts to compare; the sentence for people is
// OpenVerdict's own text. ModeDenies leaves the switch to reach the last return, which also
// answers for a value outside the enum.
const char* openReason(OpenVerdict::Kind kind) {
    switch (kind) {
    case OpenVerdict::Kind::Yes:
        return "yes";
    case OpenVerdict::Kind::NoDevice:
        return "no_device_file";
    case OpenVerdict::Kind::NotADevice:
        return "not_a_device";
    case OpenVerdict::Kind::NotInGroup:
        return "not_in_group";
    case OpenVerdict::Kind::LogInAgain:
        return "log_in_again";
    case OpenVerdict::Kind::ModeDenies:
        break;
    }
    return "mode_denies";
}

// For a port that isn't listed the parport number, device and file are left unread. A listed one
// gives, for example, "parport0, /dev/parport0 (crw-rw---- root lp)".
std::string kernelText(const PortReport& port) {
    if (!port.listed) {
        return std::string("no port listed") +
               (port.firmware ? "; the firmware describes one here" : "");
    }
    std::string text = "parport" + std::to_string(port.parport) + ", " + port.device;
    if (port.file.exists) {
        text += " (" + modeText(port.file) + " " + port.file.owner + " " + port.file.group + ")";
    } else {
        text += " (no device file)";
    }
    return text;
}

// The order of the tests sets what wins: a driver that has the I/O ports is named even when no
// parport is listed, and hides the rest. An unlisted port without such a driver gives an empty
// string, which portsText() takes as a sign to leave the line out.
std::string holderText(const PortReport& port) {
    if (!port.otherDriver.empty()) {
        return "the kernel's driver " + port.otherDriver + " has its I/O ports";
    }
    if (!port.listed) {
        return "";
    }
    std::string text;
    // rfind() from position 0 tests for a prefix, so a name with a number after it, such as
    // "ppdev0", matches too.
    if (port.active.rfind("ppdev", 0) == 0) {
        text = port.program.empty()
                   ? "a program through ppdev (" + port.active + "), not one this user may see"
                   : port.program + " through ppdev (" + port.active + ")";
    } else if (port.active.rfind("lp", 0) == 0) {
        text = "the printer driver lp (" + port.active + "), using it now";
    } else if (!port.active.empty()) {
        text = "the kernel's driver " + port.active;
    } else {
        // Having the device open is not yet holding the port: a ppdev program must also claim it.
        // So a program can be named here while nothing is active.
        text = "nobody";
        if (!port.program.empty()) {
            text += "; " + port.program + " has " + port.device + " open";
        }
    }
    // Registered drivers are added whoever is active, so even a port that nobody holds can read
    // "nobody; registered on it: lp".
    if (!port.registered.empty()) {
        text += "; registered on it: " + joined(port.registered);
    }
    return text;
}

std::string otherName(const ports::OtherPort& other) {
    return "parport" + std::to_string(other.parport) + " at " + hex(other.base);
}

// The LPTs some of `fixes` are for, in order.
std::vector<std::size_t> lptsOf(const std::vector<Fix>& fixes) {
    std::vector<std::size_t> lpts;
    for (const Fix& fix : fixes) {
        lpts.insert(lpts.end(), fix.lpts.begin(), fix.lpts.end());
    }
    // unique() drops only neighbours that are equal, so the sort has to come first. Fixes for {1,
    // 0} and {1} give {0, 1}.
    std::sort(lpts.begin(), lpts.end());
    lpts.erase(std::unique(lpts.begin(), lpts.end()), lpts.end());
    return lpts;
}

// The ports some of `fixes` are for: the LPTs, then the ports at other
// addresses with the option that takes them.
std::string fixedPorts(const MachineReport& report, const std::vector<Fix>& fixes) {
    std::vector<std::string> names;
    if (const std::vector<std::size_t> lpts = lptsOf(fixes); !lpts.empty()) {
        names.push_back(lptList(lpts));
    }
    // Walking the ports rather than the fixes names each port once, in the report's order, however
    // many fixes are for it.
    for (const ports::OtherPort& other : report.others) {
        if (std::any_of(fixes.begin(), fixes.end(), [&](const Fix& fix) {
                return std::find(fix.others.begin(), fix.others.end(), other.parport) !=
                       fix.others.end();
            })) {
            names.push_back(otherName(other) + ", with --" + lptKey(0) + "=" + other.device);
        }
    }
    // The entries contain commas themselves, so semicolons keep them apart.
    return joined(names, "; ");
}

// The command on a line of its own, and below it what to do next and why;
// words where there is no command.
std::string fixText(const Fix& fix) {
    if (!fix.command.empty()) {
        return "  " + fix.command + "\n      " +
               (fix.then.empty() ? fix.why : fix.then + " (" + fix.why + ")") + "\n";
    }
    // `command` and `then` may each be empty, but `why` is printed in every case, so a fix needs
    // at least that.
    if (!fix.then.empty()) {
        return "  " + fix.then + "\n      " + fix.why + "\n";
    }
    return "  " + fix.why + "\n";
}

// Passing the size keeps text with a null byte whole. Bytes that aren't valid UTF-8 become
// replacement characters, so the JSON stays valid whatever the system's names hold.
QString q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// A default QJsonValue is null. The key therefore stays in the object, and a script can tell
// "none" from a text by its type.
QJsonValue orNull(const std::string& text) {
    return text.empty() ? QJsonValue() : QJsonValue(q(text));
}

// LPTs go by name, but ports at other addresses have no LPT name and go by parport number, the
// same number as "parport" in the report's "other_ports". A fix for neither gets two empty arrays,
// not nulls.
QJsonArray fixesJson(const std::vector<Fix>& fixes) {
    QJsonArray array;
    for (const Fix& fix : fixes) {
        QJsonArray lpts;
        for (const std::size_t lpt : fix.lpts) {
            lpts.append(q(lptName(lpt)));
        }
        QJsonArray others;
        for (const int parport : fix.others) {
            others.append(parport);
        }
        array.append(QJsonObject{{QStringLiteral("command"), orNull(fix.command)},
                                 {QStringLiteral("then"), orNull(fix.then)},
                                 {QStringLiteral("why"), q(fix.why)},
                                 {QStringLiteral("ports"), lpts},
                                 {QStringLiteral("other_ports"), others}});
    }
    return array;
}

// Gives the facts side by side, without the precedence holderText() applies: "driver" and "active"
// can both be filled.
QJsonObject holderJson(const PortReport& port) {
    QJsonArray registered;
    for (const std::string& name : port.registered) {
        registered.append(q(name));
    }
    return {{QStringLiteral("active"), orNull(port.active)},
            {QStringLiteral("registered"), registered},
            {QStringLiteral("program"), orNull(port.program)},
            {QStringLiteral("driver"), orNull(port.otherDriver)}};
}

QJsonObject openJson(const OpenVerdict& open) {
    return {{QStringLiteral("allowed"), open.kind == OpenVerdict::Kind::Yes},
            {QStringLiteral("reason"), QString::fromLatin1(openReason(open.kind))},
            {QStringLiteral("text"), q(open.text)}};
}

QJsonObject portJson(const PortReport& port) {
    QJsonObject kernel;
    // Owner, group and mode are present only when the device file exists, so a script should look
    // at "device_exists" first. For an unlisted port the object stays empty and "kernel" is
    // written as null.
    if (port.listed) {
        kernel = {{QStringLiteral("parport"), port.parport},
                  {QStringLiteral("device"), q(port.device)},
                  {QStringLiteral("device_exists"), port.file.exists}};
        if (port.file.exists) {
            kernel.insert(QStringLiteral("owner"), q(port.file.owner));
            kernel.insert(QStringLiteral("group"), q(port.file.group));
            kernel.insert(QStringLiteral("mode"), q(octal(port.file.mode)));
        }
    }
    return {
        {QStringLiteral("name"), q(lptName(port.lpt))},
        {QStringLiteral("address"), q(hex(port.base))},
        {QStringLiteral("kernel"), port.listed ? QJsonValue(kernel) : QJsonValue()},
        {QStringLiteral("firmware"), port.firmware},
        {QStringLiteral("holder"), holderJson(port)},
        {QStringLiteral("open"), openJson(port.open)},
        {QStringLiteral("direct"), QJsonObject{{QStringLiteral("allowed"), port.directGranted},
                                               {QStringLiteral("text"), q(port.direct)}}},
        {QStringLiteral("use"), QString::fromLatin1(useName(port.use))},
        {QStringLiteral("why"), q(port.why)},
        {QStringLiteral("drivable"), port.drivable()},
    };
}

// True if the calling thread has a capability in its effective, permitted or inheritable set. A
// failed capget() also answers true, so that an unknown state is not reported as holding none.
bool holdsAnyCapability() {
    ports::RealSystemCalls calls;
    // Process ID 0 means the caller itself. Version 3 spreads the capability bits over two 32-bit
    // words, hence the array, and both must be looked at.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (calls.capget(&header, sets) != 0) {
        return true;
    }
    for (const auto& set : sets) {
        // The permitted set counts as well as the effective one, since a thread can raise a
        // permitted capability again whenever it likes.
        if (set.effective != 0 || set.permitted != 0 || set.inheritable != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string portsText(const MachineReport& report) {
    const auto& m = report.modules;
    std::vector<std::string> loaded;
    std::vector<std::string> missing;
    // std::pair's deduction turns each name into a const char*, so names of different lengths
    // still form one initializer list.
    for (const auto& [name, on] :
         {std::pair{"parport", m.parport}, std::pair{"parport_pc", m.parportPc},
          std::pair{"ppdev", m.ppdev}, std::pair{"lp", m.lp}}) {
        (on ? loaded : missing).emplace_back(name);
    }
    std::string text = "user " + report.user + " (uid " + std::to_string(report.uid) + ")";
    text += "; modules loaded: " + (loaded.empty() ? std::string("none") : joined(loaded));
    if (!missing.empty()) {
        text += "; not loaded: " + joined(missing);
    }
    text += "; lockdown: " + (report.lockdown.empty() ? std::string("not shown") : report.lockdown);
    text += "\n";
    for (const PortReport& port : report.ports) {
        text += lptName(port.lpt) + " at " + hex(port.base) + "\n";
        text += "  kernel:  " + kernelText(port) + "\n";
        if (const std::string holder = holderText(port); !holder.empty()) {
            text += "  holder:  " + holder + "\n";
        }
        if (port.listed) {
            text += "  open:    " + port.open.text + "\n";
        }
        // The kernel, the firmware or granted direct access is each enough for this line; with
        // none of them there is no port to speak of.
        if (port.listed || port.firmware || port.directGranted) {
            text += "  direct:  " + port.direct + "\n";
        }
        text +=
            "  panel:   " +
            std::string(port.use == Use::Ppdev             ? "ppdev"
                        : port.use == Use::Direct          ? "direct port I/O"
                        : port.use == Use::DirectIfAnswers ? "direct port I/O, if a port answers"
                                                           : "nothing") +
            " (" + port.why + ")\n";
    }
    for (const ports::OtherPort& other : report.others) {
        text += otherName(other) + " (" + other.device + "): not at an LPT address; --" +
                lptKey(0) + "=" + other.device + " (" + otherLptOptions() + ") takes it\n";
        // Only the bare "nobody" is dropped. When a program has the device open or a driver is
        // registered, the text is longer and the line stays.
        if (const std::string holder = holderText(other.asPort()); holder != "nobody") {
            text += "  holder:  " + holder + "\n";
        }
        text += "  open:    " + other.open.text + "\n";
    }
    if (!report.fixes.empty()) {
        text += "\nTo fix (" + fixedPorts(report, report.fixes) + "):\n";
        for (const Fix& fix : report.fixes) {
            text += fixText(fix);
        }
    }
    if (!report.alternatives.empty()) {
        text += "Or, with direct port I/O instead of ppdev (" +
                lptList(lptsOf(report.alternatives)) + "):\n";
        for (const Fix& fix : report.alternatives) {
            text += fixText(fix);
        }
    }
    // Said only when there is no fix to offer and no LPT is drivable, since a listed fix would
    // contradict the last sentence. Of several drivable ports at other addresses, the first in the
    // report is named.
    if (report.fixes.empty() && !report.anyDrivable()) {
        const auto card = std::find_if(report.others.begin(), report.others.end(),
                                       [](const ports::OtherPort& p) { return p.drivable(); });
        if (card != report.others.end()) {
            text += "\nNo LPT can be driven as the panel starts; --" + lptKey(0) + "=" +
                    card->device + " drives the port at " + hex(card->base) + ".\n";
        } else {
            text += "\nNo port can be driven, and nothing on this machine would change that; "
                    "the panel drives the virtual board.\n";
        }
    }
    return text;
}

// holdsCapabilities is a parameter because it describes the running process, not the report, so a
// caller with a ready-made report can set it.
std::string portsJson(const MachineReport& report, bool holdsCapabilities) {
    QJsonArray portsArray;
    for (const PortReport& port : report.ports) {
        portsArray.append(portJson(port));
    }
    QJsonArray others;
    for (const ports::OtherPort& other : report.others) {
        // "drivable_when_named", not "drivable": such a port is used only once an option names its
        // device.
        others.append(QJsonObject{{QStringLiteral("parport"), other.parport},
                                  {QStringLiteral("address"), q(hex(other.base))},
                                  {QStringLiteral("device"), q(other.device)},
                                  {QStringLiteral("device_exists"), other.file.exists},
                                  {QStringLiteral("holder"), holderJson(other.asPort())},
                                  {QStringLiteral("open"), openJson(other.open)},
                                  {QStringLiteral("drivable_when_named"), other.drivable()}});
    }
    // QJsonObject sorts its keys, so the order here doesn't show in the output. The uid goes
    // through qint64 because a 32-bit unsigned one such as 4294967294 doesn't fit an int.
    const QJsonObject root{
        {QStringLiteral("user"), q(report.user)},
        {QStringLiteral("uid"), static_cast<qint64>(report.uid)},
        {QStringLiteral("binary"), q(report.binary)},
        {QStringLiteral("modules"),
         QJsonObject{{QStringLiteral("parport"), report.modules.parport},
                     {QStringLiteral("parport_pc"), report.modules.parportPc},
                     {QStringLiteral("ppdev"), report.modules.ppdev},
                     {QStringLiteral("lp"), report.modules.lp}}},
        {QStringLiteral("lockdown"), orNull(report.lockdown)},
        {QStringLiteral("cap_sys_rawio_at_start"), report.capable},
        {QStringLiteral("holds_capabilities"), holdsCapabilities},
        {QStringLiteral("ports"), portsArray},
        {QStringLiteral("other_ports"), others},
        {QStringLiteral("fixes"), fixesJson(report.fixes)},
        {QStringLiteral("alternatives"), fixesJson(report.alternatives)},
        {QStringLiteral("drivable"), report.anyDrivable()},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

int printPortsReport(const MachineReport& report, bool json, bool holdsCapabilities, std::FILE* out,
                     std::FILE* err) {
    // A reader that leaves is seen as a failed write, not a fatal signal.
    std::signal(SIGPIPE, SIG_IGN);
    // portsText() ends its own last line; the JSON comes without an end and gets it here.
    const std::string text = json ? portsJson(report, holdsCapabilities) + "\n" : portsText(report);
    if (std::string cause; writeAll(out, text, cause) != 0) {
        std::fprintf(err, "ploketa: cannot write the report to standard output: %s\n",
                     cause.c_str());
        std::fflush(err);
        // A failed write outranks the findings: this status is returned even when a port can be
        // driven.
        return kOutputExitCode;
    }
    return report.anyDrivable() ? 0 : kNoPortExitCode;
}

// Every input must be set before reportMachine() reads them. `direct` is what the caller settled
// before this call, while holdsAnyCapability() asks about the process as it is now.
int runPortsCommand(bool json, const ports::DirectAccess& direct, std::FILE* out, std::FILE* err) {
    ports::ReportInputs inputs;
    inputs.system.roots = ports::SystemRoots::fromEnvironment();
    inputs.account = ports::Account::ofThisProcess();
    inputs.direct = direct;
    inputs.binary = ports::runningBinary();
    inputs.portInstructions = ports::hasPortInstructions();
    return printPortsReport(ports::reportMachine(inputs), json, holdsAnyCapability(), out, err);
}

} // namespace ploketa
