// A recorded trace in the logic view (ploketa view): the view of a trace,
// saved as a picture, is the live view's picture of the same transfers;
// memory stays bounded on a trace of millions of accesses; the port shown
// is the first with traffic; and the built program says in one line what
// keeps a file from being shown, with the documented status.
#include "board/virtual_board.h"
#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/transfers.h"
#include "scope/recorded_trace.h"
#include "scope/samples.h"
#include "scope/ui/tlogic_view.h"
#include "support/fake_ticks.h"
#include "support/raw_program.h"
#include "trace/trace_recorder.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace ploketa;
using namespace ploketa::testing;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// The program's own lines, without what Qt's offscreen platform says.
std::string ownLines(const std::string& text) {
    std::string own;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ploketa: ", 0) == 0) {
            own += line + "\n";
        }
    }
    return own;
}

// Waits, with a bound, for the program to have loaded Qt's offscreen
// platform: its application object is being made.
bool loadedPlatform(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string binary = std::filesystem::canonical(PLOKETA_BINARY).string();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // Past the exec: until then the child's memory is a copy of the test's.
        std::error_code error;
        const bool program = std::filesystem::read_symlink(proc + "/exe", error) == binary;
        if (program && readFile(proc + "/maps").find("qoffscreen") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct ReadingResult : SwitchIndicators {
    void setSwitchIndicator(int, bool) override {}
};

// The panel's transfers on a virtual board on LPT1, watched live by the
// logic view's recorder and recorded to a text trace and a dump at once, on
// one fake clock.
class TraceViewTest : public ::testing::Test {
protected:
    static constexpr std::uint16_t kBase = 0x378;
    FakeTicks ticks{5000};
    QTemporaryDir dir;
    std::unique_ptr<scope::SampleRecorder> live;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto board = std::make_shared<board::VirtualBoard>(
            [this] { return std::int64_t{ticks.now()} * 1000; });
        board->setSwitches(Pattern::fromText("10100101").value());
        ioSpace().attach(kBase, kLptSpan, board);
        selectPort(kBase);
        live = std::make_unique<scope::SampleRecorder>(
            ioSpace(), [this] { return std::int64_t{ticks.now()} * 1000; });
        live->setBase(kBase);
    }
    void TearDown() override {
        live.reset();
        ioSpace().detachAll();
    }

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    void output(const std::string& d8First) {
        for (int n = 1; n <= 8; ++n) {
            Stanje_dioda[n] = d8First.at(static_cast<std::size_t>(8 - n)) == '1' ? 1 : 0;
        }
        Posalji_na_diode();
    }

    void recordTransfers() {
        std::vector<std::unique_ptr<trace::TraceRecorder>> recorders;
        for (const char* name : {"run.txt", "run.vcd"}) {
            trace::TraceRecorder::Settings settings;
            settings.clock = [this] {
                return std::uint64_t{ticks.now()} * 1000;
            };
            auto opened = trace::TraceRecorder::open(ioSpace(), path(name), settings);
            ASSERT_TRUE(opened.recorder) << opened.error;
            opened.recorder->begin();
            recorders.push_back(std::move(opened.recorder));
        }
        output("10000001");
        ReadingResult result;
        Ocitaj_prekidace(result);
        output("01100110");
        for (auto& recorder : recorders) {
            ASSERT_TRUE(recorder->close());
        }
    }
};

// Both views paused on the same window, at the same size.
void frame(TLogicView& view, std::int64_t firstUs, std::int64_t lastUs) {
    view.resize(700, 320);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setPaused(true);
    view.setSpanUs(lastUs - firstUs + 20'000);
    view.scrollTo(lastUs);
    view.placeCursor(1, firstUs + 30'000);
    view.placeCursor(2, lastUs - 50'000);
}

TEST_F(TraceViewTest, ATracesViewIsTheLiveViewsPictureOfTheSameTransfers) {
    recordTransfers();
    TLogicView liveView(*live);
    const std::int64_t first = live->at(live->first()).timeUs;
    const std::int64_t last = live->last().timeUs;
    frame(liveView, first, last);
    const std::string livePicture = path("live.png");
    QString error;
    ASSERT_TRUE(liveView.saveAs(QString::fromStdString(livePicture), &error))
        << error.toStdString();
    // Both outputs and the reading are in the window, decoded.
    ASSERT_GE(liveView.visibleLabels().size(), 2 * 9 + 10);
    const QImage expected(QString::fromStdString(livePicture));
    ASSERT_FALSE(expected.isNull());

    // The samples the live view saves as a dump open the same way; their
    // times count from the first sample.
    ASSERT_TRUE(liveView.saveAs(QString::fromStdString(path("saved.vcd")), &error))
        << error.toStdString();

    for (const char* name : {"run.txt", "run.vcd", "saved.vcd"}) {
        scope::RecordedTrace recorded(path(name));
        ASSERT_EQ(recorded.reading().status, trace::TraceReading::Status::Whole)
            << recorded.reading().problem;
        ASSERT_EQ(recorded.firstPortWithTraffic(), std::optional<std::size_t>(0));
        TLogicView view(recorded.recorder(0));
        const std::int64_t origin = recorded.recorder(0).originUs();
        frame(view, origin, origin + last - first);
        EXPECT_EQ(view.visibleLabels(), liveView.visibleLabels()) << name;
        EXPECT_EQ(view.cursorReadout(), liveView.cursorReadout()) << name;
        // No more samples come: the view sleeps.
        EXPECT_FALSE(view.awake()) << name;
        const std::string picture = path("recorded.png");
        ASSERT_TRUE(view.saveAs(QString::fromStdString(picture), &error)) << error.toStdString();
        const QImage got(QString::fromStdString(picture));
        ASSERT_EQ(got.size(), expected.size()) << name;
        EXPECT_TRUE(got == expected) << name << ": the pictures differ";
    }
}

TEST(TraceView, AHugeTraceShowsItsLastPartInBoundedMemory) {
    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("huge.txt")).toStdString();
    constexpr std::uint64_t kAccesses = 2'000'000;
    {
        std::FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        for (std::uint64_t n = 0; n < kAccesses; ++n) {
            std::fprintf(out, "%llu W 0x378 0x%02X\n", static_cast<unsigned long long>(n * 10),
                         static_cast<unsigned>(n % 2 == 0 ? 0x04 : 0x00));
        }
        ASSERT_EQ(std::fclose(out), 0);
    }
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    scope::RecordedTrace recorded(file);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_EQ(recorded.reading().status, trace::TraceReading::Status::Whole);
    EXPECT_EQ(recorded.accesses(0), kAccesses);
    const scope::SampleRecorder& samples = recorded.recorder(0);
    EXPECT_EQ(samples.held(), scope::SampleRecorder::kCapacity);
    EXPECT_EQ(samples.last().timeUs, static_cast<std::int64_t>((kAccesses - 1) * 10));
    EXPECT_EQ(samples.at(samples.first()).timeUs,
              static_cast<std::int64_t>((kAccesses - scope::SampleRecorder::kCapacity) * 10));
    // The file is 34 MB; its accesses held whole would take 32 MB more.
    const long grownKb = after.ru_maxrss - before.ru_maxrss;
    std::printf("reading %llu accesses (%lld bytes) grew the peak RSS by %ld kB\n",
                static_cast<unsigned long long>(kAccesses),
                static_cast<long long>(readFile(file).size()), grownKb);
    EXPECT_LT(grownKb, 16 * 1024);
}

TEST(TraceView, TheFirstPortWithTrafficIsShown) {
    QTemporaryDir dir;
    struct Case {
        const char* trace;
        std::optional<std::size_t> first;
        PerLpt<std::uint64_t> accesses; // none where the trace has none
    };
    for (const Case& c : {
             Case{"5 W 0x3BC 0x04\n6 W 0x378 0x00\n7 R 0x379 0x7F\n", 2, {2, 0, 1}},
             Case{"5 R 0x279 0x7F\n6 W 0x378 0x00\n", 1, {1, 1, 0}},
             Case{"5 W 0x1278 0x04\n6 W 0x278 0x00\n", 1, {0, 1, 0}},
             Case{"5 W 0x1278 0x04\n", std::nullopt, {0, 0, 0}},
         }) {
        const std::string file = dir.filePath(QStringLiteral("t.txt")).toStdString();
        writeFile(file, c.trace);
        scope::RecordedTrace recorded(file);
        EXPECT_EQ(recorded.firstPortWithTraffic(), c.first) << c.trace;
        for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
            EXPECT_EQ(recorded.accesses(lpt), c.accesses.at(lpt)) << c.trace << lpt;
            EXPECT_EQ(recorded.recorder(lpt).held(), c.accesses.at(lpt)) << c.trace << lpt;
        }
    }
}

// How `view` ends: where it `shows` a window, closed by SIGTERM in order
// once the window system is there (the trace has been read before it); with
// `status` and the lines `said` on standard error (written to `errors`).
void expectEnd(RawProgram& program, bool shows, int status, const std::string& said,
               const std::string& errors, const char* what) {
    if (shows) {
        ASSERT_TRUE(loadedPlatform(program.pid())) << what << ": " << readFile(errors);
        program.signal(SIGTERM);
    }
    ASSERT_TRUE(program.wait(60'000)) << what << ": still running";
    EXPECT_TRUE(program.exited()) << what << ": died of signal " << program.termSignal();
    EXPECT_EQ(program.exitCode(), status) << what << ": " << readFile(errors);
    EXPECT_EQ(ownLines(readFile(errors)), said) << what;
}

// A run of `view` with a window off screen, and no session bus.
RawProgram::Environment offscreenView() {
    return {{"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"ASAN_OPTIONS", "detect_leaks=0"},
            {"QT_QPA_PLATFORM", "offscreen"}};
}

// The built program on files it can show in part, or not at all, and
// without a display.
TEST(TraceViewProgram, StatusesAndOneLineEach) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string good = base + "/good.txt";
    writeFile(good, "5 W 0x378 0x04\n9 W 0x378 0x00\n");
    // Longer than the view holds: its last part is shown, and said.
    const std::string longer = base + "/long.txt";
    {
        std::string lines;
        for (int n = 0; n < 70'000; ++n) {
            lines += std::to_string(n) + (n % 2 == 0 ? " W 0x378 0x04\n" : " W 0x378 0x00\n");
        }
        writeFile(longer, lines);
    }
    // A name that is not UTF-8 is taken as the bytes it is.
    const std::string latin1 = base + "/trace-\xE9\xFF.txt";
    writeFile(latin1, "5 W 0x378 0x04\n");
    const std::string cut = base + "/cut.txt";
    writeFile(cut, "5 W 0x378 0x04\n9 W 0x378 0x00\n12 W 0x3");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool display;
        int status;
        std::string errors;
    };
    const std::string noDisplay =
        "ploketa: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
        "set)\n";
    const std::vector<Case> cases{
        {"a good trace", {"view", good}, true, 0, ""},
        {"a good trace, no display", {"view", good}, false, 1, noDisplay},
        {"a cut trace",
         {"view", cut},
         true,
         4,
         "ploketa: trace file '" + cut +
             "' is cut short: its line 3 ends without an end of line; showing the 2 accesses "
             "before\n"},
        {"a port without traffic",
         {"view", good, "--port=LPT3"},
         true,
         5,
         "ploketa: trace file '" + good +
             "' holds no access to LPT3 (0x3BC); it has traffic on LPT1 (--port=LPT1)\n"},
        {"a name that is not UTF-8", {"view", latin1}, true, 0, ""},
        {"a trace longer than the view holds",
         {"view", longer},
         true,
         0,
         "ploketa: trace file '" + longer +
             "' holds 70000 accesses to LPT1; the view holds the last 65536, from 0.004464 s "
             "on\n"},
        {"a missing name that is not UTF-8",
         {"view", base + "/n\xE9"
                         "ant.vcd"},
         false,
         5,
         "ploketa: trace file '" + base +
             "/n\xE9"
             "ant.vcd' cannot be opened: No such file or directory\n"},
        {"a missing file",
         {"view", base + "/none.vcd"},
         false,
         5,
         "ploketa: trace file '" + base +
             "/none.vcd' cannot be opened: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{PLOKETA_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string errors = base + "/stderr";
        RawProgram program;
        RawProgram::Environment env{{"DISPLAY", std::nullopt},
                                    {"WAYLAND_DISPLAY", std::nullopt},
                                    {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                    {"ASAN_OPTIONS", "detect_leaks=0"}};
        env["QT_QPA_PLATFORM"] = c.display ? std::optional<std::string>("offscreen") : std::nullopt;
        ASSERT_TRUE(program.start(argv, env, errors)) << c.what;
        expectEnd(program, c.display && c.status != 5, c.status, c.errors, errors, c.what);
    }
    // Qt cannot remove a name that is not UTF-8.
    ::unlink(latin1.c_str());
}

// A descriptor handed over named as the file: a socket opens by no name and
// is read through the descriptor; a closed standard input is said to be
// closed, not empty.
TEST(TraceViewProgram, AHandedDescriptorAsTheFile) {
    QTemporaryDir dir;
    const std::string errors = dir.path().toStdString() + "/stderr";
    struct Case {
        const char* what;
        const char* name;
        int fd;
        const char* sent; // through a socket; null: the descriptor closed
        int status;
        std::string errors;
    };
    const std::vector<Case> cases{
        {"a trace from a socket", "/dev/stdin", 0, "5 W 0x378 0x04\n9 W 0x378 0x00\n", 0, ""},
        {"a trace from a socket handed as 5", "/dev/fd/5", 5, "5 W 0x378 0x04\n", 0, ""},
        {"other bytes from a socket", "/dev/stdin", 0, "hello\n", 5,
         "ploketa: trace file '/dev/stdin' is no trace of ploketa: neither a text trace (lines "
         "like \"1523 W 0x378 0x06\") nor a Value Change Dump; view opens the traces that --trace "
         "writes and the logic view saves\n"},
        {"standard input closed", "/dev/stdin", 0, nullptr, 5,
         "ploketa: trace file '/dev/stdin' cannot be opened: standard input is closed\n"},
    };
    for (const Case& c : cases) {
        int ends[2] = {-1, -1};
        if (c.sent != nullptr) {
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            const std::string bytes = c.sent;
            ASSERT_EQ(::write(ends[0], bytes.data(), bytes.size()),
                      static_cast<ssize_t>(bytes.size()));
            ::shutdown(ends[0], SHUT_WR);
        }
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(null, 0);
        RawProgram program;
        std::map<int, int> fds{{0, null}, {1, err}, {2, err}};
        fds[c.fd] = ends[1]; // -1: closed
        ASSERT_TRUE(program.start({PLOKETA_BINARY, "view", c.name}, offscreenView(), fds))
            << c.what;
        ::close(null);
        ::close(err);
        for (const int end : ends) {
            if (end >= 0) {
                ::close(end);
            }
        }
        expectEnd(program, c.status == 0, c.status, c.errors, errors, c.what);
    }
}

// A descriptor named that the program was not handed is none of its own
// either: the program's own descriptors (a signal's, an event's) are no
// trace to wait for.
TEST(TraceViewProgram, ADescriptorNotHandedOverCannotBeOpened) {
    QTemporaryDir dir;
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    for (const char* name : {"/dev/fd/3", "/dev/fd/4", "/dev/fd/5"}) {
        const std::string errors = dir.path().toStdString() + "/stderr" + (name + 8);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(err, 0);
        RawProgram program;
        ASSERT_TRUE(program.start({PLOKETA_BINARY, "view", name}, offscreenView(),
                                  {{0, null}, {1, err}, {2, err}, {3, -1}, {4, -1}, {5, -1}}))
            << name;
        ::close(err);
        ASSERT_TRUE(program.wait(60'000)) << name << ": still running";
        EXPECT_EQ(program.exitCode(), 5) << name;
        EXPECT_EQ(ownLines(readFile(errors)), "ploketa: trace file '" + std::string(name) +
                                                  "' cannot be opened: descriptor " +
                                                  std::string(name + 8) + " is closed\n");
    }
    ::close(null);
}

} // namespace
