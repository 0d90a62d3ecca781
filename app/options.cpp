/*
 * Turns the program's arguments into a CommandLine, stopping at the first mistake. Qt's own
 * options are split off before the parser sees the rest; then help and version are answered, the
 * command and its arguments read, options that do not suit that command refused, and last the
 * values checked and stored. The later steps rely on this order, since they need the command known
 * and unsuitable options gone. Nothing is printed here: text and exit status go back in the
 * result.
 */
#include "app/options.h"

#include "app/qt_options.h"

#include "link/one_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <vector>

namespace ploketa {

namespace {

QString text(std::string_view s) { return option_values::text(s); }

// Written by hand: the commands do not follow kCommands, nor the exit statuses the constants in
// the header, so a change to either needs its line here too.
constexpr const char* kDescription =
    "Control panel of an eight-diode, eight-switch board on a parallel port.\n"
    "\n"
    "Without a command it shows the panel. The commands drive the board without a display,\n"
    "through a running panel where there is one:\n"
    "  write PATTERN  light the diodes given as eight 0s and 1s, D8 first\n"
    "  read           print the eight switches, switch 8 first\n"
    "  watch          print the switches, then a line each time they change\n"
    "  ports          tell what the machine's parallel ports are, who holds them, what\n"
    "                 this user may do with them and the commands that fix them\n"
    "  view FILE      show a trace written by --trace (or saved from the logic view) in\n"
    "                 the logic view, paused, for --port or the first port with traffic\n"
    "\n"
    "Exit status: 0 done, 1 no display (or bus) answering for the panel or view, one of\n"
    "the program's libraries (lib/ploketa) cannot be loaded, or standard output could\n"
    "not be written, 2 wrong command line, 3 the chosen port cannot be driven (for\n"
    "ports: no port can be driven), 4 the trace is incomplete (view: cut short or\n"
    "damaged, its whole part shown), 5 view: nothing to show (the file cannot be read,\n"
    "is no trace, or has no traffic on the port), 128+N signal N while a display or bus\n"
    "did not answer at start.";

// The message may quote what the user typed, so it passes through oneLine before it is set between
// the program's name and the hint. The options in the result stay at their defaults.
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
    // 999999999 still fits an int and ten digits may not, so the sum below cannot overflow. The
    // limit counts characters: 0000000250 is refused although its value is small. Empty text is no
    // number, not 0.
    if (text.isEmpty() || text.size() > 9) {
        return std::nullopt;
    }
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
        // For 250 the value goes 2, 25, 250.
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

std::optional<Pattern> parsePattern(const QString& pattern) {
    return Pattern::fromText(pattern.toStdString());
}

// Uses parse() and not process(), which would print and end the program itself. The options are
// declared as objects first because isSet() and value() take them as keys later.
CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // Qt's options, which the panel takes as any Qt program does.
    const QString qtParagraph =
        QStringLiteral("\n\nThe panel and view also take Qt's own options, as any Qt program does "
                       "(the other\ncommands have no window and refuse them):\n") +
        qtOptionList(88) + QLatin1Char('.');
    parser.setApplicationDescription(QLatin1String(kDescription) + qtParagraph);
    parser.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral("write PATTERN, read, watch, ports or view FILE; none for the panel."),
        QStringLiteral("[command]"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    // The last argument is what value() returns when the option is absent, here auto. isSet()
    // stays false then, so a default does not count as given; --format and --interval work the
    // same way.
    const QCommandLineOption board(
        QStringLiteral("board"), valueHelp(QStringLiteral("Which board to drive:"), kBoardChoices),
        valueNames(kBoardChoices), text(kBoardChoices.front().name));
    // Entry i belongs to row i of kLptPorts; the loop near the end stores each device under the
    // same index, so the order must stay that of the table.
    std::vector<QCommandLineOption> lpt;
    for (std::size_t i = 0; i < kLptCount; ++i) {
        const QString attach = i == 0 ? QStringLiteral("Attach the parallel port device DEVICE "
                                                       "(e.g. /dev/parport1 of a PCIe card)")
                                      : QStringLiteral("Attach DEVICE");
        lpt.push_back(
            QCommandLineOption(QString::fromStdString(lptKey(i)),
                               QStringLiteral("%1 as %2 at %3.")
                                   .arg(attach, text(kLptPorts.at(i).name),
                                        QString::fromStdString(hexAddress(kLptPorts.at(i).base))),
                               QStringLiteral("DEVICE")));
    }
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
    // The parser gets no default value, though the help names one: without the option, port stays
    // 0 and portGiven false, which tells it apart from the first port asked for by name.
    const QCommandLineOption port(QStringLiteral("port"),
                                  valueHelp(QStringLiteral("The port of a command:"), kPortChoices,
                                            QStringLiteral(", or the running panel's choice "
                                                           "(view: the first port with traffic)")),
                                  valueNames(kPortChoices));
    // One option serves two sets of values. Its value name is bits|hex|json plus the report
    // formats not listed yet: json is in both, so text alone is added, giving bits|hex|json|text.
    // Which set applies is settled once the command is known.
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("%1 %2").arg(
            valueHelp(QStringLiteral("How read and watch print the switches:"), kReadFormats),
            valueHelp(QStringLiteral("ports prints"), kReportFormats)),
        valueNames(kReadFormats) + QLatin1Char('|') + valueNames(kReportFormats, kReadFormats),
        text(kReadFormats.front().name));
    // The default stands in the help, as the parser's value and in Options::intervalMs; the three
    // must agree.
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
    parser.addOptions({help, version, board});
    for (const QCommandLineOption& option : lpt) {
        parser.addOption(option);
    }
    parser.addOptions({switches, trace, scope, port, format, interval, noPanel, quiet});

    // "-bogus" is one unknown option, not the letters b, o, g, u and s.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    // Must come before parse(), which fails on options it was not told about. A mistake in Qt's
    // options waits in qt.error, so --help is still answered beside one.
    const QtArguments qt = separateQtOptions(arguments);
    if (!parser.parse(qt.own)) {
        return usageError(parser.errorText());
    }
    CommandLine result;
    // Answered before the command is looked at, so --help works beside a wrong or incomplete
    // command; an unknown option has already failed above.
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
        // The panel has no name in kCommands: it is what Options starts with, and the word panel
        // is refused as unknown.
        const std::optional<Command> command = valueNamed(kCommands, name);
        if (!command) {
            return usageError(
                QStringLiteral("unknown command '%1': use %2").arg(name, valueList(kCommands)));
        }
        result.options.command = *command;
        // A command takes its own argument off the front of the list, and what is left is an error
        // below: after write 10000001 x it is the x, after read 1 the 1.
        if (*command == Command::Write) {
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
        }
        if (*command == Command::View) {
            // An empty name counts as missing, so a View result has a non-empty viewFile.
            if (positional.isEmpty() || positional.constFirst().isEmpty()) {
                return usageError(QStringLiteral("view needs the FILE of a trace (written by "
                                                 "--trace, or saved from the logic view)"));
            }
            result.options.viewFile = positional.takeFirst();
        }
        if (!positional.isEmpty()) {
            return usageError(
                QStringLiteral("unexpected argument '%1'").arg(positional.constFirst()));
        }
    }
    const Command command = result.options.command;
    if (!qt.error.isEmpty()) {
        return usageError(qt.error);
    }
    if (!qt.qt.isEmpty() && !opensWindows(command)) {
        // A command shows no window: Qt's options would do nothing there.
        return usageError(QStringLiteral("%1 is Qt's option for the panel's window; the commands "
                                         "have no window")
                              .arg(qt.first));
    }
    result.options.qtOptions = !qt.qt.isEmpty();
    result.options.qtStyle = qt.style;
    result.options.qtPlatform = qt.platform;
    result.options.qtCodeOption = qt.loadsCode;
    // Gives the error if the option was typed where it does not belong, else nothing. It asks
    // isSet(), so a default is no misuse, while a typed --board auto with ports is one.
    const auto onlyFor = [&](const QCommandLineOption& option, bool allowed,
                             const char* commands) -> std::optional<CommandLine> {
        if (parser.isSet(option) && !allowed) {
            return usageError(QStringLiteral("--%1 is for %2")
                                  .arg(option.names().constLast(), QLatin1String(commands)));
        }
        return std::nullopt;
    };
    const bool boardCommand =
        command != Command::Panel && command != Command::Ports && command != Command::View;
    // The panel and the commands that drive a board.
    const bool drives = command != Command::Ports && command != Command::View;
    const char* panelOrCommands = "the panel and the commands write, read and watch";
    // The order here decides which misuse is reported, not the order typed: ports --quiet --board
    // auto complains of --board. The port devices follow, then the remaining options.
    std::vector<std::optional<CommandLine>> misuses{
        onlyFor(port, boardCommand || command == Command::View,
                "the commands write, read, watch and view"),
        onlyFor(noPanel, boardCommand, "the commands write, read and watch"),
        onlyFor(format,
                command == Command::Read || command == Command::Watch || command == Command::Ports,
                "the commands read, watch and ports"),
        onlyFor(board, drives, panelOrCommands)};
    for (const QCommandLineOption& option : lpt) {
        misuses.push_back(onlyFor(option, drives, panelOrCommands));
    }
    for (auto misuse :
         {onlyFor(switches, drives, panelOrCommands), onlyFor(trace, drives, panelOrCommands),
          onlyFor(quiet, drives, panelOrCommands),
          onlyFor(interval, command == Command::Watch, "the command watch"),
          onlyFor(scope, command == Command::Panel, "the panel, not its commands")}) {
        misuses.push_back(std::move(misuse));
    }
    for (const auto& misuse : misuses) {
        if (misuse) {
            return *misuse;
        }
    }
    if (parser.isSet(port)) {
        // ASCII letters in either case, nothing else.
        const std::optional<std::size_t> lpt = lptNamed(parser.value(port).toStdString());
        if (!lpt) {
            return usageError(
                invalidValue(QStringLiteral("port"), parser.value(port), kPortChoices));
        }
        result.options.port = *lpt;
        result.options.portGiven = true;
    }
    const QString formatValue = parser.value(format);
    // Without --format the value is bits, which kReportFormats lacks; isSet() keeps that from
    // being an error and, further down, the empty optional from being read. --format=text finds
    // false, which still counts as found; json finds true; hex finds nothing and is refused.
    if (command == Command::Ports) {
        const auto value = valueNamed(kReportFormats, formatValue);
        if (parser.isSet(format) && !value) {
            return usageError(QStringLiteral("invalid --format '%1': ports prints %2")
                                  .arg(formatValue, valueList(kReportFormats)));
        }
        result.options.reportJson = parser.isSet(format) && *value;
    } else if (const auto value = valueNamed(kReadFormats, formatValue)) {
        // The panel and view come here too, with the default bits, since a typed --format was
        // refused for them above.
        result.options.format = *value;
    } else {
        return usageError(invalidValue(QStringLiteral("format"), formatValue, kReadFormats));
    }
    {
        // Up to a day between readings.
        constexpr int kMaxIntervalMs = 24 * 60 * 60 * 1000;
        const QString value = parser.value(interval);
        const std::optional<int> number = asciiNumber(value);
        // -1 stands for text that is no number, so one range test covers both cases. 0 is allowed;
        // the limit, 86400000, has eight digits and so fits what asciiNumber takes.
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
    if (const auto value = valueNamed(kBoardChoices, boardValue)) {
        result.options.board = *value;
    } else {
        return usageError(invalidValue(QStringLiteral("board"), boardValue, kBoardChoices));
    }
    for (std::size_t i = 0; i < lpt.size(); ++i) {
        if (parser.isSet(lpt.at(i))) {
            const QString device = parser.value(lpt.at(i));
            // An empty entry in lptDevices means that no device was named, so an empty name has to
            // be refused or it would pass for an option left out.
            if (device.isEmpty()) {
                return usageError(QStringLiteral("--%1 needs a device file")
                                      .arg(QString::fromStdString(lptKey(i))));
            }
            result.options.lptDevices.at(i) = device;
        }
    }
    if (parser.isSet(switches)) {
        const QString pattern = parser.value(switches);
        // Stays empty without the option, which is not the same as eight 0s. After a failed parse
        // it is empty too, but then the error is returned in place of this result.
        result.options.switches = parsePattern(pattern);
        if (!result.options.switches) {
            return usageError(QStringLiteral("invalid --switches '%1': give eight 0s and 1s, "
                                             "switch 8 first, e.g. 10000001")
                                  .arg(pattern));
        }
    }
    if (parser.isSet(trace)) {
        result.options.traceFile = parser.value(trace);
        // An empty traceFile says that no trace was asked for, so it cannot be a name as well.
        if (result.options.traceFile.isEmpty()) {
            return usageError(QStringLiteral("--trace needs a file name"));
        }
    }
    return result;
}

} // namespace ploketa
