// The command line.
#include "panel/options.h"

#include <gtest/gtest.h>

using namespace ploketa;

namespace {

CommandLine parse(std::initializer_list<const char*> args) {
    QStringList list{QStringLiteral("ploketa")};
    for (const char* a : args) {
        list << QString::fromUtf8(a);
    }
    return parseCommandLine(list);
}

struct RejectCase {
    const char* name;
    std::vector<const char*> args;
    const char* message; // part of what stderr gets
};

class RejectedCommandLine : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectedCommandLine, ExitsWithStatusTwoAndSaysWhy) {
    QStringList list{QStringLiteral("ploketa")};
    for (const char* a : GetParam().args) {
        list << QString::fromUtf8(a);
    }
    const CommandLine c = parseCommandLine(list);
    EXPECT_EQ(c.outcome, CommandLine::Outcome::Exit);
    EXPECT_EQ(c.exitCode, 2);
    EXPECT_TRUE(c.output.isEmpty());
    EXPECT_TRUE(c.error.contains(QString::fromUtf8(GetParam().message))) << c.error.toStdString();
    EXPECT_TRUE(c.error.contains(QStringLiteral("--help")));
}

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
                      RejectCase{"EmptyTrace", {"--trace="}, "--trace"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, NoArgumentsRunsWithTheDefaults) {
    const CommandLine c = parse({});
    EXPECT_EQ(c.outcome, CommandLine::Outcome::Run);
    EXPECT_EQ(c.options.board, BoardChoice::Auto);
    EXPECT_FALSE(c.options.switches.has_value());
    EXPECT_TRUE(c.options.traceFile.isEmpty());
    EXPECT_FALSE(c.options.scope);
    for (const QString& device : c.options.lptDevices) {
        EXPECT_TRUE(device.isEmpty());
    }
}

TEST(CommandLine, ValuesAreTakenAsGiven) {
    const CommandLine c = parse({"--board=virtual", "--switches", "10000011", "--lpt3",
                                 "/dev/parport1", "--trace=run.vcd"});
    ASSERT_EQ(c.outcome, CommandLine::Outcome::Run) << c.error.toStdString();
    EXPECT_EQ(c.options.board, BoardChoice::Virtual);
    ASSERT_TRUE(c.options.switches.has_value());
    // Switch 8 first: switches 8, 2 and 1 on.
    const std::array<bool, 8> expected{true, false, false, false, false, false, true, true};
    EXPECT_EQ(*c.options.switches, expected);
    EXPECT_EQ(c.options.lptDevices[2], "/dev/parport1");
    EXPECT_TRUE(c.options.lptDevices[0].isEmpty());
    EXPECT_EQ(c.options.traceFile, "run.vcd");
    EXPECT_EQ(parse({"--board=hardware"}).options.board, BoardChoice::Hardware);
    EXPECT_FALSE(c.options.scope);
    EXPECT_TRUE(parse({"--board=hardware", "--scope"}).options.scope);
    EXPECT_EQ(parse({"--scope=yes"}).outcome, CommandLine::Outcome::Exit); // takes no value
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
    const CommandLine help = parse({"--help"});
    EXPECT_EQ(help.outcome, CommandLine::Outcome::Exit);
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--board", "--lpt1", "--switches", "--trace", "--version"}) {
        EXPECT_TRUE(help.output.contains(QString::fromLatin1(option))) << option;
    }
    const CommandLine version = parse({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.output.startsWith(QStringLiteral("ploketa ")));
}

} // namespace
