// The built program when what it writes cannot go anywhere: a reader of
// standard output or standard error that has gone, a reader that takes
// nothing while a quit signal comes, a trace file at the size limit. It never
// dies of the signal such a write raises, never waits past the quit signal,
// and ends with the documented status and one line where it can say one.
#include "support/raw_program.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

using namespace ploketa::testing;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Where a standard stream goes.
enum class Sink {
    File,            // a file the test reads afterwards (standard error), or /dev/null
    Gone,            // a pipe whose reader has closed its end
    Stalled,         // a pipe, full, whose reader takes nothing
    StalledTerminal, // a terminal, full, whose reader takes nothing
};

struct WriteCase {
    const char* name;
    std::vector<std::string> args; // %s: the test's scratch folder
    Sink out;
    Sink err;
    const char* fileSizeLimit; // for prlimit --fsize, or nullptr
    bool sigterm;              // sent once the program holds its quit signals
    int traceLines;            // and its trace (%s/run.txt) has as many lines
    int exitCode;
    std::string errors; // all of standard error where it goes to a file; %s as above
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

std::string withBase(std::string text, const std::string& base) {
    for (std::size_t at; (at = text.find("%s")) != std::string::npos;) {
        text.replace(at, 2, base);
    }
    return text;
}

// A terminal for the program, its output full (the reader's side, whose
// end is in `readEnd`, takes nothing). -1 on failure.
int terminalFor(int& readEnd) {
    readEnd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (readEnd < 0 || ::grantpt(readEnd) != 0 || ::unlockpt(readEnd) != 0) {
        return -1;
    }
    const int terminal = ::open(::ptsname(readEnd), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (terminal < 0) {
        return -1;
    }
    while (::write(terminal, "........", 8) == 8) {
    }
    ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) & ~O_NONBLOCK);
    return terminal;
}

// A pipe's write end for the program, its read end closed or left unread
// with the pipe full; -1 on failure.
int pipeFor(Sink sink, int& readEnd) {
    if (sink == Sink::StalledTerminal) {
        return terminalFor(readEnd);
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
    }
    if (sink == Sink::Gone) {
        ::close(ends[0]);
        readEnd = -1;
        return ends[1];
    }
    readEnd = ends[0];
    const int flags = ::fcntl(ends[1], F_GETFL);
    ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    while (::write(ends[1], "........", 8) == 8) {
    }
    ::fcntl(ends[1], F_SETFL, flags);
    return ends[1];
}

// Whether process `pid` blocks SIGTERM (the program has caught its quit
// signals).
bool blocksSigterm(pid_t pid) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask & (1ULL << (SIGTERM - 1))) != 0;
        }
    }
    return false;
}

class WriteFailures : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteFailures, NeitherKillNorHoldTheProgram) {
    const WriteCase& c = GetParam();
    if (c.fileSizeLimit != nullptr && ::access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "prlimit is missing: install util-linux";
    }
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string proc = base + "/proc"; // no ports listed, whatever the machine has
    ASSERT_EQ(::mkdir(proc.c_str(), 0700), 0);
    std::vector<std::string> argv;
    if (c.fileSizeLimit != nullptr) {
        argv = {"/usr/bin/prlimit", std::string("--fsize=") + c.fileSizeLimit};
    }
    argv.emplace_back(PLOKETA_BINARY);
    for (const std::string& a : c.args) {
        argv.push_back(withBase(a, base));
    }

    const std::string errors = base + "/stderr";
    int outReader = -1;
    int errReader = -1;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const int out = c.out == Sink::File ? ::dup(null) : pipeFor(c.out, outReader);
    const int err = c.err == Sink::File
                        ? ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                        : pipeFor(c.err, errReader);
    ASSERT_GE(null, 0);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    RawProgram program;
    ASSERT_TRUE(program.start(argv,
                              {{"QT_QPA_PLATFORM", "offscreen"},
                               {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                               {"PLOKETA_PROC_ROOT", proc},
                               {"ASAN_OPTIONS", "detect_leaks=0"}},
                              {{0, null}, {1, out}, {2, err}}));
    for (const int fd : {null, out, err}) {
        ::close(fd);
    }
    if (c.sigterm) {
        // Once caught, the signal waits for the program to take it: the
        // moment it comes at makes no difference.
        QDeadlineTimer deadline(60'000);
        const auto lines = [&] {
            const std::string text = readFile(base + "/run.txt");
            return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
        };
        while (program.wait(0) == false &&
               !(blocksSigterm(program.pid()) && lines() >= c.traceLines) &&
               !deadline.hasExpired()) {
            QThread::msleep(5);
        }
        program.signal(SIGTERM);
    }
    // Generous: these end at once, or within a transfer.
    const bool ended = program.wait(60'000);
    for (const int fd : {outReader, errReader}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ASSERT_TRUE(ended) << "still running:\n" << readFile(errors);
    EXPECT_TRUE(program.exited()) << "died of signal " << program.termSignal();
    EXPECT_EQ(program.exitCode(), c.exitCode) << readFile(errors);
    if (c.err == Sink::File) {
        EXPECT_EQ(readFile(errors), withBase(c.errors, base));
    }
    if (c.fileSizeLimit != nullptr) {
        // The trace holds whole records, and nothing of one cut short.
        const std::string text = readFile(base + "/run.txt");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << text;
        std::istringstream lines(text);
        const std::regex record(R"(\d+ [WR] 0x[0-9A-F]{3} 0x[0-9A-F]{2})");
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(std::regex_match(line, record)) << line;
        }
    }
}

const std::string kQuitWhileStalled = "a quit signal came while its reader took nothing\n";
const std::vector<std::string> kVirtualRead{"read", "--no-panel", "--board=virtual", "--quiet"};

INSTANTIATE_TEST_SUITE_P(
    Rows, WriteFailures,
    ::testing::Values(
        // A reader that has gone: a failed write, said where it can be.
        WriteCase{"HelpToAGoneReader",
                  {"--help"},
                  Sink::Gone,
                  Sink::File,
                  nullptr,
                  false,
                  0,
                  1,
                  "ploketa: cannot write the help to standard output: Broken pipe\n"},
        WriteCase{"ReadingToAGoneReader", kVirtualRead, Sink::Gone, Sink::File, nullptr, false, 0,
                  1, "ploketa: cannot write the reading to standard output: Broken pipe\n"},
        WriteCase{
            "UsageErrorToGoneErrors", {"bogus"}, Sink::File, Sink::Gone, nullptr, false, 0, 2, ""},
        WriteCase{"NoPortToGoneErrors",
                  {"write", "10000001", "--no-panel", "--board=hardware"},
                  Sink::File,
                  Sink::Gone,
                  nullptr,
                  false,
                  0,
                  3,
                  ""},
        WriteCase{"VirtualBoardToGoneErrors",
                  {"write", "10000001", "--no-panel", "--board=virtual"},
                  Sink::File,
                  Sink::Gone,
                  nullptr,
                  false,
                  0,
                  0,
                  ""},
        // A reader that takes nothing holds no one past a quit signal,
        // whether it comes while the program waits on the reader or during
        // the reading before (watch takes it then).
        WriteCase{"HelpToAStalledReader",
                  {"--help"},
                  Sink::Stalled,
                  Sink::File,
                  nullptr,
                  true,
                  0,
                  1,
                  "ploketa: cannot write the help to standard output: " + kQuitWhileStalled},
        WriteCase{"HelpToAStalledTerminal",
                  {"--help"},
                  Sink::StalledTerminal,
                  Sink::File,
                  nullptr,
                  true,
                  0,
                  1,
                  "ploketa: cannot write the help to standard output: " + kQuitWhileStalled},
        WriteCase{"ReadingToAStalledReader", kVirtualRead, Sink::Stalled, Sink::File, nullptr, true,
                  0, 1,
                  "ploketa: cannot write the reading to standard output: " + kQuitWhileStalled},
        WriteCase{"WatchToAStalledReader",
                  {"watch", "--no-panel", "--board=virtual", "--quiet", "--trace=%s/run.txt"},
                  Sink::Stalled,
                  Sink::File,
                  nullptr,
                  true,
                  10, // within the first reading
                  0,
                  ""},
        // A trace at the size limit: said, and whole records kept.
        WriteCase{
            "TraceAtTheFileSizeLimit",
            {"write", "10000001", "--no-panel", "--board=virtual", "--quiet", "--trace=%s/run.txt"},
            Sink::File,
            Sink::File,
            "100:",
            false,
            0,
            4,
            "ploketa: trace file '%s/run.txt' is incomplete: File too large\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
