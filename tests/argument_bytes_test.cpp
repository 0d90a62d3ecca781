// File names on the command line are bytes: they come through the parsing of
// the command line exactly as given, also where they are not UTF-8.
#include "app/argument_bytes.h"
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ploketa;

namespace {

// A file name as raw bytes, and whether its argument must equal Qt's own decoding of it.
struct BytesCase {
    const char* name;
    std::string bytes;
    bool utf8; // valid UTF-8: the same string as QString::fromUtf8()
};

class ArgumentBytes : public ::testing::TestWithParam<BytesCase> {};

// Takes the bytes to a QString and back, then checks that ordinary UTF-8 names get the string Qt
// would give them and that the others do not.
TEST_P(ArgumentBytes, ComeBackExactly) {
    const BytesCase& c = GetParam();
    const QString argument = argumentFromBytes(c.bytes);
    EXPECT_EQ(bytesFromArgument(argument), c.bytes);
    // fromUtf8() puts replacement characters where bytes are invalid and so loses them; an
    // argument that keeps such bytes has to differ from its result.
    const QString utf8 = QString::fromUtf8(c.bytes.data(), static_cast<qsizetype>(c.bytes.size()));
    EXPECT_EQ(argument == utf8, c.utf8) << argument.toStdString();
    // Two different names never become the same argument.
    std::string other = c.bytes;
    // 0xff occurs nowhere in valid UTF-8, so the longer name is never valid, even when the case's
    // own name is.
    other.push_back('\xff');
    EXPECT_NE(argumentFromBytes(other), argument);
}

// The invalid names break different rules: C5 lacks its second byte, C0 AF spells a slash in two
// bytes, ED A0 80 is the surrogate U+D800, and F4 90 80 80 is one past U+10FFFF. A hex escape
// swallows any hex digits after it, so the letter following one must not be a to f.
INSTANTIATE_TEST_SUITE_P(
    Names, ArgumentBytes,
    ::testing::Values(BytesCase{"Ascii", "/tmp/run.vcd", true}, BytesCase{"Empty", "", true},
                      BytesCase{"Latin2InUtf8", "o\xc5\xa1tar.txt", true}, // oštar
                      BytesCase{"Astral", "\xf0\x9f\x94\x8c.txt", true},   // U+1F50C
                      BytesCase{"Latin1Bytes", "\xff\xfe.txt", false},
                      BytesCase{"Latin2Bytes", "o\xb9tar.txt", false}, // ISO 8859-2
                      BytesCase{"TruncatedSequence", "a\xc5", false},
                      BytesCase{"Overlong", "\xc0\xaf", false},
                      BytesCase{"EncodedSurrogate", "\xed\xa0\x80", false},
                      BytesCase{"BeyondUnicode", "\xf4\x90\x80\x80", false},
                      BytesCase{"LoneContinuation", "x\x80y", false},
                      BytesCase{"MixedValidAndNot", "\xc5\xa1\xff\xc5\xa1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Through the command line's parser, as main() hands it the arguments.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    // The bytes expected back for each option; empty where the option is not given.
    std::string trace;
    std::string lpt1;
};

class FileNameOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(FileNameOptions, KeepTheirBytes) {
    std::vector<const char*> argv{"ploketa"};
    // By reference, because the pointers stored in argv must lead to the case's own strings, which
    // live through the test.
    for (const std::string& a : GetParam().args) {
        argv.push_back(a.c_str());
    }
    const CommandLine c =
        parseCommandLine(argumentsFromBytes(static_cast<int>(argv.size()), argv.data()));
    ASSERT_EQ(c.outcome, CommandLine::Outcome::Run) << c.error.toStdString();
    EXPECT_EQ(bytesFromArgument(c.options.traceFile), GetParam().trace);
    EXPECT_EQ(bytesFromArgument(c.options.lptDevices[0]), GetParam().lpt1);
}

// A value may be joined by an equals sign or follow as the next argument. Of two --trace options
// the later wins, so b\xfe replaces a\xff.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, FileNameOptions,
    ::testing::Values(OptionCase{"Joined",
                                 {"--trace=\xff\xfe.txt", "--lpt1=/dev/\xe9"},
                                 "\xff\xfe.txt",
                                 "/dev/\xe9"},
                      OptionCase{"Separate",
                                 {"--trace", "r\xfcn.vcd", "--lpt1", "/dev/p\xf6rt"},
                                 "r\xfcn.vcd",
                                 "/dev/p\xf6rt"},
                      OptionCase{"LastOneCounts", {"--trace=a\xff", "--trace=b\xfe"}, "b\xfe", ""},
                      OptionCase{"Utf8", {"--trace=o\xc5\xa1tar.txt"}, "o\xc5\xa1tar.txt", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
