// The program's command line.
#pragma once

#include "app/option_values.h"
#include "link/lpt_ports.h"
#include "link/pattern.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace ploketa {

enum class BoardChoice { Auto, Hardware, Virtual };

// --board, the default first.
inline constexpr std::array<OptionValue<BoardChoice>, 3> kBoardChoices{{
    {"auto", BoardChoice::Auto, "a real port if one can be opened, else the virtual board"},
    {"hardware", BoardChoice::Hardware},
    {"virtual", BoardChoice::Virtual},
}};

// What the program does: show the panel, run one command on the board
// without a display, report on the machine's ports, or show a recorded
// trace in the logic view.
enum class Command { Panel, Write, Read, Watch, Ports, View };

// Whether `command` shows a window (the panel, or the view of a trace):
// those are the ones that load the window library and need a display.
constexpr bool opensWindows(Command command) {
    return command == Command::Panel || command == Command::View;
}

// The commands by name.
inline constexpr std::array<OptionValue<Command>, 5> kCommands{{
    {"write", Command::Write},
    {"read", Command::Read},
    {"watch", Command::Watch},
    {"ports", Command::Ports},
    {"view", Command::View},
}};

// How `read` and `watch` print the switches.
enum class ReadFormat { Bits, Hex, Json };

// --format, the default first.
inline constexpr std::array<OptionValue<ReadFormat>, 3> kReadFormats{{
    {"bits", ReadFormat::Bits, "10000001, switch 8 first"},
    {"hex", ReadFormat::Hex, "0x81, switch 8 the high bit"},
    {"json", ReadFormat::Json},
}};

// --format of `ports`: JSON or not, the default first.
inline constexpr std::array<OptionValue<bool>, 2> kReportFormats{{
    {"text", false},
    {"json", true},
}};

// --port: the ports by name, each as its row of the port table; the first is
// the default.
inline constexpr auto kPortChoices = [] {
    std::array<OptionValue<std::size_t>, kLptCount> values{};
    for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
        values.at(lpt) = {kLptPorts.at(lpt).name, lpt};
    }
    return values;
}();

struct Options {
    BoardChoice board = BoardChoice::Auto;
    // Device files named for the ports (--lpt1 ...); empty where the
    // machine's own port at that address is meant.
    PerLpt<QString> lptDevices;
    // The virtual board's switches at start.
    std::optional<Pattern> switches;
    QString traceFile;
    // The logic view in a window of its own (--scope).
    bool scope = false;

    Command command = Command::Panel;
    // `write`: the diodes to light.
    Pattern diodes;
    ReadFormat format = ReadFormat::Bits;
    // `watch`: from the start of one reading to the start of the next.
    int intervalMs = 250;
    // The commands' port, its row of the port table (--port), and whether it
    // was given.
    std::size_t port = 0;
    bool portGiven = false;
    // The commands take the port themselves even where a panel is running.
    bool noPanel = false;
    // Only failures on standard error: not which board is used, nor that a
    // machine has no port (--quiet).
    bool quiet = false;
    // `ports` prints JSON (--format=json) instead of text.
    bool reportJson = false;
    // The panel: Qt's own options were given (QApplication reads them from
    // the arguments itself); the style named by -style, if given; whether
    // -platform or -display named the window system.
    bool qtOptions = false;
    QString qtStyle;
    bool qtPlatform = false;
    // The first of Qt's options given that would load code of the user's
    // choosing ("-platformpluginpath"), if any.
    QString qtCodeOption;
    // `view`: the trace file shown.
    QString viewFile;
};

struct CommandLine {
    enum class Outcome { Run, Exit };
    Outcome outcome = Outcome::Run;
    int exitCode = 0; // when the outcome is Exit
    QString output;   // for standard output (help, version)
    QString error;    // for standard error
    Options options;
};

// Exit statuses.
inline constexpr int kNoDisplayExitCode = 1; // the panel has no display to show on
inline constexpr int kOutputExitCode = 1;    // a command could not write its result
inline constexpr int kNoLibraryExitCode = 1; // one of the program's own libraries cannot be loaded
inline constexpr int kUsageExitCode = 2;     // the command line is wrong
inline constexpr int kNoPortExitCode = 3;    // the chosen port cannot be driven
// 4: the trace is incomplete (trace/program_trace.h), also one `view` shows.
inline constexpr int kNoTraceExitCode = 5; // `view` has nothing to show

// A pattern given on the command line or over the bus (Pattern::fromText).
std::optional<Pattern> parsePattern(const QString& pattern);

// Reads the arguments (the program's name first). The help's usage line
// names the program as the application object has it: parse again once
// there is one for help to print.
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace ploketa
