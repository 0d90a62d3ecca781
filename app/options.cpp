#include "app/options.h"

#include "link/one_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace ploketa {

namespace {

CommandLine usageError(const QString& message) {
    CommandLine result;
    result.outcome = CommandLine::Outcome::Exit;
    result.exitCode = kUsageExitCode;
    result.error = QStringLiteral("ploketa: %1\nTry 'ploketa --help' for more information.\n")
                       .arg(oneLine(message));
    return result;
}

// A number in ASCII digits alone: no sign, no spaces, no other script's
// digits (QString::toInt takes all three).
std::optional<int> asciiNumber(const QString& text) {
    if (text.isEmpty() || text.size() > 9) {
        return std::nullopt;
    }
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// LPT1 .. LPT3, the letters in either case, in ASCII alone: 1 to 3.
std::optional<int> lptNumber(const QString& text) {
    if (text.size() != 4 || text.left(3).toLatin1().toUpper() != "LPT") {
        return std::nullopt;
    }
    const std::optional<int> n = asciiNumber(text.mid(3));
    return n && *n >= 1 && *n <= 3 ? n : std::nullopt;
}

} // namespace

std::optional<std::array<bool, 8>> parsePattern(const QString& pattern) {
    if (pattern.size() != 8) {
        return std::nullopt;
    }
    std::array<bool, 8> levels{};
    for (int i = 0; i < 8; ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('0') && c != QLatin1Char('1')) {
            return std::nullopt;
        }
        levels.at(static_cast<std::size_t>(i)) = c == QLatin1Char('1');
    }
    return levels;
}

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Control panel of an eight-diode, eight-switch board on a parallel port.\n"
        "\n"
        "Without a command it shows the panel. The commands drive the board without a display,\n"
        "through a running panel where there is one:\n"
        "  write PATTERN  light the diodes given as eight 0s and 1s, D8 first\n"
        "  read           print the eight switches, switch 8 first\n"
        "  watch          print the switches, then a line each time they change\n"
        "  ports          tell what the machine's parallel ports are, who holds them, what\n"
        "                 this user may do with them and the commands that fix them\n"
        "\n"
        "Exit status: 0 done, 1 no display (or bus) answering for the panel, or standard\n"
        "output could not be written, 2 wrong command line, 3 the chosen port cannot be\n"
        "driven (for ports: no port can be driven), 4 the trace is incomplete, 128+N signal N\n"
        "while a display or bus did not answer at start."));
    parser.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral("write PATTERN, read, watch or ports; none for the panel."),
        QStringLiteral("[command]"));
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
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("The port of a command: LPT1, LPT2 or LPT3. Default: LPT1, or the "
                       "running panel's choice."),
        QStringLiteral("LPT1|LPT2|LPT3"));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("How read and watch print the switches: bits (10000001, switch 8 "
                       "first), hex (0x81, switch 8 the high bit) or json. Default: bits. "
                       "ports prints text or json. Default: text."),
        QStringLiteral("bits|hex|json|text"), QStringLiteral("bits"));
    const QCommandLineOption interval(
        QStringLiteral("interval"),
        QStringLiteral("watch: milliseconds from one reading's start to the next (a reading "
                       "takes about 100). Default: 250."),
        QStringLiteral("MS"), QStringLiteral("250"));
    const QCommandLineOption noPanel(
        QStringLiteral("no-panel"),
        QStringLiteral("A command takes the port itself even where a panel is running."));
    const QCommandLineOption scope(
        QStringLiteral("scope"),
        QStringLiteral("Open the logic view in a window of its own: the lines of the selected "
                       "port, decoded, for whatever board is in use."));
    const QCommandLineOption quiet(
        QStringLiteral("quiet"),
        QStringLiteral("Say only failures on standard error: not which board is used, nor "
                       "that the machine has no parallel port."));
    parser.addOptions({help, version, board, lpt[0], lpt[1], lpt[2], switches, trace, scope, port,
                       format, interval, noPanel, quiet});

    if (!parser.parse(arguments)) {
        return usageError(parser.errorText());
    }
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

    QStringList positional = parser.positionalArguments();
    if (!positional.isEmpty()) {
        const QString name = positional.takeFirst();
        if (name == QLatin1String("write")) {
            result.options.command = Command::Write;
            if (positional.isEmpty()) {
                return usageError(QStringLiteral("write needs a PATTERN of eight 0s and 1s, D8 "
                                                 "first, e.g. 10000001"));
            }
            const QString pattern = positional.takeFirst();
            const auto diodes = parsePattern(pattern);
            if (!diodes) {
                return usageError(QStringLiteral("invalid PATTERN '%1': give eight 0s and 1s, "
                                                 "D8 first, e.g. 10000001")
                                      .arg(pattern));
            }
            result.options.diodes = *diodes;
        } else if (name == QLatin1String("read")) {
            result.options.command = Command::Read;
        } else if (name == QLatin1String("watch")) {
            result.options.command = Command::Watch;
        } else if (name == QLatin1String("ports")) {
            result.options.command = Command::Ports;
        } else {
            return usageError(
                QStringLiteral("unknown command '%1': use write, read, watch or ports").arg(name));
        }
        if (!positional.isEmpty()) {
            return usageError(
                QStringLiteral("unexpected argument '%1'").arg(positional.constFirst()));
        }
    }
    const Command command = result.options.command;
    const auto onlyFor = [&](const QCommandLineOption& option, bool allowed,
                             const char* commands) -> std::optional<CommandLine> {
        if (parser.isSet(option) && !allowed) {
            return usageError(QStringLiteral("--%1 is for %2")
                                  .arg(option.names().constLast(), QLatin1String(commands)));
        }
        return std::nullopt;
    };
    const bool boardCommand = command != Command::Panel && command != Command::Ports;
    const char* panelOrCommands = "the panel and the commands write, read and watch";
    for (const auto& misuse :
         {onlyFor(port, boardCommand, "the commands write, read and watch"),
          onlyFor(noPanel, boardCommand, "the commands write, read and watch"),
          onlyFor(format,
                  command == Command::Read || command == Command::Watch ||
                      command == Command::Ports,
                  "the commands read, watch and ports"),
          onlyFor(board, command != Command::Ports, panelOrCommands),
          onlyFor(lpt[0], command != Command::Ports, panelOrCommands),
          onlyFor(lpt[1], command != Command::Ports, panelOrCommands),
          onlyFor(lpt[2], command != Command::Ports, panelOrCommands),
          onlyFor(switches, command != Command::Ports, panelOrCommands),
          onlyFor(trace, command != Command::Ports, panelOrCommands),
          onlyFor(quiet, command != Command::Ports, panelOrCommands),
          onlyFor(interval, command == Command::Watch, "the command watch"),
          onlyFor(scope, command == Command::Panel, "the panel, not its commands")}) {
        if (misuse) {
            return *misuse;
        }
    }
    if (parser.isSet(port)) {
        const std::optional<int> n = lptNumber(parser.value(port));
        if (!n) {
            return usageError(QStringLiteral("invalid --port '%1': use LPT1, LPT2 or LPT3")
                                  .arg(parser.value(port)));
        }
        result.options.lpt = *n;
        result.options.lptGiven = true;
    }
    const QString formatValue = parser.value(format);
    if (command == Command::Ports) {
        if (parser.isSet(format) && formatValue != QLatin1String("text") &&
            formatValue != QLatin1String("json")) {
            return usageError(QStringLiteral("invalid --format '%1': ports prints text or json")
                                  .arg(formatValue));
        }
        result.options.reportJson = formatValue == QLatin1String("json");
    } else if (formatValue == QLatin1String("bits")) {
        result.options.format = ReadFormat::Bits;
    } else if (formatValue == QLatin1String("hex")) {
        result.options.format = ReadFormat::Hex;
    } else if (formatValue == QLatin1String("json")) {
        result.options.format = ReadFormat::Json;
    } else {
        return usageError(
            QStringLiteral("invalid --format '%1': use bits, hex or json").arg(formatValue));
    }
    {
        // Up to a day between readings.
        constexpr int kMaxIntervalMs = 24 * 60 * 60 * 1000;
        const QString value = parser.value(interval);
        const std::optional<int> number = asciiNumber(value);
        const int ms = number.value_or(-1);
        if (ms < 0 || ms > kMaxIntervalMs) {
            return usageError(QStringLiteral("invalid --interval '%1': give milliseconds from 0 "
                                             "to %2")
                                  .arg(value)
                                  .arg(kMaxIntervalMs));
        }
        result.options.intervalMs = ms;
    }
    result.options.noPanel = parser.isSet(noPanel);
    result.options.quiet = parser.isSet(quiet);
    result.options.scope = parser.isSet(scope);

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
    for (std::size_t i = 0; i < lpt.size(); ++i) {
        if (parser.isSet(lpt.at(i))) {
            const QString device = parser.value(lpt.at(i));
            if (device.isEmpty()) {
                return usageError(QStringLiteral("--lpt%1 needs a device file").arg(i + 1));
            }
            result.options.lptDevices.at(i) = device;
        }
    }
    if (parser.isSet(switches)) {
        const QString pattern = parser.value(switches);
        result.options.switches = parsePattern(pattern);
        if (!result.options.switches) {
            return usageError(QStringLiteral("invalid --switches '%1': give eight 0s and 1s, "
                                             "switch 8 first, e.g. 10000001")
                                  .arg(pattern));
        }
    }
    if (parser.isSet(trace)) {
        result.options.traceFile = parser.value(trace);
        if (result.options.traceFile.isEmpty()) {
            return usageError(QStringLiteral("--trace needs a file name"));
        }
    }
    return result;
}

} // namespace ploketa
