// The program's command line.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace ploketa {

enum class BoardChoice { Auto, Hardware, Virtual };

// What the program does: show the panel, run one command on the board
// without a display, or report on the machine's ports.
enum class Command { Panel, Write, Read, Watch, Ports };

// How `read` and `watch` print the switches.
enum class ReadFormat { Bits, Hex, Json };

struct Options {
    BoardChoice board = BoardChoice::Auto;
    // Device files named for LPT1, LPT2 and LPT3 (--lpt1 .. --lpt3); empty
    // where the machine's own port at that address is meant.
    std::array<QString, 3> lptDevices;
    // Virtual switches 8 .. 1 at start, as the panel shows them left to right.
    std::optional<std::array<bool, 8>> switches;
    QString traceFile;
    // The logic view in a window of its own (--scope).
    bool scope = false;

    Command command = Command::Panel;
    // `write`: diodes 8 .. 1 to light, left to right as the panel shows them.
    std::array<bool, 8> diodes{};
    ReadFormat format = ReadFormat::Bits;
    // `watch`: from the start of one reading to the start of the next.
    int intervalMs = 250;
    // The commands' port, 1 to 3 for LPT1 .. LPT3 (--port), and whether it
    // was given.
    int lpt = 1;
    bool lptGiven = false;
    // The commands take the port themselves even where a panel is running.
    bool noPanel = false;
    // Only failures on standard error: not which board is used, nor that a
    // machine has no port (--quiet).
    bool quiet = false;
    // `ports` prints JSON (--format=json) instead of text.
    bool reportJson = false;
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
inline constexpr int kUsageExitCode = 2;     // the command line is wrong
inline constexpr int kNoPortExitCode = 3;    // the chosen port cannot be driven

// Eight characters 0 or 1, number 8 first, as the panel shows diodes and
// switches from left to right; nothing for anything else.
std::optional<std::array<bool, 8>> parsePattern(const QString& pattern);

// Reads the arguments (the program's name first). Needs the application
// object to exist.
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace ploketa
