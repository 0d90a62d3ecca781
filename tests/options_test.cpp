// The command line.
#include "app/options.h"

#include <gtest/gtest.h>

using namespace ploketa;

namespace {

// Puts a program name in front, as argv has it, so parse({}) hands over a list of one entry and
// not an empty one. The result comes back by value, which lets a test read a field straight from
// the call, as in parse({"read"}).options.quiet.
CommandLine parse(std::initializer_list<const char*> args) {
    QStringList list{QStringLiteral("ploketa")};
    for (const char* a : args) {
        list << QString::fromUtf8(a);
    }
    return parseCommandLine(list);
}

// One command line that must be refused. The name becomes the tail of the test's name, so it has
// to be letters and digits and may not repeat within one instantiation.
struct RejectCase {
    const char* name;
    // Without the program name, which the test body adds. The pointers are to string literals and
    // own nothing.
    std::vector<const char*> args;
    const char* message; // part of what stderr gets
};

// Holds no state of its own; it exists so that two tables, Cases and QtOptions, can run through
// the same test body.
class RejectedCommandLine : public ::testing::TestWithParam<RejectCase> {};

// Feeds one row to the parser and checks the whole shape of a refusal: how it ends, the status,
// and which of the two texts is filled. A new kind of bad input needs a new row, not a new test.
TEST_P(RejectedCommandLine, ExitsWithStatusTwoAndSaysWhy) {
    QStringList list{QStringLiteral("ploketa")};
    for (const char* a : GetParam().args) {
        list << QString::fromUtf8(a);
    }
    const CommandLine c = parseCommandLine(list);
    EXPECT_EQ(c.outcome, CommandLine::Outcome::Exit);
    // The outcome alone does not show a refusal, because --help ends with Exit too, but with
    // status 0.
    EXPECT_EQ(c.exitCode, 2);
    // Help and version arrive in output and complaints in error. A refusal must leave output
    // empty, so that whoever reads standard output does not take the complaint for a result.
    EXPECT_TRUE(c.output.isEmpty());
    // Looks for a fragment, not the full sentence, so the wording may change as long as the
    // offending word stays: "--board=fpga" must bring back "fpga". The whole error is printed on
    // failure.
    EXPECT_TRUE(c.error.contains(QString::fromUtf8(GetParam().message))) << c.error.toStdString();
    EXPECT_TRUE(c.error.contains(QStringLiteral("--help")));
}

// The pattern rows pin the rule of exactly eight binary digits from each side: "0101" has four,
// "000000001" has nine, and "0000000x" has the right length but a wrong character. Many other rows
// tie an option to its commands: --port=LPT2 is fine by itself but refused with no command, and
// --format takes hex for read but not for ports. The lambda at the end turns the row's name into
// the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedCommandLine,
    ::testing::Values(RejectCase{"UnknownOption", {"--frobnicate"}, "frobnicate"},
                      RejectCase{"StrayArgument", {"extra"}, "extra"},
                      RejectCase{"BadBoard", {"--board=fpga"}, "fpga"},
                      RejectCase{"MissingValue", {"--board"}, "board"},
                      RejectCase{"ShortPattern", {"--switches=0101"}, "0101"},
                      RejectCase{"LongPattern", {"--switches=000000001"}, "000000001"},
                      RejectCase{"NotBinary", {"--switches=0000000x"}, "0000000x"},
                      RejectCase{"EmptyDevice", {"--lpt2="}, "--lpt2"},
                      RejectCase{"EmptyTrace", {"--trace="}, "--trace"},
                      RejectCase{"UnknownCommand", {"blink"}, "blink"},
                      RejectCase{"WriteWithoutPattern", {"write"}, "PATTERN"},
                      RejectCase{"WriteShortPattern", {"write", "0101"}, "0101"},
                      RejectCase{"WriteNotBinary", {"write", "1000000x"}, "1000000x"},
                      RejectCase{"ReadWithArgument", {"read", "now"}, "now"},
                      RejectCase{"PortWithoutCommand", {"--port=LPT2"}, "--port"},
                      RejectCase{"NoPanelWithoutCommand", {"--no-panel"}, "--no-panel"},
                      RejectCase{"BadPort", {"read", "--port=LPT0"}, "LPT0"},
                      RejectCase{"PortWithoutNumber", {"read", "--port=LPT"}, "LPT"},
                      RejectCase{
                          "FormatForWrite", {"write", "00000000", "--format=hex"}, "--format"},
                      RejectCase{"BadFormat", {"read", "--format=xml"}, "xml"},
                      RejectCase{"IntervalForRead", {"read", "--interval=5"}, "--interval"},
                      RejectCase{"NegativeInterval", {"watch", "--interval=-1"}, "-1"},
                      RejectCase{"WordInterval", {"watch", "--interval=soon"}, "soon"},
                      RejectCase{"BoardForPorts", {"ports", "--board=virtual"}, "--board"},
                      RejectCase{"DeviceForPorts", {"ports", "--lpt1=/dev/parport1"}, "--lpt1"},
                      RejectCase{"HexForPorts", {"ports", "--format=hex"}, "hex"},
                      RejectCase{"TextForRead", {"read", "--format=text"}, "text"},
                      RejectCase{"QuietForPorts", {"ports", "--quiet"}, "--quiet"},
                      RejectCase{"PortsWithArgument", {"ports", "LPT1"}, "LPT1"},
                      RejectCase{"ViewWithoutFile", {"view"}, "FILE"},
                      RejectCase{"ViewEmptyFile", {"view", ""}, "FILE"},
                      RejectCase{"ViewTwoFiles", {"view", "a.vcd", "b.vcd"}, "b.vcd"},
                      RejectCase{"ViewWithTrace", {"view", "a.vcd", "--trace=b.txt"}, "--trace"},
                      RejectCase{"ViewNoPanel", {"view", "a.vcd", "--no-panel"}, "--no-panel"},
                      RejectCase{"ViewScope", {"view", "a.vcd", "--scope"}, "--scope"},
                      RejectCase{"ViewBadPort", {"view", "a.vcd", "--port=LPT0"}, "LPT0"}),
    [](const auto& info) { return std::string(info.param.name); });

// A single-dash word is one option: Qt's, with its value, for the panel
// alone; any other is unknown.
INSTANTIATE_TEST_SUITE_P(
    QtOptions, RejectedCommandLine,
    ::testing::Values(
        RejectCase{"SingleDashWord", {"-bogus"}, "'bogus'"},
        RejectCase{"QtOptionForRead", {"read", "-platform", "offscreen"}, "-platform"},
        RejectCase{"QtOptionForWrite", {"write", "10000001", "--style=fusion"}, "-style"},
        RejectCase{"QtOptionForPorts", {"ports", "-reverse"}, "-reverse"},
        RejectCase{
            "QtOptionWithoutValue", {"--board=virtual", "-display"}, "-display needs a value"},
        // Qt takes no "-platform=NAME".
        RejectCase{"QtOptionWithEquals", {"-platform=offscreen"}, "platform"},
        RejectCase{"StrayAfterQtOption", {"-style", "fusion", "extra"}, "'extra'"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second command line puts an option before the file and a Qt pair after it. It passes only if
// "fusion" is taken as the value of -style; left over, it would count as a second file, which the
// ViewTwoFiles row shows is refused.
TEST(CommandLine, ViewTakesAFileAPortAndQtsOptions) {
    const CommandLine plain = parse({"view", "run.vcd"});
    ASSERT_EQ(plain.outcome, CommandLine::Outcome::Run) << plain.error.toStdString();
    EXPECT_EQ(plain.options.command, Command::View);
    EXPECT_EQ(plain.options.viewFile, QStringLiteral("run.vcd"));
    // A port of 0 could be the default or a request for the first port, so the parser records
    // separately whether --port was there.
    EXPECT_FALSE(plain.options.portGiven);
    const CommandLine port = parse({"view", "--port=lpt3", "run.txt", "-style", "fusion"});
    ASSERT_EQ(port.outcome, CommandLine::Outcome::Run) << port.error.toStdString();
    EXPECT_EQ(port.options.viewFile, QStringLiteral("run.txt"));
    EXPECT_TRUE(port.options.portGiven);
    // The option holds a row index counted from 0, not the number in the name: lpt3 gives 2. Lower
    // case is accepted as well.
    EXPECT_EQ(port.options.port, 2u);
    EXPECT_EQ(port.options.qtStyle, QStringLiteral("fusion"));
}

// The ports report has its own flag, reportJson, apart from the format that read and watch use,
// and falls back to text when --format is absent.
TEST(CommandLine, PortsPrintsTextOrJsonAndQuietIsForTheRest) {
    const CommandLine text = parse({"ports"});
    ASSERT_EQ(text.outcome, CommandLine::Outcome::Run) << text.error.toStdString();
    EXPECT_EQ(text.options.command, Command::Ports);
    EXPECT_FALSE(text.options.reportJson);
    EXPECT_FALSE(parse({"ports", "--format=text"}).options.reportJson);
    EXPECT_TRUE(parse({"ports", "--format=json"}).options.reportJson);
    // The flag is off unless asked for, and is accepted for read, for watch and for the panel with
    // no command. The refusal for ports is a row of the first table, QuietForPorts.
    EXPECT_FALSE(parse({"read"}).options.quiet);
    EXPECT_TRUE(parse({"read", "--quiet"}).options.quiet);
    EXPECT_TRUE(parse({"--quiet"}).options.quiet);
    EXPECT_EQ(parse({"watch", "--quiet"}).outcome, CommandLine::Outcome::Run);
}

TEST(CommandLine, NoArgumentsRunsWithTheDefaults) {
    const CommandLine c = parse({});
    EXPECT_EQ(c.outcome, CommandLine::Outcome::Run);
    EXPECT_EQ(c.options.board, BoardChoice::Auto);
    // An absent pattern is not the same as 00000000: the first leaves the switches unset, the
    // second sets all of them off. Hence an optional and not a plain Pattern.
    EXPECT_FALSE(c.options.switches.has_value());
    EXPECT_TRUE(c.options.traceFile.isEmpty());
    EXPECT_FALSE(c.options.scope);
    // An empty string means that no device was named for that port.
    for (const QString& device : c.options.lptDevices) {
        EXPECT_TRUE(device.isEmpty());
    }
}

// Mixes the two ways to give a value, joined by an equals sign and as the next argument, and
// expects both to be read alike in one command line.
TEST(CommandLine, ValuesAreTakenAsGiven) {
    const CommandLine c = parse({"--board=virtual", "--switches", "10000011", "--lpt3",
                                 "/dev/parport1", "--trace=run.vcd"});
    // Stops the test here if parsing failed, since the options of a refused command line would
    // only add misleading failures below.
    ASSERT_EQ(c.outcome, CommandLine::Outcome::Run) << c.error.toStdString();
    EXPECT_EQ(c.options.board, BoardChoice::Virtual);
    // Has to be an ASSERT: the pattern is dereferenced next, and an empty optional must not be.
    ASSERT_TRUE(c.options.switches.has_value());
    // Switch 8 first: switches 8, 2 and 1 on.
    EXPECT_EQ(*c.options.switches, Pattern(0x83));
    // The entries are counted from 0, so --lpt3 fills entry 2. The check on entry 0 after it shows
    // that the value did not land in another port's place.
    EXPECT_EQ(c.options.lptDevices[2], "/dev/parport1");
    EXPECT_TRUE(c.options.lptDevices[0].isEmpty());
    EXPECT_EQ(c.options.traceFile, "run.vcd");
    EXPECT_EQ(parse({"--board=hardware"}).options.board, BoardChoice::Hardware);
    EXPECT_FALSE(c.options.scope);
    EXPECT_TRUE(parse({"--board=hardware", "--scope"}).options.scope);
    EXPECT_EQ(parse({"--scope=yes"}).outcome, CommandLine::Outcome::Exit); // takes no value
}

// Takes write, read and watch in turn. For each it checks the values given and, where an option
// was left out, the default that stands in its place.
TEST(CommandLine, CommandsTakeTheirValues) {
    const CommandLine write = parse({"write", "10000011", "--port=lpt3", "--no-panel"});
    ASSERT_EQ(write.outcome, CommandLine::Outcome::Run) << write.error.toStdString();
    EXPECT_EQ(write.options.command, Command::Write);
    // D8 first: diodes 8, 2 and 1 on.
    EXPECT_EQ(write.options.diodes, Pattern(0x83));
    EXPECT_EQ(write.options.port, 2u); // LPT3's row
    EXPECT_TRUE(write.options.portGiven);
    EXPECT_TRUE(write.options.noPanel);

    const CommandLine read = parse({"read", "--format=json", "--board=virtual"});
    ASSERT_EQ(read.outcome, CommandLine::Outcome::Run) << read.error.toStdString();
    EXPECT_EQ(read.options.command, Command::Read);
    EXPECT_EQ(read.options.format, ReadFormat::Json);
    // With no --port the index is still a valid row, 0, and only portGiven tells that nobody asked
    // for it.
    EXPECT_EQ(read.options.port, 0u);
    EXPECT_FALSE(read.options.portGiven);
    EXPECT_FALSE(read.options.noPanel);

    const CommandLine watch = parse({"watch", "--interval=1000", "--format=hex"});
    ASSERT_EQ(watch.outcome, CommandLine::Outcome::Run) << watch.error.toStdString();
    EXPECT_EQ(watch.options.command, Command::Watch);
    EXPECT_EQ(watch.options.intervalMs, 1000);
    // Without --interval, watch falls back to 250 milliseconds.
    EXPECT_EQ(parse({"watch"}).options.intervalMs, 250);
    // No command word at all means the panel.
    EXPECT_EQ(parse({}).options.command, Command::Panel);
}

// Passes the length along with the pointer, since a string_view need not end in a null character.
QString text(std::string_view s) { return QString::fromLatin1(s.data(), s.size()); }

// Runs over the port table itself, so a port added there is tested without a change here. The
// first half picks each port by name, the second gives each one a device.
TEST(CommandLine, EveryPortIsChosenByNameAndGetsItsDeviceOption) {
    for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
        const QString name = text(kLptPorts.at(lpt).name);
        // The name as the table spells it and in lower case; both must lead to the same row.
        for (const QString& given : {name, name.toLower()}) {
            const CommandLine c =
                parseCommandLine({QStringLiteral("ploketa"), QStringLiteral("read"),
                                  QStringLiteral("--port=") + given});
            ASSERT_EQ(c.outcome, CommandLine::Outcome::Run) << c.error.toStdString();
            EXPECT_EQ(c.options.port, lpt);
        }
        // Builds the option's name from the port's number, not its index: number 3 gives
        // "--lpt3=/dev/parport9".
        const QString option =
            QStringLiteral("--lpt%1=/dev/parport9").arg(kLptPorts.at(lpt).number);
        const CommandLine c = parseCommandLine({QStringLiteral("ploketa"), option});
        ASSERT_EQ(c.outcome, CommandLine::Outcome::Run) << c.error.toStdString();
        // Exactly one entry may be filled. With lpt at 2, isEmpty() must be false for entry 2 and
        // true for all the others.
        for (std::size_t other = 0; other < kLptCount; ++other) {
            EXPECT_EQ(c.options.lptDevices.at(other).isEmpty(), other != lpt)
                << option.toStdString();
        }
    }
}

// Each option's values: every one accepted, all of them named in the help and
// in the error for a value that is none of them.
template <typename Value, std::size_t N>
void expectValuesOf(const char* option, const std::array<OptionValue<Value>, N>& values,
                    Value Options::*field, const char* command) {
    // Fetched once before the loop, as the same help text has to name every value in the table.
    const QString help = parse({"--help"}).output;
    // Provokes the error with the value "nothing", as in "--board=nothing". This works only as
    // long as no table has a value of that name.
    const QString wrong =
        parseCommandLine({QStringLiteral("ploketa"), QLatin1String(command),
                          QStringLiteral("--%1=nothing").arg(QLatin1String(option))})
            .error;
    for (const OptionValue<Value>& v : values) {
        // The command is part of the line because some options, --port among them, are refused
        // without one.
        const CommandLine c =
            parseCommandLine({QStringLiteral("ploketa"), QLatin1String(command),
                              QStringLiteral("--%1=%2").arg(QLatin1String(option), text(v.name))});
        // A fatal failure leaves only this helper, so the test that called it goes on to the next
        // table.
        ASSERT_EQ(c.outcome, CommandLine::Outcome::Run) << c.error.toStdString();
        // The member pointer picks the field that belongs to the option, which lets one function
        // check fields of different types.
        EXPECT_EQ(c.options.*field, v.value) << v.name;
        EXPECT_TRUE(help.contains(text(v.name))) << v.name;
        EXPECT_TRUE(wrong.contains(text(v.name))) << wrong.toStdString();
    }
    // The first row of a table is the default. Here the help must say so, and
    // OptionValuesComeFromTheirTables checks that the parser agrees, so reordering a table changes
    // behaviour and not just the help.
    EXPECT_TRUE(help.contains(QStringLiteral("Default: %1").arg(text(values.front().name))));
}

TEST(CommandLine, OptionValuesComeFromTheirTables) {
    expectValuesOf<BoardChoice>("board", kBoardChoices, &Options::board, "read");
    expectValuesOf<ReadFormat>("format", kReadFormats, &Options::format, "read");
    expectValuesOf<std::size_t>("port", kPortChoices, &Options::port, "read");
    // No option is given besides the command, so each field must hold the value of its table's
    // first row.
    const CommandLine defaults = parse({"read"});
    EXPECT_EQ(defaults.options.board, kBoardChoices.front().value);
    EXPECT_EQ(defaults.options.format, kReadFormats.front().value);
    EXPECT_EQ(defaults.options.port, kPortChoices.front().value);
}

// Qt's own options start the panel, set apart from the program's with their
// values, as QApplication reads them.
struct QtOptionsCase {
    const char* name;
    std::vector<const char*> args;
    const char* style; // the style named
    bool platform;     // -platform or -display given
    // Shows that the parser finds its place again after Qt's options. It is false in rows that do
    // not ask for the virtual board.
    bool virtualBoard; // --board=virtual still read
    // The first option that would load code of the user's choosing.
    const char* codeOption;
};

class QtOptionsOfThePanel : public ::testing::TestWithParam<QtOptionsCase> {};

// Every row must run the panel. The checks then follow what the parser noted about Qt's options
// and whether the program's own options around them were still read.
TEST_P(QtOptionsOfThePanel, AreLeftToQtAndTheRestIsRead) {
    QStringList list{QStringLiteral("ploketa")};
    for (const char* a : GetParam().args) {
        list << QString::fromUtf8(a);
    }
    const CommandLine c = parseCommandLine(list);
    ASSERT_EQ(c.outcome, CommandLine::Outcome::Run) << c.error.toStdString();
    EXPECT_EQ(c.options.command, Command::Panel);
    // Set for any of Qt's options, even those like -reverse that touch neither the style nor the
    // platform.
    EXPECT_TRUE(c.options.qtOptions);
    EXPECT_EQ(c.options.qtStyle, QString::fromUtf8(GetParam().style));
    EXPECT_EQ(c.options.qtPlatform, GetParam().platform);
    EXPECT_EQ(c.options.board == BoardChoice::Virtual, GetParam().virtualBoard);
    // The option is reported with one dash and without its value, however it was typed: "--plugin"
    // comes back as "-plugin" and "-style=Windows" as "-style".
    EXPECT_EQ(c.options.qtCodeOption, QString::fromUtf8(GetParam().codeOption));
    // A value that looks like an option is Qt's all the same.
    EXPECT_FALSE(c.options.switches.has_value());
}

// Most rows would fail if the parser miscounted an option's arguments. In Display, ":1" must go
// with -display or it would be a stray argument; in ValueLikeAnOption, "--switches=10000001" is
// the window's title, so the switches stay unset.
INSTANTIATE_TEST_SUITE_P(
    Cases, QtOptionsOfThePanel,
    ::testing::Values(
        QtOptionsCase{"Platform", {"-platform", "offscreen"}, "", true, false, ""},
        QtOptionsCase{
            "TwoDashes", {"--platform", "offscreen", "--board=virtual"}, "", true, true, ""},
        QtOptionsCase{"Display", {"--board=virtual", "-display", ":1"}, "", true, true, ""},
        QtOptionsCase{"Style", {"-style", "fusion"}, "fusion", false, false, "-style"},
        QtOptionsCase{"StyleWithEquals",
                      {"-style=Windows", "--board=virtual"},
                      "Windows",
                      false,
                      true,
                      "-style"},
        QtOptionsCase{"StyleSheetIsNoStyle", {"-stylesheet", "look.qss"}, "", false, false, ""},
        QtOptionsCase{"StyleSheetWithEquals", {"-stylesheet=look.qss"}, "", false, false, ""},
        QtOptionsCase{"Flags", {"-reverse", "-widgetcount"}, "", false, false, ""},
        QtOptionsCase{"Debugger",
                      {"-reverse", "-qmljsdebugger=port:3768"},
                      "",
                      false,
                      false,
                      "-qmljsdebugger"},
        // Qt takes its value as the next argument too.
        QtOptionsCase{"DebuggerTwoWords",
                      {"-qmljsdebugger", "port:3768", "--board=virtual"},
                      "",
                      false,
                      true,
                      "-qmljsdebugger"},
        QtOptionsCase{
            "ValueLikeAnOption", {"-qwindowtitle", "--switches=10000001"}, "", false, false, ""},
        QtOptionsCase{"Window",
                      {"-qwindowgeometry", "640x480+0+0", "-geometry", "1x1", "-qwindowicon", "i",
                       "-session", "a_b", "--board=virtual"},
                      "",
                      false,
                      true,
                      ""},
        // Of those that load code, the first is named.
        QtOptionsCase{"PluginPath",
                      {"-platformpluginpath", "/nowhere", "-plugin", "evdevtablet"},
                      "",
                      false,
                      false,
                      "-platformpluginpath"},
        QtOptionsCase{"Plugin",
                      {"--plugin", "evdevtablet", "-platformtheme", "gtk3"},
                      "",
                      false,
                      false,
                      "-plugin"},
        QtOptionsCase{"Theme", {"-platformtheme", "gtk3"}, "", false, false, "-platformtheme"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the table above: with only the program's own options, none of the fields
// about Qt may be set.
TEST(CommandLine, NoQtOptionsLeaveTheLookToThePanel) {
    const CommandLine c = parse({"--board=virtual"});
    EXPECT_FALSE(c.options.qtOptions);
    EXPECT_TRUE(c.options.qtStyle.isEmpty());
    EXPECT_FALSE(c.options.qtPlatform);
    // Past "--" nothing is an option, Qt's neither.
    EXPECT_EQ(parse({"--", "-platform"}).error.contains(QStringLiteral("'-platform'")), true);
}

// Both end with Exit as a refusal does, but with status 0 and the text in output.
TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
    const CommandLine help = parse({"--help"});
    EXPECT_EQ(help.outcome, CommandLine::Outcome::Exit);
    EXPECT_EQ(help.exitCode, 0);
    // Fragments that the help must contain, taken from options, commands and section titles. The
    // full stop in "-qmljsdebugger." is part of the match, so that name has to end a sentence.
    for (const char* option :
         {"--board", "--lpt1", "--switches", "--trace", "--version", "--port", "--format",
          "--interval", "--no-panel", "write PATTERN", "watch", "Exit status", "-platform",
          "-display", "-style", "-qmljsdebugger."}) {
        EXPECT_TRUE(help.output.contains(QString::fromLatin1(option))) << option;
    }
    const CommandLine version = parse({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Only the name and the space after it are fixed, so a new version number does not break the
    // test.
    EXPECT_TRUE(version.output.startsWith(QStringLiteral("ploketa ")));
}

} // namespace
