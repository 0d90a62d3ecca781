// The built program's trace on a stream the shell handed it (/dev/stdout,
// /dev/stderr, /dev/fd/N, or another name of the same file): written through
// the shell's descriptor, after what the file held where the shell appends,
// in whole lines between the program's other output, never emptied.
#include "support/raw_program.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <termios.h>

using namespace ploketa::testing;

namespace {

constexpr const char* kPrecious = "PRECIOUS 1\nPRECIOUS 2\n";
constexpr int kBoundMillis = 30'000;

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Everything `fd` gives until its writers have all gone (or the bound).
std::string readToEnd(int fd) {
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kBoundMillis) <= 0) {
            break;
        }
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break; // end of the pipe; EIO on a pty's master once the child has gone
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// Where the trace and the program's other output go.
enum class Stream {
    Truncated, // > log
    Appended,  // >> log
    Pipe,      // | reader
    Terminal,  // a pty
};

struct HandedCase {
    const char* name;
    Stream stream;
    int fd;            // the descriptor the stream is on in the program: 1, 2 or 3
    std::string trace; // --trace= (%s: the log file's path)
};

class StreamsFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    // Runs `read` on the virtual board with its streams as given; status.
    int run(const std::vector<std::string>& extra, const std::map<int, int>& fds) {
        std::vector<std::string> argv{PLOKETA_BINARY, "read", "--no-panel", "--board=virtual",
                                      "--switches=10000001"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        RawProgram program;
        EXPECT_TRUE(program.start(
            argv, {{"QT_QPA_PLATFORM", "offscreen"}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
            fds));
        EXPECT_TRUE(program.wait(kBoundMillis)) << "still running";
        EXPECT_TRUE(program.exited()) << "died of signal " << program.termSignal();
        return program.exitCode();
    }
};

class HandedStreams : public StreamsFixture, public ::testing::WithParamInterface<HandedCase> {};

// The trace's lines without their times: what the run did, in order.
std::vector<std::string> accesses(const std::string& text) {
    static const std::regex line(R"(\d+ ([WR] 0x[0-9A-F]{3} 0x[0-9A-F]{2}))");
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line)) {
            found.push_back(m[1]);
        }
    }
    return found;
}

TEST_P(HandedStreams, TakeTheTraceThroughTheShellsDescriptorInWholeLines) {
    const HandedCase& c = GetParam();
    if (rlimit files{}; c.fd >= 1024 && ::getrlimit(RLIMIT_NOFILE, &files) == 0 &&
                        files.rlim_cur <= static_cast<rlim_t>(c.fd)) {
        // A shell hands such a number over only under a raised limit.
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, static_cast<rlim_t>(c.fd) + 1);
        if (files.rlim_cur <= static_cast<rlim_t>(c.fd) ||
            ::setrlimit(RLIMIT_NOFILE, &files) != 0) {
            GTEST_SKIP() << "descriptor " << c.fd << " is above this process's limit";
        }
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null, 0);
    const std::string errors = path("stderr");
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);

    // What the same run writes to a file of its own.
    const std::string reference = path("reference.txt");
    ASSERT_EQ(run({"--trace=" + reference}, {{0, null}, {1, null}, {2, err}}), 0)
        << readFile(errors);
    const std::vector<std::string> expected = accesses(readFile(reference));
    ASSERT_GT(expected.size(), 20u);

    const std::string log = path("log");
    writeFile(log, kPrecious);
    std::string trace = c.trace;
    if (const std::size_t at = trace.find("%s"); at != std::string::npos) {
        trace.replace(at, 2, log);
    }
    int stream = -1; // the program's end
    int reader = -1; // the test's end of a pipe or pty
    switch (c.stream) {
    case Stream::Truncated:
        stream = ::open(log.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        break;
    case Stream::Appended:
        stream = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        break;
    case Stream::Pipe: {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        reader = ends[0];
        stream = ends[1];
        break;
    }
    case Stream::Terminal: {
        int slave = -1;
        ASSERT_EQ(::openpty(&reader, &slave, nullptr, nullptr, nullptr), 0);
        ::fcntl(reader, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        stream = slave;
        break;
    }
    }
    ASSERT_GE(stream, 0);
    std::map<int, int> fds{{0, null}, {1, null}, {2, err}};
    fds[c.fd] = stream;
    RawProgram program;
    std::vector<std::string> argv{PLOKETA_BINARY,        "read",
                                  "--no-panel",          "--board=virtual",
                                  "--switches=10000001", "--trace=" + trace};
    ASSERT_TRUE(program.start(
        argv, {{"QT_QPA_PLATFORM", "offscreen"}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}, fds));
    ::close(stream);
    std::string got;
    if (reader >= 0) {
        got = readToEnd(reader);
        ::close(reader);
    }
    ASSERT_TRUE(program.wait(kBoundMillis)) << "still running";
    ::close(null);
    ::close(err);
    EXPECT_TRUE(program.exited()) << "died of signal " << program.termSignal();
    EXPECT_EQ(program.exitCode(), 0) << readFile(errors);

    if (reader < 0) {
        got = readFile(log);
    } else {
        EXPECT_EQ(readFile(log), kPrecious); // the name was not opened on its own
    }
    if (c.stream == Stream::Terminal) {
        // The terminal ends its lines with \r\n.
        got = std::regex_replace(got, std::regex("\r\n"), "\n");
    }
    if (c.stream == Stream::Appended) {
        ASSERT_EQ(got.substr(0, std::strlen(kPrecious)), kPrecious) << got;
        got.erase(0, std::strlen(kPrecious));
    }
    // Every line whole: a trace record, or on standard output the reading.
    const std::regex traceLine(R"(\d+ [WR] 0x[0-9A-F]{3} 0x[0-9A-F]{2})");
    int readings = 0;
    std::istringstream lines(got);
    for (std::string l; std::getline(lines, l);) {
        if (c.fd == 1 && l == "10000001") {
            ++readings;
        } else {
            EXPECT_TRUE(std::regex_match(l, traceLine)) << "a line broken or foreign: " << l;
        }
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n');
    EXPECT_EQ(readings, c.fd == 1 ? 1 : 0) << got;
    EXPECT_EQ(accesses(got), expected) << got;
    if (c.fd == 2) {
        EXPECT_EQ(readFile(errors), "") << "standard error was the log";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shell, HandedStreams,
    ::testing::Values(HandedCase{"StdoutTruncated", Stream::Truncated, 1, "/dev/stdout"},
                      HandedCase{"StdoutAppended", Stream::Appended, 1, "/dev/stdout"},
                      HandedCase{"StdoutPipe", Stream::Pipe, 1, "/dev/stdout"},
                      HandedCase{"StdoutTerminal", Stream::Terminal, 1, "/dev/stdout"},
                      HandedCase{"FdOneAppended", Stream::Appended, 1, "/dev/fd/1"},
                      HandedCase{"SameFileAppended", Stream::Appended, 1, "%s"},
                      HandedCase{"SameFileTruncated", Stream::Truncated, 1, "%s"},
                      HandedCase{"StderrAppended", Stream::Appended, 2, "/dev/stderr"},
                      HandedCase{"StderrTruncated", Stream::Truncated, 2, "/dev/stderr"},
                      HandedCase{"StderrPipe", Stream::Pipe, 2, "/dev/stderr"},
                      HandedCase{"FdThreeAppended", Stream::Appended, 3, "/dev/fd/3"},
                      HandedCase{"FdThreeTerminal", Stream::Terminal, 3, "/dev/fd/3"},
                      // Above the descriptors noted one by one at start.
                      HandedCase{"FdAboveAThousandAppended", Stream::Appended, 1500,
                                 "/dev/fd/1500"}),
    [](const auto& info) { return std::string(info.param.name); });

// A descriptor that is not there to write to is refused before the run, in
// one line, with the usage status; nothing is written anywhere.
struct RefusedCase {
    const char* name;
    std::string trace;
    int closedFd;
    std::string message;
};

class RefusedHandedStreams : public StreamsFixture,
                             public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedHandedStreams, SayWhichStreamIsMissing) {
    const RefusedCase& c = GetParam();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const std::string errors = path("stderr");
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(null, 0);
    ASSERT_GE(err, 0);
    std::map<int, int> fds{{0, null}, {1, null}, {2, err}};
    fds[c.closedFd] = -1;
    EXPECT_EQ(run({"--trace=" + c.trace}, fds), 2);
    ::close(null);
    ::close(err);
    EXPECT_EQ(readFile(errors), c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Shell, RefusedHandedStreams,
    ::testing::Values(
        RefusedCase{"ClosedStdout", "/dev/stdout", 1,
                    "ploketa: cannot write trace file '/dev/stdout': standard output is closed"},
        RefusedCase{"ClosedFdOne", "/dev/fd/1", 1,
                    "ploketa: cannot write trace file '/dev/fd/1': standard output is closed"},
        RefusedCase{"NoFdSeven", "/dev/fd/7", 7,
                    "ploketa: cannot write trace file '/dev/fd/7': descriptor 7 is closed"},
        RefusedCase{"ReadOnlyStdin", "/dev/fd/0", 0,
                    "ploketa: cannot write trace file '/dev/fd/0': standard input is closed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Which descriptors the program was handed is noted at start, in one go
// where the limit on open files allows asking about all it notes, and one
// by one where it is lower (started through prlimit): either way /dev/fd/3
// is the shell's when handed, and refused when it was not (the program's own
// files take that number later).
struct NotedCase {
    const char* name;
    const char* openFiles; // the soft limit, or nullptr: as the test runs
    bool handed;
};

class NotedDescriptors : public StreamsFixture, public ::testing::WithParamInterface<NotedCase> {};

TEST_P(NotedDescriptors, TellTheShellsFromTheProgramsOwn) {
    const NotedCase& c = GetParam();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const std::string errors = path("stderr");
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string log = path("log");
    const int handed = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(null, 0);
    ASSERT_GE(err, 0);
    ASSERT_GE(handed, 0);
    const std::map<int, int> fds{{0, null}, {1, null}, {2, err}, {3, c.handed ? handed : -1}};
    std::vector<std::string> argv;
    if (c.openFiles != nullptr) {
        if (::access("/usr/bin/prlimit", X_OK) != 0) {
            GTEST_SKIP() << "prlimit is missing: install util-linux";
        }
        argv = {"/usr/bin/prlimit", std::string("--nofile=") + c.openFiles + ":"};
    }
    argv.insert(argv.end(),
                {PLOKETA_BINARY, "read", "--no-panel", "--board=virtual", "--trace=/dev/fd/3"});
    RawProgram program;
    ASSERT_TRUE(program.start(
        argv, {{"QT_QPA_PLATFORM", "offscreen"}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}, fds));
    ASSERT_TRUE(program.wait(kBoundMillis)) << "still running";
    ::close(null);
    ::close(err);
    ::close(handed);
    ASSERT_TRUE(program.exited()) << "died of signal " << program.termSignal();
    if (c.handed) {
        EXPECT_EQ(program.exitCode(), 0) << readFile(errors);
        EXPECT_GT(accesses(readFile(log)).size(), 20u) << readFile(log);
    } else {
        EXPECT_EQ(program.exitCode(), 2);
        EXPECT_EQ(readFile(errors),
                  "ploketa: cannot write trace file '/dev/fd/3': descriptor 3 is closed\n");
        EXPECT_EQ(readFile(log), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Start, NotedDescriptors,
                         ::testing::Values(NotedCase{"HandedAtOnce", nullptr, true},
                                           NotedCase{"NotHandedAtOnce", nullptr, false},
                                           NotedCase{"HandedOneByOne", "64", true},
                                           NotedCase{"NotHandedOneByOne", "64", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
