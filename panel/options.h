// The program's command line.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace ploketa {

enum class BoardChoice { Auto, Hardware, Virtual };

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
};

struct CommandLine {
    enum class Outcome { Run, Exit };
    Outcome outcome = Outcome::Run;
    int exitCode = 0; // when the outcome is Exit
    QString output;   // for standard output (help, version)
    QString error;    // for standard error
    Options options;
};

inline constexpr int kUsageExitCode = 2;

// Reads the arguments (the program's name first). Needs the application
// object to exist.
CommandLine parseCommandLine(const QStringList& arguments);

} // namespace ploketa
