// The program writing a trace until it is told to stop, refusing one it
// cannot write, and reaching the device files it is given by name.
#include "support/child_process.h"
#include "support/raw_program.h"
#include "support/trace_fixture.h"
#include "support/vcd_reader.h"
#include "trace/trace_format.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <sstream>

using namespace ploketa;
using namespace ploketa::testing;
using trace::TraceFormat;
using trace::TraceRecorder;

namespace {

// --- The program ---------------------------------------------------------

QProcessEnvironment programEnvironment() {
    // The program inherits the environment of the test run. Qt's offscreen platform draws without
    // a display, so the window can open on a machine that has no window system.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The parameter is the trace's file name. Its ending selects the format, so one test body covers
// text and dumps.
class ProgramTrace : public TraceTest, public ::testing::WithParamInterface<const char*> {};

// Runs the program until its first write is in the file, stops it with SIGTERM, and then checks
// that the file ends cleanly: on a whole line in text, on a closing time stamp in a dump.
TEST_P(ProgramTrace, IsCompleteAfterSigterm) {
    const std::string file = path(GetParam());
    const bool vcd = trace::formatForPath(file) == TraceFormat::Vcd;
    QProcess program;
    ploketa::testing::withoutRawPortAccess(program);
    program.setProcessEnvironment(programEnvironment());
    program.start(QStringLiteral(PLOKETA_BINARY),
                  {QStringLiteral("--board=virtual"),
                   QStringLiteral("--trace=%1").arg(QString::fromStdString(file))});
    ASSERT_TRUE(program.waitForStarted(60'000));

    // The first activation's write has reached the file.
    const std::regex activation(R"((^|\n)\d+ W 0x378 0x00\n)");
    // The signal must wait for this. Stopped earlier, the trace could lack the first write that
    // the checks below look for.
    ASSERT_TRUE(eventually([&] {
        const std::string text = readFile(file);
        // In a dump: anything after the initial values.
        const std::size_t dumped = text.find("$end\n", text.find("$dumpvars\n"));
        // "$end\n" is five characters long, so a size above dumped + 5 means that at least one
        // byte follows the initial values. If "$dumpvars" is not there yet, the inner find gives
        // npos, the outer search from npos finds nothing, and polling goes on.
        return vcd ? dumped != std::string::npos && text.size() > dumped + 5
                   : std::regex_search(text, activation);
    })) << program.readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60'000));
    const std::string errors = program.readAllStandardError().toStdString();
    // A process killed by an unhandled SIGTERM is reported as CrashExit. NormalExit with code 0
    // therefore shows that the program caught the signal and returned by itself.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << errors;
    EXPECT_EQ(errors.find("trace"), std::string::npos) << errors;

    // Read anew, because the text seen while polling was that of a file still being written.
    const std::string text = readFile(file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    if (!vcd) {
        std::istringstream lines(text);
        // Ports have three or four hexadecimal digits and values two, in capitals. regex_match
        // must cover the whole line, so stray characters before or after an access fail too.
        const std::regex line(R"(\d+ [WR] 0x[0-9A-F]{3,4} 0x[0-9A-F]{2})");
        for (std::string l; std::getline(lines, l);) {
            EXPECT_TRUE(std::regex_match(l, line)) << l;
        }
        EXPECT_TRUE(std::regex_search(text, activation));
        return;
    }
    const VcdFile dump = parseVcd(text);
    const auto data = dump.states("port_378", kLines);
    // Fatal, because the lines below index the second state: first the unknown byte at time 0,
    // then the 0x00 of the activation.
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data.at(0), (std::pair<std::uint64_t, std::string>{0, "xxxxxxxx"}));
    EXPECT_EQ(data.at(1).second, "00000000");
    // It ends with the time of the close, after the last change.
    EXPECT_GT(dump.endTime, data.back().first);
    // The newline in front of '#' makes this match a whole time stamp line and not the tail of a
    // longer one.
    EXPECT_NE(text.rfind("\n#" + std::to_string(dump.endTime) + "\n"), std::string::npos);
    // The last stamp must be the last thing in the file. With an end time of 1500 the file ends in
    // "\n#1500\n": the position of that newline, plus 2 for "\n#", 4 digits and 1 newline, is the
    // file's size.
    EXPECT_EQ(text.size(), text.rfind("\n#") + 2 + std::to_string(dump.endTime).size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, ProgramTrace, ::testing::Values("run.txt", "run.vcd"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // file name with its dot cannot serve. "run.vcd" from its fifth
                             // character on is "vcd".
                             return std::string(info.param).substr(4) == "vcd" ? "Vcd" : "Text";
                         });

TEST_F(TraceTest, ProgramRefusesAnUnwritableTraceBeforeAnyWindow) {
    // Nothing creates the directory "missing", so opening the file for writing fails with ENOENT,
    // whose text ends the message expected below.
    const std::string file = path("missing/run.txt");
    QProcess program;
    ploketa::testing::withoutRawPortAccess(program);
    // Without any window system: the program must stop before it needs one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        env.remove(QString::fromLatin1(name));
    }
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(PLOKETA_BINARY),
                  {QStringLiteral("--trace=%1").arg(QString::fromStdString(file))});
    // No signal is sent here: the program has to end by itself, and one that kept running would
    // fail at this wait.
    ASSERT_TRUE(program.waitForFinished(60'000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 2);
    // Compares the whole of standard error, so a further message, such as Qt's complaint about a
    // missing display, fails the test as well.
    EXPECT_EQ(program.readAllStandardError().toStdString(),
              "ploketa: cannot write trace file '" + file + "': No such file or directory\n");
}

struct DeviceNameCase {
    const char* name;
    // Whether the test creates the file before the program starts.
    bool exists;
    const char* refusal; // what the port layer says of the file
};

class DeviceNames : public TraceTest, public ::testing::WithParamInterface<DeviceNameCase> {};

// Passes a device name that is not valid UTF-8 and expects the same bytes back in the message
// about it, once for a file that exists and once for one that does not.
TEST_P(DeviceNames, ReachTheSystemAsGiven) {
    const std::string base = dir.path().toStdString();
    const std::string device = base + "/port\xff\xfe";
    // The neighbour differs only in its last byte. Neither byte can occur in UTF-8, so a
    // conversion that replaced invalid bytes would make both names alike.
    std::fclose(std::fopen((base + "/port\xff\xfd").c_str(), "w")); // the neighbour
    if (GetParam().exists) {
        std::fclose(std::fopen(device.c_str(), "w")); // a file, but no port
    }
    // Takes its arguments as byte strings. QProcess takes QString, which would not carry these
    // bytes through unchanged.
    RawProgram program;
    const std::string errorFile = base + "/stderr";
    ASSERT_TRUE(program.start({PLOKETA_BINARY, "--board=hardware", "--lpt1=" + device},
                              {{"QT_QPA_PLATFORM", "offscreen"}}, errorFile));
    const std::string said = "ploketa: LPT1 (0x378): " + device + ": " + GetParam().refusal;
    ASSERT_TRUE(eventually([&] {
        // The end of the program also stops the polling, so a program that exits early does not
        // use up the time limit.
        return program.wait(0) || readFile(errorFile).find(said) != std::string::npos;
    })) << readFile(errorFile);
    program.signal(SIGTERM);
    ASSERT_TRUE(program.wait(30'000));
    // Checked once more, because the polling above also succeeds when the program has ended
    // without the message.
    EXPECT_NE(readFile(errorFile).find(said), std::string::npos) << readFile(errorFile);
}

INSTANTIATE_TEST_SUITE_P(Lpt1, DeviceNames,
                         ::testing::Values(DeviceNameCase{"Existing", true,
                                                          "not a parallel port device"},
                                           DeviceNameCase{"Missing", false, "no such device file"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
