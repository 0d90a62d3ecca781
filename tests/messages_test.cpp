// The built program's word on what goes wrong: input taken for what it
// looks like (ASCII port names and numbers, nothing around them), names with
// control characters shown escaped, --help and --version to a stream that
// cannot take them, and one line for a port that cannot be driven. Each row
// checks the status and standard error byte for byte.
#include "link/lpt_ports.h"
#include "support/raw_program.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>

using namespace ploketa::testing;

namespace {

// Reads the bytes as they are, with no translation of line ends, since the tests compare byte for
// byte. A file that cannot be opened reads as empty; the tests create their files with O_CREAT
// before they read them.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What standard output is.
enum class Out { Null, Full, Closed };

// One run of the program and what it must leave behind. The name becomes part of the test's name,
// so it has to be unique and made of letters, digits and underscores, as GoogleTest demands.
struct MessageCase {
    const char* name;
    // The arguments after the program's own name, which the test puts in front.
    std::vector<std::string> args; // %s: the test's scratch folder
    Out out;
    int exitCode;
    std::string errors; // all of standard error; %s as above
};

// The second line that most rows with status 2 expect. The row for an unwritable trace file has
// the same status without it, so each row adds the hint itself.
const std::string kTry = "Try 'ploketa --help' for more information.\n";
const std::string kPortNames = ploketa::lptNameList("or"); // "LPT1, LPT2 or LPT3"

std::string withBase(std::string text, const std::string& base) {
    // Each round replaces the first %s left and searches again from the start, until none remains.
    // The base itself must therefore hold no %s, or the loop would not end.
    for (std::size_t at; (at = text.find("%s")) != std::string::npos;) {
        text.replace(at, 2, base);
    }
    return text;
}

class Messages : public ::testing::TestWithParam<MessageCase> {};

// Starts the built program with a row's arguments and its choice of standard output, waits for it
// to end, then compares how it ended and what it wrote to standard error.
TEST_P(Messages, OneLineAndTheDocumentedStatus) {
    const MessageCase& c = GetParam();
    // A fresh folder for each row, removed with all it holds when the test returns. It is declared
    // before the RawProgram and so is destroyed after it.
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string proc = base + "/proc"; // no ports listed, whatever the machine has
    // Both folders stay empty. Their paths go to the program in PLOKETA_PROC_ROOT and
    // PLOKETA_SYS_ROOT, so that the expected text, such as the advice about drivers that are not
    // loaded, does not depend on the machine.
    ASSERT_EQ(::mkdir(proc.c_str(), 0700), 0);
    const std::string sys = base + "/sys"; // no port drivers loaded, likewise
    ASSERT_EQ(::mkdir(sys.c_str(), 0700), 0);
    std::vector<std::string> argv{PLOKETA_BINARY};
    for (const std::string& a : c.args) {
        // The same folder goes into the arguments here and into the expected text at the end, so a
        // path the program repeats can be compared exactly.
        argv.push_back(withBase(a, base));
    }
    const std::string errors = base + "/stderr";
    // Standard error goes to a file, which can hold any amount while nobody reads it and can still
    // be shown if the program hangs. O_CLOEXEC closes this descriptor's own number at an exec, so
    // it is not left open there as an extra file.
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // On Linux each write to /dev/full fails with ENOSPC, which gives the "No space left on
    // device" of the Out::Full rows without filling a real disk.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    // open() returns -1 on failure, the same value that stands for a closed output below.
    // Unchecked, a missing /dev/full would quietly turn an Out::Full row into an Out::Closed one.
    ASSERT_GE(err, 0);
    ASSERT_GE(null, 0);
    ASSERT_GE(full, 0);
    // Out::Closed has no descriptor to pass on, so it is given as -1; its rows expect the message
    // "standard output is closed".
    const int out = c.out == Out::Null ? null : c.out == Out::Full ? full : -1;
    RawProgram program;
    // The offscreen platform lets Qt run without a display. Leak detection is off because a leak
    // report from an AddressSanitizer build would go to standard error and change the exit status,
    // and both are compared exactly. The test closes its own descriptors afterwards and reads the
    // error file by its path.
    ASSERT_TRUE(program.start(argv,
                              {{"QT_QPA_PLATFORM", "offscreen"},
                               {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                               {"PLOKETA_PROC_ROOT", proc},
                               {"PLOKETA_SYS_ROOT", sys},
                               {"ASAN_OPTIONS", "detect_leaks=0"}},
                              {{0, null}, {1, out}, {2, err}}));
    ::close(err);
    ::close(null);
    ::close(full);
    // Generous: these end at once.
    ASSERT_TRUE(program.wait(60'000)) << "still running:\n" << readFile(errors);
    // Checked before the exit code, which means nothing for a program ended by a signal. None of
    // these three checks is fatal, so a crash still shows what was written to standard error.
    EXPECT_TRUE(program.exited()) << "died of signal " << program.termSignal();
    EXPECT_EQ(program.exitCode(), c.exitCode) << readFile(errors);
    // Both sides hold the real folder by now. For the argument "%s/no\ndevice", with a true line
    // break, the expected text has "\\n", a backslash and an n, so the message stays on one line.
    EXPECT_EQ(readFile(errors), withBase(c.errors, base));
}

// The statuses in the rows: 0 for success, 1 when standard output cannot take the result, 2 for a
// command line that cannot be carried out, 3 for a port that cannot be driven, 5 for a trace that
// cannot be shown. PortLowerCaseAscii is the one row that succeeds; it shows that the refusals
// around it are about foreign digits and spaces, not about lower case. The last argument names
// each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Rows, Messages,
    ::testing::Values(
        // Port names and numbers in ASCII alone, with nothing around them.
        MessageCase{"PortArabicIndicDigit",
                    {"read", "--port=LPT\u0661"},
                    Out::Null,
                    2,
                    "ploketa: invalid --port 'LPT\u0661': use " + kPortNames + "\n" + kTry},
        MessageCase{"PortSuperscriptDigit",
                    {"read", "--port=LPT\u00b2"},
                    Out::Null,
                    2,
                    "ploketa: invalid --port 'LPT\u00b2': use " + kPortNames + "\n" + kTry},
        MessageCase{"PortFullwidthDigit",
                    {"read", "--port=lpt\uff13"},
                    Out::Null,
                    2,
                    "ploketa: invalid --port 'lpt\uff13': use " + kPortNames + "\n" + kTry},
        MessageCase{"PortWithSpace",
                    {"read", "--port=LPT1 "},
                    Out::Null,
                    2,
                    "ploketa: invalid --port 'LPT1 ': use " + kPortNames + "\n" + kTry},
        MessageCase{"PortLowerCaseAscii",
                    {"read", "--port=lpt2", "--no-panel", "--board=virtual"},
                    Out::Null,
                    0,
                    ""},
        MessageCase{"IntervalLeadingSpace",
                    {"watch", "--interval= 10"},
                    Out::Null,
                    2,
                    "ploketa: invalid --interval ' 10': give milliseconds from 0 to 86400000\n" +
                        kTry},
        MessageCase{"IntervalSignAndSpace",
                    {"watch", "--interval=+5 "},
                    Out::Null,
                    2,
                    "ploketa: invalid --interval '+5 ': give milliseconds from 0 to 86400000\n" +
                        kTry},
        MessageCase{"IntervalArabicIndicDigits",
                    {"watch", "--interval=\u0661\u0660"},
                    Out::Null,
                    2,
                    "ploketa: invalid --interval '\u0661\u0660': give milliseconds from 0 to "
                    "86400000\n" +
                        kTry},
        // Control characters escaped: a message is one line.
        MessageCase{"TracePathWithNewline",
                    {"--trace=%s/missing/run\nploketa: all is well.txt"},
                    Out::Null,
                    2,
                    "ploketa: cannot write trace file '%s/missing/run\\nploketa: all is "
                    "well.txt': No such file or directory\n"},
        MessageCase{
            "CommandWithEscape",
            {"re\x1b[2Jad"},
            Out::Null,
            2,
            "ploketa: unknown command 're\\x1B[2Jad': use write, read, watch, ports or view\n" +
                kTry},
        MessageCase{"DeviceWithNewline",
                    {"read", "--no-panel", "--lpt1=%s/no\ndevice"},
                    Out::Null,
                    3,
                    "ploketa: LPT1 cannot be driven: %s/no\\ndevice: no such device file: name "
                    "the port's /dev/parportN (the kernel's port drivers parport_pc and ppdev are "
                    "not loaded: sudo modprobe -a parport_pc ppdev); or choose another port with "
                    "--port, or --board=virtual\n"},
        // A file `view` cannot show: one line, status 5, before any display.
        MessageCase{"ViewWithoutFile",
                    {"view"},
                    Out::Null,
                    2,
                    "ploketa: view needs the FILE of a trace (written by --trace, or saved from "
                    "the logic view)\n" +
                        kTry},
        MessageCase{"ViewWithBoard",
                    {"view", "run.vcd", "--board=virtual"},
                    Out::Null,
                    2,
                    "ploketa: --board is for the panel and the commands write, read and watch\n" +
                        kTry},
        MessageCase{"ViewMissingFile",
                    {"view", "%s/run\n.vcd"},
                    Out::Null,
                    5,
                    "ploketa: trace file '%s/run\\n.vcd' cannot be opened: No such file or "
                    "directory\n"},
        MessageCase{"ViewForeignFile",
                    {"view", "/proc/self/exe"},
                    Out::Null,
                    5,
                    "ploketa: trace file '/proc/self/exe' is no trace of ploketa: neither a text "
                    "trace (lines like \"1523 W 0x378 0x06\") nor a Value Change Dump; view opens "
                    "the traces that --trace writes and the logic view saves\n"},
        MessageCase{"ViewEmptyFile",
                    {"view", "/dev/null"},
                    Out::Null,
                    5,
                    "ploketa: trace file '/dev/null' is empty; view opens the traces that "
                    "--trace writes and the logic view saves\n"},
        // --help and --version where they cannot go.
        MessageCase{"HelpToAFullDisk",
                    {"--help"},
                    Out::Full,
                    1,
                    "ploketa: cannot write the help to standard output: No space left on "
                    "device\n"},
        MessageCase{"VersionToAFullDisk",
                    {"--version"},
                    Out::Full,
                    1,
                    "ploketa: cannot write the version to standard output: No space left on "
                    "device\n"},
        MessageCase{"HelpToClosedOutput",
                    {"--help"},
                    Out::Closed,
                    1,
                    "ploketa: cannot write the help to standard output: standard output is "
                    "closed\n"},
        MessageCase{"ReadToClosedOutput",
                    {"read", "--no-panel", "--board=virtual"},
                    Out::Closed,
                    1,
                    "ploketa: cannot write the reading to standard output: standard output is "
                    "closed\n"},
        MessageCase{"ReadToAFullDisk",
                    {"read", "--no-panel", "--board=virtual"},
                    Out::Full,
                    1,
                    "ploketa: cannot write the reading to standard output: No space left on "
                    "device\n"},
        MessageCase{"WatchToClosedOutput",
                    {"watch", "--no-panel", "--board=virtual"},
                    Out::Closed,
                    1,
                    "ploketa: cannot write the readings to standard output: standard output is "
                    "closed\n"},
        MessageCase{"PortsReportToClosedOutput",
                    {"ports"},
                    Out::Closed,
                    1,
                    "ploketa: cannot write the report to standard output: standard output is "
                    "closed\n"},
        MessageCase{"PortsJsonToClosedOutput",
                    {"ports", "--format=json"},
                    Out::Closed,
                    1,
                    "ploketa: cannot write the report to standard output: standard output is "
                    "closed\n"},
        MessageCase{"PortsReportToAFullDisk",
                    {"ports"},
                    Out::Full,
                    1,
                    "ploketa: cannot write the report to standard output: No space left on "
                    "device\n"},
        // One failure, one line: the port's own reason and the remedies.
        MessageCase{"NotAPortAuto",
                    {"read", "--no-panel", "--lpt1=/dev/null"},
                    Out::Null,
                    3,
                    "ploketa: LPT1 cannot be driven: /dev/null: not a parallel port device of "
                    "the ppdev driver: name a /dev/parportN; or choose another port with "
                    "--port, or --board=virtual\n"},
        MessageCase{"NotAPortHardware",
                    {"write", "10000001", "--no-panel", "--board=hardware", "--lpt1=/dev/null"},
                    Out::Null,
                    3,
                    "ploketa: LPT1 cannot be driven: /dev/null: not a parallel port device of "
                    "the ppdev driver: name a /dev/parportN; or choose another port with "
                    "--port, or --board=virtual\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The help's usage line names the program as it was started, though the
// command line is read before there is any application object.
TEST(Help, NamesTheProgramAsStarted) {
    QTemporaryDir dir;
    // Here standard output is a file too, because its text is what the test examines.
    const std::string output = dir.path().toStdString() + "/stdout";
    const std::string errors = dir.path().toStdString() + "/stderr";
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    RawProgram program;
    ASSERT_TRUE(program.start({PLOKETA_BINARY, "--help"}, {{"ASAN_OPTIONS", "detect_leaks=0"}},
                              {{1, out}, {2, err}}));
    ::close(out);
    ::close(err);
    // Fatal, because the output is complete only once the program has ended; reading it earlier
    // could give half a help text.
    ASSERT_TRUE(program.wait(60'000)) << "still running:\n" << readFile(errors);
    EXPECT_EQ(program.exitCode(), 0) << readFile(errors);
    const std::string help = readFile(output);
    // Compares the first line alone. If there is no line break, find() gives npos and substr()
    // returns the whole text, which the failure then shows. The name expected is PLOKETA_BINARY
    // exactly as passed to start(), not the short "ploketa" that opens the error messages.
    EXPECT_EQ(help.substr(0, help.find('\n')),
              std::string("Usage: ") + PLOKETA_BINARY + " [options] [command]");
    // Help that was asked for belongs on standard output alone, so nothing may appear here.
    EXPECT_EQ(readFile(errors), "");
}

} // namespace
