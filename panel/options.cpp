/*
 * Turns the argument list into one CommandLine value that tells the caller to run with the given
 * options or to print a text and exit with a code. Nothing here prints or ends the process.
 * Arguments go through three stages: syntax, then help and version, then the value of each option,
 * and the first fault ends the reading. Faults leave through one helper, so they share the exit
 * code and the closing hint, and the options read so far are dropped with them.
 */
#include "panel/options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace ploketa {

namespace {

CommandLine usageError(const QString& message) {
    CommandLine result;
    result.outcome = CommandLine::Outcome::Exit;
    result.exitCode = kUsageExitCode;
    result.error =
        QStringLiteral("ploketa: %1\nTry 'ploketa --help' for more information.\n").arg(message);
    return result;
}

// Gives nullopt unless the pattern is exactly eight characters, each 0 or 1; nothing is trimmed or
// padded. The leftmost character lands at index 0, so index i holds switch 8 - i: 10000000 sets
// only index 0, switch 8, and 00000010 sets only index 6, switch 2.
std::optional<std::array<bool, 8>> parseSwitches(const QString& pattern) {
    if (pattern.size() != 8) {
        return std::nullopt;
    }
    std::array<bool, 8> switches{};
    for (int i = 0; i < 8; ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('0') && c != QLatin1Char('1')) {
            return std::nullopt;
        }
        switches.at(static_cast<std::size_t>(i)) = c == QLatin1Char('1');
    }
    return switches;
}

} // namespace

// The application's version must be set before the call, since the version text reads it back from
// the application object.
CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Control panel of an eight-diode, eight-switch board on a parallel port."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption board(
        QStringLiteral("board"),
        QStringLiteral("Which board to drive: auto (a real port if one can be opened, else the "
                       "virtual board), hardware or virtual. Default: auto."),
        QStringLiteral("auto|hardware|virtual"), QStringLiteral("auto"));
    std::array<QCommandLineOption, 3> lpt{
        QCommandLineOption(QStringLiteral("lpt1"),
                           QStringLiteral("Attach the parallel port device DEVICE (e.g. "
                                          "/dev/parport1 of a PCIe card) as LPT1 at 0x378."),
                           QStringLiteral("DEVICE")),
        QCommandLineOption(QStringLiteral("lpt2"),
                           QStringLiteral("Attach DEVICE as LPT2 at 0x278."),
                           QStringLiteral("DEVICE")),
        QCommandLineOption(QStringLiteral("lpt3"),
                           QStringLiteral("Attach DEVICE as LPT3 at 0x3BC."),
                           QStringLiteral("DEVICE"))};
    const QCommandLineOption switches(
        QStringLiteral("switches"),
        QStringLiteral("The virtual board's switches at start: eight 0s and 1s, switch 8 first "
                       "(as the panel shows them from left to right)."),
        QStringLiteral("PATTERN"));
    const QCommandLineOption trace(
        QStringLiteral("trace"),
        QStringLiteral("Record every port access to FILE: a Value Change Dump if FILE ends in "
                       ".vcd, else one line of text per access."),
        QStringLiteral("FILE"));
    const QCommandLineOption scope(
        QStringLiteral("scope"),
        QStringLiteral("Open the logic view in a window of its own: the lines of the selected "
                       "port, decoded, for whatever board is in use."));
    parser.addOptions({help, version, board, lpt[0], lpt[1], lpt[2], switches, trace, scope});

    // Unlike process(), parse() leaves errors to the caller instead of printing and exiting. An
    // unknown option or a stray argument is refused before help is looked at, so --help beside a
    // mistyped option still ends in the usage error.
    if (!parser.parse(arguments)) {
        return usageError(parser.errorText());
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("unexpected argument '%1'")
                              .arg(parser.positionalArguments().constFirst()));
    }
    // Starts as Run with exit code 0, which the help and version exits keep. Both come before any
    // value is checked: --help --board foo shows the help, and help wins over version.
    CommandLine result;
    if (parser.isSet(help)) {
        result.outcome = CommandLine::Outcome::Exit;
        result.output = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.outcome = CommandLine::Outcome::Exit;
        result.output = QStringLiteral("ploketa %1\n").arg(QCoreApplication::applicationVersion());
        return result;
    }

    // Without --board this yields the declared default, auto, so the last branch sees only a value
    // that was really typed. The match is exact, case included.
    const QString boardValue = parser.value(board);
    if (boardValue == QLatin1String("auto")) {
        result.options.board = BoardChoice::Auto;
    } else if (boardValue == QLatin1String("hardware")) {
        result.options.board = BoardChoice::Hardware;
    } else if (boardValue == QLatin1String("virtual")) {
        result.options.board = BoardChoice::Virtual;
    } else {
        return usageError(
            QStringLiteral("invalid --board '%1': use auto, hardware or virtual").arg(boardValue));
    }
    // Index i stands for the same port in both arrays, and i + 1 is its number in the message. An
    // empty name is refused because an empty entry in the options already means that no device was
    // named.
    for (std::size_t i = 0; i < lpt.size(); ++i) {
        if (parser.isSet(lpt.at(i))) {
            const QString device = parser.value(lpt.at(i));
            if (device.isEmpty()) {
                return usageError(QStringLiteral("--lpt%1 needs a device file").arg(i + 1));
            }
            result.options.lptDevices.at(i) = device;
        }
    }
    // The optional stays empty when no pattern is given, which keeps that case apart from an
    // explicit 00000000.
    if (parser.isSet(switches)) {
        const QString pattern = parser.value(switches);
        result.options.switches = parseSwitches(pattern);
        if (!result.options.switches) {
            return usageError(QStringLiteral("invalid --switches '%1': give eight 0s and 1s, "
                                             "switch 8 first, e.g. 10000001")
                                  .arg(pattern));
        }
    }
    if (parser.isSet(trace)) {
        result.options.traceFile = parser.value(trace);
        // An empty file name is how the options say that no trace is wanted, so letting one
        // through would silently drop the request.
        if (result.options.traceFile.isEmpty()) {
            return usageError(QStringLiteral("--trace needs a file name"));
        }
    }
    result.options.scope = parser.isSet(scope);
    return result;
}

} // namespace ploketa
