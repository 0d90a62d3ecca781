// Traces read back: the program's own text traces and dumps of transfers on
// all three ports give back what the board saw, in pieces of any size; files
// that are cut, damaged, foreign, empty, missing, or streams that bring
// nothing, each say what they are.
#include "board/virtual_board.h"
#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/transfers.h"
#include "scope/decoder.h"
#include "support/boards_per_port.h"
#include "trace/trace_file.h"
#include "trace/trace_recorder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ploketa;
using namespace ploketa::testing;
using trace::TraceEvent;
using trace::TraceReading;
using Status = trace::TraceReading::Status;

namespace {

// Binary mode hands over the bytes as they are. A file that cannot be opened gives an empty
// string.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces what the file held before. The stream is flushed and closed on return, so a reader that
// opens the file next finds all the bytes.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// The accesses handed to the callback, in order, beside the reader's closing verdict. Both are
// needed, since a cut or damaged trace still delivers the accesses before the fault.
struct Collected {
    std::vector<TraceEvent> events;
    TraceReading reading;
};

// Reads by path, through the same entry for regular files, directories and FIFOs. The callback
// fills the result while the call runs.
Collected readBack(const std::string& path, const trace::TraceFileSettings& settings = {}) {
    Collected c;
    c.reading = trace::readTraceFile(
        path, [&](const TraceEvent& e) { c.events.push_back(e); }, settings);
    return c;
}

// Feeds the parser directly, without a file. pieceSize must not be 0, or the loop would not
// advance. The last piece may be shorter: 10 bytes in pieces of 7 are fed as 7 and 3.
Collected parseInPieces(const std::string& bytes, std::size_t pieceSize) {
    Collected c;
    trace::TraceParser parser([&](const TraceEvent& e) { c.events.push_back(e); });
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
        parser.feed(std::string_view(bytes).substr(at, pieceSize));
    }
    // Only here does the parser learn that no more bytes come, so a last line without its newline
    // can be judged now.
    c.reading = parser.finish();
    return c;
}

// Notes every access as the port space makes it, stamped as the trace is.
struct AccessLog : PortObserver {
    // Must be set before the first access is observed: calling an empty std::function throws.
    // SetUp sets it, and record() adds the log only later.
    std::function<std::uint64_t()> clock;
    std::vector<TraceEvent> events;
    void portAccessed(const PortAccess& a) override {
        events.push_back({clock(), a.port, a.value, a.direction});
    }
};

struct NoIndicators : SwitchIndicators {
    void setSwitchIndicator(int, bool) override {}
};

// The labels the logic view decodes from the accesses to one port.
std::vector<std::string> decoded(const std::vector<TraceEvent>& events, std::uint16_t base) {
    // Turns single accesses into samples of both registers: a write to the base port brings new
    // data and keeps the last status, a read of base + 1 brings new status and keeps the last
    // data. A write of 0x06 at 5 and a read of 0x7F at 9 give the samples (5, 0x06, earlier
    // status) and (9, 0x06, 0x7F).
    scope::Decoder decoder;
    scope::Sample sample;
    for (const TraceEvent& e : events) {
        if (e.direction == PortDirection::Write && e.port == base) {
            // The last member tells the decoder whether the sample comes from a read.
            sample = {static_cast<std::int64_t>(e.micros), e.value, sample.status, false};
        } else if (e.direction == PortDirection::Read && e.port == base + 1) {
            sample = {static_cast<std::int64_t>(e.micros), sample.data, e.value, true};
        } else {
            // Accesses to other registers feed nothing. Without this the previous sample would be
            // fed a second time.
            continue;
        }
        decoder.feed(sample);
    }
    std::vector<std::string> texts;
    for (const scope::Label& l : decoder.labels()) {
        texts.push_back(l.text);
    }
    return texts;
}

// The panel on three boards, one per port, each with switches of its own:
// an output, a reading, and a reading pressed during the next output's
// latch pulse, on every port in turn, recorded to the files given.
class TraceReaderTest : public ::testing::Test, protected BoardsPerPort {
protected:
    QTemporaryDir dir;
    AccessLog log;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        plug();
        // Ticks are milliseconds and traces count microseconds. The tick is widened before
        // multiplying, so that the product cannot wrap in a narrower type. The recorders get this
        // same clock, which is why log and trace can be compared time for time.
        log.clock = [this] {
            return std::uint64_t{ticks.now()} * 1000;
        };
    }
    void TearDown() override { unplug(); }

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    void reading() {
        NoIndicators indicators;
        Ocitaj_prekidace(indicators);
    }

    // Runs the same transfers into one or more files at once, so a text trace and a dump can
    // describe the same run. It returns void because the ASSERT macros need that.
    void record(const std::vector<std::string>& files) {
        std::vector<std::unique_ptr<trace::TraceRecorder>> recorders;
        for (const std::string& file : files) {
            trace::TraceRecorder::Settings settings;
            settings.clock = log.clock;
            auto opened = trace::TraceRecorder::open(ioSpace(), file, settings);
            ASSERT_TRUE(opened.recorder) << opened.error;
            opened.recorder->begin();
            recorders.push_back(std::move(opened.recorder));
        }
        // The log joins after the recorders have begun and leaves before they close. No transfer
        // runs in either gap, so the log and the files cover the same accesses.
        ioSpace().addObserver(&log);
        for (std::size_t i = 0; i < kLptCount; ++i) {
            selectPort(kLptPorts.at(i).base);
            output(kDiodes.at(i));
            reading();
            // Has to be scheduled before the output starts, because the callback fires while that
            // output waits. With the counter at 1000 the nested reading begins at tick 1200, and
            // its accesses fall between those of the output.
            ticks.at(ticks.now() + 200, [this] { reading(); });
            output("11110000");
        }
        ioSpace().removeObserver(&log);
        for (auto& recorder : recorders) {
            // The files are complete only after a successful close, so the tests read them back
            // after record() has returned.
            ASSERT_TRUE(recorder->close());
        }
    }
};

TEST_F(TraceReaderTest, TheTextTraceGivesBackEveryAccessAsItWasMade) {
    record({path("run.txt")});
    const Collected back = readBack(path("run.txt"));
    EXPECT_EQ(back.reading.status, Status::Whole) << back.reading.problem;
    EXPECT_EQ(back.reading.format, trace::TraceFormat::Text);
    // The sizes are compared first, so that a lost access shows as two numbers. The comparison of
    // the contents below prints only that they differ.
    ASSERT_EQ(back.events.size(), log.events.size());
    EXPECT_TRUE(back.events == log.events);
    EXPECT_EQ(back.reading.accesses, log.events.size());
}

// A dump holds changes of wires, not accesses, and can move a change by a microsecond to keep a
// short pulse visible. The events are therefore not compared one by one, but by the labels decoded
// from them and by the number of reads.
TEST_F(TraceReaderTest, TheDumpDecodesAsTheAccessesDidOnEveryPort) {
    record({path("run.vcd")});
    const Collected back = readBack(path("run.vcd"));
    ASSERT_EQ(back.reading.status, Status::Whole) << back.reading.problem;
    EXPECT_EQ(back.reading.format, trace::TraceFormat::Vcd);
    for (const LptPort& lpt : kLptPorts) {
        // The minimum below is 18 labels for the outputs and 20 for the readings, 38 a port.
        // Without it, two empty decodings would count as equal.
        const auto live = decoded(log.events, lpt.base);
        // Two outputs, two readings of eight switches each.
        ASSERT_GE(live.size(), 2 * 9u + 2 * 10u) << lpt.name;
        EXPECT_EQ(decoded(back.events, lpt.base), live) << lpt.name;
    }
    // Every read is back, also those that found Select as it was.
    const auto reads = [](const std::vector<TraceEvent>& events) {
        return std::count_if(events.begin(), events.end(), [](const TraceEvent& e) {
            return e.direction == PortDirection::Read;
        });
    };
    EXPECT_EQ(reads(back.events), reads(log.events));
    // Three ports, two readings on each and eight switches a reading make 48. This fixes the
    // number itself, where the line above only compares two counts.
    EXPECT_EQ(reads(log.events), 3 * 2 * 8);
}

TEST_F(TraceReaderTest, PiecesOfAnySizeGiveTheSameAccesses) {
    record({path("run.txt"), path("run.vcd")});
    for (const char* name : {"run.txt", "run.vcd"}) {
        const std::string bytes = readFile(path(name));
        // The reference is the same parser given everything in one piece, so differences can come
        // only from where the bytes are split.
        const Collected whole = parseInPieces(bytes, bytes.size());
        ASSERT_EQ(whole.reading.status, Status::Whole) << name;
        // Pieces of one byte split the trace at every possible place, inside numbers and keywords
        // too. The larger sizes also put several lines, or the end of one and the start of the
        // next, into one piece.
        for (const std::size_t size : {1u, 2u, 7u, 64u, 4096u}) {
            const Collected pieces = parseInPieces(bytes, size);
            EXPECT_EQ(pieces.reading.status, Status::Whole) << name << " in " << size;
            EXPECT_TRUE(pieces.events == whole.events) << name << " in pieces of " << size;
        }
    }
}

TEST_F(TraceReaderTest, AFileCutShortGivesItsWholePartAndSaysWhere) {
    record({path("run.txt"), path("run.vcd")});
    struct Case {
        const char* name;
        std::size_t keepLines; // whole lines kept before a cut one
    };
    // The dump needs the larger count because its header comes before any access. The check below
    // that some events came back shows that the cut lies past it.
    for (const Case c : {Case{"run.txt", 10}, Case{"run.vcd", 300}}) {
        const std::string bytes = readFile(path(c.name));
        std::size_t at = 0;
        for (std::size_t n = 0; n < c.keepLines; ++n) {
            // Leaves the position at the start of the next line. The file must have more lines
            // than are kept: a failed find gives npos, and adding 1 wraps that to 0, the start of
            // the file.
            at = bytes.find('\n', at) + 1;
        }
        const std::size_t cutAt = at + 1; // inside the next line
        // The trace ending exactly on the line boundary is the yardstick: the one extra character
        // may change the status but must not add or alter an access.
        const Collected whole = parseInPieces(bytes.substr(0, at), 4096);
        const Collected cut = parseInPieces(bytes.substr(0, cutAt), 4096);
        EXPECT_EQ(cut.reading.status, Status::Cut) << c.name;
        EXPECT_NE(cut.reading.problem.find("line " + std::to_string(c.keepLines + 1)),
                  std::string::npos)
            << cut.reading.problem;
        EXPECT_GT(cut.events.size(), 0u);
        EXPECT_TRUE(cut.events == whole.events) << c.name;
    }
}

TEST(TraceReaderFiles, FilesThatAreNoWholeTraceSayWhatTheyAre) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(24);
    std::string binary(4096, '\0');
    for (char& c : binary) {
        c = static_cast<char>(random() & 0xFF);
    }
    // Fixes the first byte to one that starts neither a number nor a '$' keyword.
    binary[0] = '\x7F';
    const std::string ourVcd = "$timescale 1 us $end\n$scope module port_378 $end\n"
                               "$var wire 1 ! lpt1_d0_latch $end\n"
                               "$var wire 1 \" lpt1_d1_serial_data $end\n$upscope $end\n"
                               "$enddefinitions $end\n#0\n$dumpvars\nx!\nx\"\n$end\n";
    struct Case {
        const char* what;
        std::string bytes;
        Status status;
        const char* says;
        std::size_t accesses;
    };
    // An unfinished last line is judged by whether it could still become an access: "9 W 0x378
    // 0x0" lacks one digit and counts as cut, whereas "end" can be no beginning of one and counts
    // as damage. In both cases the line before it is still delivered.
    const std::vector<Case> cases{
        {"empty", "", Status::NotATrace, "is empty", 0},
        {"blank", "\n  \n\t\n", Status::NotATrace, "only white space", 0},
        {"random bytes", binary, Status::NotATrace, "neither a text trace", 0},
        {"another text", "12 apples and 3 pears\n", Status::NotATrace, "first line", 0},
        {"a long line", std::string(100000, '7'), Status::NotATrace, "first line", 0},
        {"another tool's dump",
         "$date today $end\n$timescale 1 ns $end\n$scope module top $end\n"
         "$var wire 1 ! D0 $end\n$var wire 8 \" bus [7:0] $end\n$upscope $end\n"
         "$enddefinitions $end\n#0\n0!\nb00000000 \"\n#10\n1!\n",
         Status::NotATrace, "none of its wires", 0},
        {"a dump cut in its header", "$timescale 1 us $end\n$scope module port_378 $end\n",
         Status::Cut, "header", 0},
        {"a dump of no access", ourVcd + "#5\n", Status::NotATrace, "no port access", 0},
        {"a dump whose body breaks", ourVcd + "#5\n1!\n0\"\n#9\nhello\n", Status::Damaged,
         "line 16: 'hello'", 1},
        {"a text trace with a broken line", "5 W 0x378 0x06\n9 W 0x378 0x07\nnine W\n",
         Status::Damaged, "line 3", 2},
        {"a text trace cut", "5 W 0x378 0x06\n9 W 0x378 0x0", Status::Cut, "line 2", 1},
        {"a text trace whose last line is another's", "5 W 0x378 0x06\nend", Status::Damaged,
         "line 2", 1},
        {"a text trace with Windows line ends", "5 W 0x378 0x06\r\n9 R 0x379 0x7F\r\n",
         Status::Whole, "", 2},
        {"a text trace at another address", "5 W 0x1278 0x06\n7 R 0x1279 0x7F\n", Status::Whole, "",
         2},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        // One name without an ending serves text and dumps alike, so the format has to be
        // recognised from the contents.
        const std::string file = dir.filePath(QStringLiteral("f")).toStdString();
        writeFile(file, c.bytes);
        const Collected back = readBack(file);
        EXPECT_EQ(back.reading.status, c.status) << c.what << ": " << back.reading.problem;
        EXPECT_NE(back.reading.problem.find(c.says), std::string::npos)
            << c.what << ": " << back.reading.problem;
        // Counts what reached the callback. The next line checks that the reader's own count
        // agrees.
        EXPECT_EQ(back.events.size(), c.accesses) << c.what;
        EXPECT_EQ(back.reading.accesses, c.accesses) << c.what;
        // The problem must stay a single line, even where it describes input that is itself full
        // of newlines or random bytes.
        EXPECT_EQ(back.reading.problem.find('\n'), std::string::npos) << c.what;
    }
}

TEST(TraceReaderFiles, NamesAndStreams) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string trace = "5 W 0x378 0x06\n9 R 0x379 0x7F\n";
    // A name that is not UTF-8 is taken as the bytes it is.
    const std::string latin1 = base + "/trace-\xE9\xFF.txt";
    writeFile(latin1, trace);
    const std::string fifo = base + "/fifo";
    // Opening a FIFO for reading normally blocks until some program opens it for writing, so a
    // reader has to guard against one that nobody writes.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        Status status;
        const char* says;
        std::size_t accesses;
    };
    const std::vector<Case> cases{
        {"not UTF-8", latin1, Status::Whole, "", 2},
        {"missing", base + "/nothing.vcd", Status::Unreadable, "No such file", 0},
        {"a directory", base, Status::Unreadable, "is a directory", 0},
        {"a FIFO nobody writes", fifo, Status::Unreadable, "brought nothing", 0},
    };
    for (const Case& c : cases) {
        // A steady clock is not moved by changes of the system time.
        const auto started = std::chrono::steady_clock::now();
        // Gives up on a silent stream after 300 ms, which leaves ample room below the five seconds
        // allowed.
        const Collected back = readBack(c.path, {.stallMillis = 300});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
        EXPECT_EQ(back.reading.status, c.status) << c.what << ": " << back.reading.problem;
        EXPECT_NE(back.reading.problem.find(c.says), std::string::npos) << c.what;
        EXPECT_EQ(back.events.size(), c.accesses) << c.what;
    }

    // A FIFO that a program writes to, slowly: read as it comes, to its end.
    std::thread writer([&] {
        // This open blocks until the reader has opened the other end, so it does not matter which
        // thread gets there first.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (const char c : trace) {
            ASSERT_EQ(::write(fd, &c, 1), 1);
            // The two lines are 30 bytes long, so the writing takes at least 60 ms and the reader
            // has to cope with a stream that pauses in the middle of a line.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::close(fd);
    });
    // The limit is far above the pauses of 2 ms, so only the writer's close ends the trace.
    const Collected back = readBack(fifo, {.stallMillis = 10'000});
    // Joined before the checks, because a fatal one returns from the test, and destroying a thread
    // that is still joinable terminates the process.
    writer.join();
    EXPECT_EQ(back.reading.status, Status::Whole) << back.reading.problem;
    ASSERT_EQ(back.events.size(), 2u);
    EXPECT_TRUE(back.events[1] == (TraceEvent{9, 0x379, 0x7F, PortDirection::Read}));
    // Qt cannot remove a name that is not UTF-8.
    ::unlink(latin1.c_str());
}

} // namespace
