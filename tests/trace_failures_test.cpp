// The recorder of port accesses where its file fails it: a path it cannot
// write, a file it must not touch before the run begins, a reader that falls
// behind, a full disk.
#include "link/port_io.h"
#include "support/trace_fixture.h"
#include "support/vcd_reader.h"
#include "trace/trace_recorder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace ploketa;
using namespace ploketa::testing;
using trace::TraceFormat;
using trace::TraceRecorder;

namespace {

// --- Failures ------------------------------------------------------------

struct UnwritableCase {
    const char* name;
    const char* relativePath; // inside a fresh directory
    const char* cause;
};

class UnwritableTrace : public TraceTest, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableTrace, IsRefusedWithTheReasonAndLeftAsItWas) {
    ASSERT_EQ(::mkdir(path("dir.vcd").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(path("pipe.vcd").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(path("pipe.txt").c_str(), 0600), 0);
    PortSpace space;
    const std::string file = path(GetParam().relativePath);
    struct stat before {};
    const bool existed = ::stat(file.c_str(), &before) == 0;
    const auto opened = TraceRecorder::open(space, file);
    EXPECT_FALSE(opened.recorder);
    EXPECT_EQ(opened.error, "cannot write trace file '" + file + "': " + GetParam().cause);
    struct stat after {};
    EXPECT_EQ(::stat(file.c_str(), &after) == 0, existed);
    if (existed) {
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    space.out(0x378, 0x00); // nobody left observing
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnwritableTrace,
    ::testing::Values(UnwritableCase{"MissingDirectoryText", "no/such/dir/trace.txt",
                                     "No such file or directory"},
                      UnwritableCase{"MissingDirectoryVcd", "no/such/dir/trace.vcd",
                                     "No such file or directory"},
                      UnwritableCase{"Directory", "dir.vcd", "Is a directory"},
                      // Refused at once rather than waited on: the open would block until
                      // a reader came, beyond the reach of any signal but SIGKILL.
                      UnwritableCase{"DumpIntoAPipeNobodyReads", "pipe.vcd",
                                     "no program reads the pipe (start its reader first)"},
                      UnwritableCase{"TextIntoAPipeNobodyReads", "pipe.txt",
                                     "no program reads the pipe (start its reader first)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing reaches the file before begin(): a run that ends before it leaves
// an existing file as it was, and removes a file it created.
TEST_F(TraceTest, FileIsLeftAsItWasUntilTheRunBegins) {
    for (const char* name : {"kept.txt", "kept.vcd"}) {
        const std::string file = path(name);
        {
            std::FILE* f = std::fopen(file.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs("an earlier run's trace\n", f);
            std::fclose(f);
        }
        PortSpace space;
        auto opened = TraceRecorder::open(space, file);
        ASSERT_TRUE(opened.recorder) << opened.error;
        space.out(0x378, 0x01);
        QThread::msleep(250); // the writer thread comes round twice meanwhile
        EXPECT_EQ(readFile(file), "an earlier run's trace\n") << name;
        EXPECT_TRUE(opened.recorder->close());
        EXPECT_EQ(readFile(file), "an earlier run's trace\n") << name;
    }
    const std::string created = path("created.vcd");
    PortSpace space;
    auto opened = TraceRecorder::open(space, created);
    ASSERT_TRUE(opened.recorder) << opened.error;
    struct stat st {};
    EXPECT_EQ(::stat(created.c_str(), &st), 0); // there, so that it is sure to be writable
    EXPECT_TRUE(opened.recorder->close());
    EXPECT_NE(::stat(created.c_str(), &st), 0);
    EXPECT_EQ(errno, ENOENT);
}

// A reader that takes nothing for long: the accesses queue up to a bound,
// then recording stops rather than fill memory; once the reader takes again,
// it gets whole records, and the trace says why it stops there.
TEST_F(TraceTest, AReaderFallingTooFarBehindStopsTheTraceAtABound) {
    const std::string fifo = path("slow.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_GE(::fcntl(writer, F_SETPIPE_SZ, 4096), 0);
        while (::write(writer, "........", 8) == 8) {
        }
        ::close(writer);
    }
    PortSpace space;
    TraceRecorder::Settings settings;
    settings.clock = [this] {
        return micros;
    };
    settings.diagnostics = diagnostics.file;
    settings.ringSize = 16;
    settings.backlogLimit = 100;
    auto opened = TraceRecorder::open(space, fifo, settings);
    ASSERT_TRUE(opened.recorder) << opened.error;
    opened.recorder->begin();
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        micros = static_cast<std::uint64_t>(i);
        space.out(0x378, static_cast<std::uint8_t>(i));
        trace::appendTextLine({micros, 0x378, static_cast<std::uint8_t>(i), PortDirection::Write},
                              expected);
    }
    // The reader takes again.
    std::string got;
    const std::string failure =
        "trace file '" + fifo + "' is incomplete: its reader fell more than 100 accesses behind";
    // What the reader took, a little at a time, while the trace still ran;
    // how much that is depends on how busy the machine is.
    std::size_t takenWhileRunning = 0;
    ASSERT_TRUE(eventually([&] {
        got += readAvailable(reader, 10);
        takenWhileRunning = static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n'));
        return !diagnostics.text().empty();
    }));
    EXPECT_EQ(diagnostics.text(), "ploketa: " + failure + "\n");
    EXPECT_FALSE(opened.recorder->close());
    EXPECT_EQ(opened.recorder->failure(), failure);
    got += readAvailable(reader, 1000);
    ::close(reader);

    const std::string traced = got.substr(got.find_first_not_of('.'));
    EXPECT_TRUE(expected.compare(0, traced.size(), traced) == 0) << traced;
    const auto lines = static_cast<std::size_t>(std::count(traced.begin(), traced.end(), '\n'));
    EXPECT_GE(lines, 100u);
    // After the failure: what the writer held, the ring and the backlog, and
    // what the pipe held then (4096 bytes, lines of at least 15).
    EXPECT_LE(lines - takenWhileRunning, 16u + 16u + 100u + 4096u / 15u);
    EXPECT_LT(lines, 5000u);
    EXPECT_EQ(diagnostics.text(), "ploketa: " + failure + "\n");
}

// The disk filling up in the middle of a run: the trace says so once, when
// it happens; the program goes on; the file keeps the records written whole.
struct FullDiskCase {
    const char* name;
    const char* file;   // in a fresh directory
    const char* device; // what `file` links to, or nullptr
    bool limitFileSize;
    int error;
};

class FullDisk : public TraceTest, public ::testing::WithParamInterface<FullDiskCase> {
protected:
    void TearDown() override {
        if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &saved_);
            std::signal(SIGXFSZ, SIG_DFL);
        }
    }
    void limitFileSize(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        limited_ = true;
    }

private:
    rlimit saved_{};
    bool limited_ = false;
};

TEST_P(FullDisk, IsReportedOnceWhenItHappensAndCutBackToWholeRecords) {
    const FullDiskCase& c = GetParam();
    const std::string file = path(c.file);
    if (c.device != nullptr) {
        ASSERT_EQ(::symlink(c.device, file.c_str()), 0);
    }
    constexpr rlim_t kLimit = 16'385; // inside a record of either format
    PortSpace space;
    auto recorder = open(space, file);
    ASSERT_TRUE(recorder);
    if (c.limitFileSize) {
        limitFileSize(kLimit);
    }
    std::string expectedText;
    for (int i = 0; i < 20'000; ++i) {
        micros = static_cast<std::uint64_t>(i);
        space.out(0x378, static_cast<std::uint8_t>(i));
        trace::appendTextLine({micros, 0x378, static_cast<std::uint8_t>(i), PortDirection::Write},
                              expectedText);
    }
    const std::string failure =
        "trace file '" + file + "' is incomplete: " + std::strerror(c.error);
    // Said while the recorder is still open, not only at its close.
    ASSERT_TRUE(eventually([&] { return !diagnostics.text().empty(); }));
    EXPECT_EQ(diagnostics.text(), "ploketa: " + failure + "\n");
    space.out(0x378, 0x01); // the panel goes on
    EXPECT_FALSE(recorder->close());
    EXPECT_EQ(recorder->failure(), failure);
    EXPECT_FALSE(recorder->close());
    EXPECT_EQ(diagnostics.text(), "ploketa: " + failure + "\n");
    if (!c.limitFileSize) {
        return;
    }
    const std::string text = readFile(file);
    EXPECT_LE(text.size(), kLimit);
    EXPECT_GT(text.size(), kLimit - 200);
    EXPECT_EQ(text.back(), '\n');
    if (recorder->format() == TraceFormat::Text) {
        EXPECT_TRUE(expectedText.compare(0, text.size(), text) == 0);
        return;
    }
    const VcdFile vcd = parseVcd(text);
    // The first write at #0, each later one a change at its time.
    const auto bytes = vcd.states("port_378", kLines);
    ASSERT_GT(bytes.size(), 100u);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        EXPECT_EQ(bytes[k],
                  (std::pair<std::uint64_t, std::string>{k, bits(static_cast<std::uint8_t>(k))}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, FullDisk,
    ::testing::Values(FullDiskCase{"Text", "trace.txt", nullptr, true, EFBIG},
                      FullDiskCase{"Vcd", "trace.vcd", nullptr, true, EFBIG},
                      FullDiskCase{"DevFullText", "full.txt", "/dev/full", false, ENOSPC},
                      FullDiskCase{"DevFullVcd", "full.vcd", "/dev/full", false, ENOSPC}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
