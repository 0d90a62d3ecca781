// The recorder of port accesses (--trace): its text lines, its Value Change
// Dumps, its failures, and the program writing a trace until it is told to
// stop.
#include "link/port_io.h"
#include "link/transfers.h"
#include "panel/diode_states.h"
#include "support/child_process.h"
#include "support/fake_ticks.h"
#include "support/raw_program.h"
#include "support/recording_port.h"
#include "support/vcd_reader.h"
#include "trace/trace_recorder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace ploketa;
using namespace ploketa::testing;
using trace::TraceFormat;
using trace::TraceRecorder;

namespace {

// The file's bytes; its name taken as bytes too.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string bits(std::uint8_t value) { return std::bitset<8>(value).to_string(); }

std::string readAvailable(int fd, int millis);

// Waits for `done` while the writer thread works; the deadline only guards
// against a hang.
template <typename Done> bool eventually(Done done) {
    QDeadlineTimer deadline(60'000);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

// Captures what the recorder reports.
struct Diagnostics {
    std::FILE* file = std::tmpfile();
    ~Diagnostics() { std::fclose(file); }
    std::string text() const {
        std::fflush(file);
        std::rewind(file);
        std::string s;
        for (int c; (c = std::fgetc(file)) != EOF;) {
            s.push_back(static_cast<char>(c));
        }
        return s;
    }
};

struct TraceTest : ::testing::Test {
    QTemporaryDir dir;
    Diagnostics diagnostics;
    std::uint64_t micros = 0;

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    std::unique_ptr<TraceRecorder> open(PortSpace& space, const std::string& file,
                                        TraceRecorder::Clock clock = {}) {
        TraceRecorder::Settings settings;
        settings.clock = clock ? std::move(clock) : [this] {
            return micros;
        };
        settings.diagnostics = diagnostics.file;
        auto opened = TraceRecorder::open(space, file, settings);
        EXPECT_TRUE(opened.recorder) << opened.error;
        if (opened.recorder) {
            opened.recorder->begin();
        }
        return std::move(opened.recorder);
    }
};

// The wires of a port's registers, bit 0 first: each name says the port.
std::vector<std::string> wires(const std::string& lpt, const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        names.push_back(lpt + "_" + line);
    }
    return names;
}
const std::vector<std::string> kDataLines{
    "d0_latch", "d1_serial_data", "d2_shift_clock_load", "d3_clock", "d4_clock_inhibit", "d5", "d6",
    "d7"};
const std::vector<std::string> kStatusBits{
    "s0", "s1", "s2", "s3_error", "s4_select_serial_out", "s5_paper_out", "s6_ack", "s7_busy"};
const std::vector<std::string> kLines = wires("lpt1", kDataLines);
const std::vector<std::string> kStatusLines = wires("lpt1", kStatusBits);

// The same, with times in whole milliseconds.
std::vector<std::pair<std::uint64_t, std::string>>
inMs(std::vector<std::pair<std::uint64_t, std::string>> states) {
    for (auto& [time, byte] : states) {
        time /= 1000;
    }
    return states;
}

// The bytes of `accesses` as a dump shows them: each one that differs from
// the one before, at its time.
template <typename Accesses, typename Time, typename Value>
std::vector<std::pair<std::uint64_t, std::string>> changedBytes(const Accesses& accesses, Time time,
                                                                Value value) {
    std::vector<std::pair<std::uint64_t, std::string>> out{{0, "xxxxxxxx"}};
    for (const auto& a : accesses) {
        const std::string byte = bits(value(a));
        if (out.size() == 1 || out.back().second != byte) {
            out.emplace_back(time(a), byte);
        }
    }
    return out;
}

// Two scopes a port, its data and status register, in the table's order.
const std::vector<std::string> kLptScopes = [] {
    std::vector<std::string> scopes;
    for (const LptPort& port : kLptPorts) {
        for (const std::uint32_t reg : {port.base + 0U, port.base + 1U}) {
            scopes.push_back("port_" + hexAddress(reg).substr(2));
        }
    }
    return scopes;
}();

// --- Text ----------------------------------------------------------------

TEST_F(TraceTest, TextHasOneLinePerAccessWithTimeDirectionPortAndValue) {
    PortSpace space;
    auto lpt1 = std::make_shared<RecordingPort>(0x378, [] { return 0u; });
    lpt1->script({0x10});
    space.attach(0x378, kLptSpan, lpt1);
    const std::string file = path("trace.txt");
    auto recorder = open(space, file);

    space.out(0x378, 0x00);
    micros = 1523;
    space.out(0x378, 0x06);
    EXPECT_EQ(space.in(0x379), 0x10);
    micros = 2000;
    EXPECT_EQ(space.in(0x279), PortSpace::kEmptyBus); // nothing attached there
    micros = 70000;
    space.out(0x3BC, 0x0C);
    ASSERT_TRUE(recorder->close());
    space.out(0x378, 0x01); // after the close: not recorded

    EXPECT_EQ(readFile(file), "0 W 0x378 0x00\n"
                              "1523 W 0x378 0x06\n"
                              "1523 R 0x379 0x10\n"
                              "2000 R 0x279 0xFF\n"
                              "70000 W 0x3BC 0x0C\n");
    EXPECT_EQ(diagnostics.text(), "");
}

TEST_F(TraceTest, KeepsEveryAccessInOrderWhenItsRingOverflows) {
    PortSpace space;
    const std::string file = path("overflow.txt");
    TraceRecorder::Settings settings;
    settings.clock = [this] {
        return micros;
    };
    settings.diagnostics = diagnostics.file;
    settings.ringSize = 16; // full long before the writer thread comes round
    auto recorder = TraceRecorder::open(space, file, settings).recorder;
    ASSERT_TRUE(recorder);
    recorder->begin();
    std::string expected;
    for (int i = 0; i < 50'000; ++i) {
        micros = static_cast<std::uint64_t>(i);
        const auto value = static_cast<std::uint8_t>(i * 7);
        if (i % 3 == 0) {
            space.in(0x379);
            trace::appendTextLine({micros, 0x379, 0xFF, PortDirection::Read}, expected);
        } else {
            space.out(0x378, value);
            trace::appendTextLine({micros, 0x378, value, PortDirection::Write}, expected);
        }
    }
    ASSERT_TRUE(recorder->close());
    EXPECT_TRUE(readFile(file) == expected); // not printed: 50,000 lines
}

struct FormatCase {
    const char* path;
    TraceFormat format;
};

class FormatForPath : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatForPath, FollowsTheFileNamesEnding) {
    EXPECT_EQ(trace::formatForPath(GetParam().path), GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(Names, FormatForPath,
                         ::testing::Values(FormatCase{"run.vcd", TraceFormat::Vcd},
                                           FormatCase{"/tmp/RUN.VCD", TraceFormat::Vcd},
                                           FormatCase{".vcd", TraceFormat::Vcd},
                                           FormatCase{"run.txt", TraceFormat::Text},
                                           FormatCase{"vcd", TraceFormat::Text},
                                           FormatCase{"run.vcd.txt", TraceFormat::Text},
                                           FormatCase{"run.vcdx", TraceFormat::Text},
                                           FormatCase{"/tmp/vcd/run", TraceFormat::Text}));

// --- Value Change Dump ---------------------------------------------------

// A transfer of the panel through the process's port space, with a fake tick
// counter and the trace's clock in step with it (1 ms = 1000 us).
struct TransferTraceTest : TraceTest {
    FakeTicks ticks{100};
    std::shared_ptr<RecordingPort> lpt1 =
        std::make_shared<RecordingPort>(0x378, [this] { return ticks.now(); });
    std::unique_ptr<TraceRecorder> recorder;
    const std::string file = path("transfer.vcd");

    void SetUp() override {
        selectPort(kLptPorts[0].base);
        ioSpace().attach(0x378, kLptSpan, lpt1);
        recorder = open(ioSpace(), file, [this] { return std::uint64_t{ticks.now()} * 1000; });
    }
    void TearDown() override {
        recorder.reset();
        ioSpace().detachAll();
        Stanje_dioda.clear();
    }

    VcdFile closeAndRead() {
        EXPECT_TRUE(recorder->close());
        return parseVcd(readFile(file));
    }
};

struct NoIndicators : SwitchIndicators {
    void setSwitchIndicator(int, bool) override {}
};

TEST_F(TransferTraceTest, OutputTransferShowsEveryWriteOnItsLines) {
    Stanje_dioda[1] = 1;
    Stanje_dioda[8] = 1;
    Posalji_na_diode();
    const VcdFile vcd = closeAndRead();

    EXPECT_EQ(vcd.timescale, "1us");
    // Every register the panel can reach is declared from the start, LPT1
    // first, as single-bit wires only.
    EXPECT_EQ(vcd.scopes, kLptScopes);
    EXPECT_EQ(vcd.namesIn("port_378"), kLines);
    EXPECT_EQ(vcd.namesIn("port_379"), kStatusLines);
    for (const VcdSignal& wire : vcd.variables) {
        EXPECT_EQ(wire.width, 1) << wire.scope << "." << wire.name;
    }

    // Every write that changes the byte, at its time, and only the wires it
    // changes.
    const auto expected = changedBytes(
        lpt1->log(), [](const RecordedAccess& a) { return std::uint64_t{a.tick} * 1000; },
        [](const RecordedAccess& a) { return a.value; });
    ASSERT_EQ(lpt1->log().size(), 26u);
    // x, D1's 0x02 0x06 0x02, 0x00 0x04 0x00 and five times 0x04 0x00, D8's
    // three, the latch's two.
    EXPECT_EQ(expected.size(), 1u + 21u);
    EXPECT_EQ(vcd.states("port_378", kLines), expected);
    EXPECT_EQ(vcd.repeatedValues(), std::vector<std::string>{});

    // Each line follows its bit of the byte at every moment, unknown before
    // the first write.
    for (int bit = 0; bit < 8; ++bit) {
        const VcdSignal* line = vcd.find("port_378", kLines.at(bit));
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->at(0), "x");
        for (const auto& [time, value] : expected) {
            EXPECT_EQ(line->at(time), value.substr(7 - bit, 1)) << kLines.at(bit) << " at " << time;
        }
    }
    // The data line is high through D1's and D8's slots only, and the latch
    // pulses once.
    EXPECT_EQ(vcd.find("port_378", "lpt1_d1_serial_data")->waveform().size(),
              5u); // x, 1, 0, 1, 0
    std::vector<std::string> latch;
    for (const auto& [time, value] : vcd.find("port_378", "lpt1_d0_latch")->waveform()) {
        latch.push_back(value);
    }
    EXPECT_EQ(latch, (std::vector<std::string>{"x", "0", "1", "0"}));
    // The other ports' wires stay unknown.
    for (const char* scope : {"port_379", "port_278", "port_3BC"}) {
        for (const VcdSignal& wire : vcd.variables) {
            if (wire.scope == scope) {
                EXPECT_EQ(wire.changes.size(), 1u) << scope << "." << wire.name;
            }
        }
    }
}

TEST_F(TransferTraceTest, InputTransferGivesTheStatusLinesAtEveryRead) {
    const std::vector<std::uint8_t> reads{0x10, 0xEF, 0x10, 0x10, 0x00, 0x00, 0xFF, 0x10};
    lpt1->script(reads);
    NoIndicators indicators;
    Ocitaj_prekidace(indicators);
    const VcdFile vcd = closeAndRead();

    EXPECT_EQ(vcd.scopes, kLptScopes);
    std::vector<RecordedAccess> readAccesses;
    std::vector<RecordedAccess> writes;
    std::vector<std::pair<std::uint64_t, std::string>> expectedSelect{{0, "x"}};
    for (const RecordedAccess& a : lpt1->log()) {
        if (a.direction == PortDirection::Read) {
            readAccesses.push_back(a);
            const std::string select = (a.value & 0x10) != 0 ? "1" : "0";
            if (expectedSelect.size() == 1 || expectedSelect.back().second != select) {
                expectedSelect.emplace_back(std::uint64_t{a.tick} * 1000, select);
            }
        } else {
            writes.push_back(a);
        }
    }
    ASSERT_EQ(readAccesses.size(), reads.size());
    const auto time = [](const RecordedAccess& a) {
        return std::uint64_t{a.tick} * 1000;
    };
    const auto value = [](const RecordedAccess& a) {
        return a.value;
    };
    // The status lines that a read changes, at its time.
    EXPECT_EQ(inMs(vcd.states("port_379", kStatusLines)),
              inMs(changedBytes(readAccesses, time, value)));
    // The switches come in on Select: 1, 0 (0xEF), 1, 0 (0x00), 1 (0xFF), and
    // nothing where they repeat.
    EXPECT_EQ(vcd.find("port_379", "lpt1_s4_select_serial_out")->changes, expectedSelect);
    EXPECT_EQ(expectedSelect.size(), 1u + 5u);
    // The first clock pulse comes at the tick of the write before it, and
    // each pulse after a read at the tick of the read: a microsecond later
    // in the dump, so that the clock inhibit's and the clock's pulses show.
    const auto states = vcd.states("port_378", kLines);
    EXPECT_EQ(inMs(states), inMs(changedBytes(writes, time, value)));
    ASSERT_GE(states.size(), 6u);
    EXPECT_EQ(states.at(2), (std::pair<std::uint64_t, std::string>{111'000, "00010000"}));
    EXPECT_EQ(states.at(3), (std::pair<std::uint64_t, std::string>{111'001, "00001100"}));
    EXPECT_EQ(states.at(4), (std::pair<std::uint64_t, std::string>{122'000, "00000100"}));
    EXPECT_EQ(states.at(5), (std::pair<std::uint64_t, std::string>{122'001, "00001100"}));
    EXPECT_EQ(vcd.repeatedValues(), std::vector<std::string>{});
}

TEST_F(TransferTraceTest, ClosedDuringATransferEndsWithTheAccessesUntilThen) {
    for (int n = 1; n <= 8; ++n) {
        Stanje_dioda[n] = 1;
    }
    std::size_t writesAtClose = 0;
    std::uint64_t closedAt = 0;
    ticks.at(160, [&] {
        // Inside one of the transfer's waits, as when the program ends.
        writesAtClose = lpt1->log().size();
        closedAt = std::uint64_t{ticks.now()} * 1000;
        EXPECT_TRUE(recorder->close());
    });
    Posalji_na_diode();
    ASSERT_EQ(lpt1->log().size(), 26u);
    ASSERT_GT(writesAtClose, 0u);
    ASSERT_LT(writesAtClose, 26u);

    const VcdFile vcd = parseVcd(readFile(file));
    const std::vector<RecordedAccess> before(
        lpt1->log().begin(), lpt1->log().begin() + static_cast<std::ptrdiff_t>(writesAtClose));
    EXPECT_EQ(vcd.states("port_378", kLines),
              changedBytes(
                  before, [](const RecordedAccess& a) { return std::uint64_t{a.tick} * 1000; },
                  [](const RecordedAccess& a) { return a.value; }));
    EXPECT_EQ(vcd.endTime, closedAt);
}

TEST_F(TraceTest, AccessesAtTimeZeroFollowTheUnknownValuesAtZero) {
    PortSpace space;
    auto lpt1 = std::make_shared<RecordingPort>(0x378, [] { return 0u; });
    lpt1->script({0x10});
    space.attach(0x378, kLptSpan, lpt1);
    const std::string file = path("zero.vcd");
    auto recorder = open(space, file);

    space.out(0x378, 0x06); // all at 0 us
    space.in(0x379);
    space.out(0x378, 0x02);
    micros = 5;
    space.out(0x378, 0x00);
    space.in(0x279); // first read of 0x279, after 0
    micros = 9;
    ASSERT_TRUE(recorder->close());
    const VcdFile vcd = parseVcd(readFile(file));

    using Changes = std::vector<std::pair<std::uint64_t, std::string>>;
    // A viewer draws the last value of a time: known from #0 on. The shift
    // clock's pulse, up and down within a microsecond, goes down a
    // microsecond later, so that it shows.
    EXPECT_EQ(vcd.states("port_378", kLines),
              (Changes{{0, "00000110"}, {1, "00000010"}, {5, "00000000"}}));
    EXPECT_EQ(vcd.find("port_378", "lpt1_d2_shift_clock_load")->changes,
              (Changes{{0, "x"}, {0, "1"}, {1, "0"}}));
    EXPECT_EQ(vcd.find("port_378", "lpt1_d1_serial_data")->waveform(),
              (Changes{{0, "1"}, {5, "0"}}));
    EXPECT_EQ(vcd.states("port_379", kStatusLines), (Changes{{0, "00010000"}}));
    EXPECT_EQ(vcd.states("port_279", wires("lpt2", kStatusBits)),
              (Changes{{0, "xxxxxxxx"}, {5, "11111111"}}));
    EXPECT_EQ(vcd.endTime, 9u);
}

// The header never changes, so whatever the file holds between two writes is
// a valid dump; accesses to registers that are not shown leave it alone.
TEST_F(TraceTest, DumpIsValidAfterEveryWriteAndKeepsItsHeader) {
    PortSpace space;
    const std::string file = path("many.vcd");
    auto recorder = open(space, file);
    ASSERT_TRUE(eventually([&] { return !readFile(file).empty(); }));
    // The header goes out whole, in one write.
    const std::string header = readFile(file);
    ASSERT_NE(header.find("$enddefinitions $end\n#0\n$dumpvars\n"), std::string::npos) << header;

    // The file between the writer thread's writes: once it has written every
    // access made so far (none is made meanwhile), so that no write is under
    // way as it is read. It must then be a dump that ends with the latest
    // access, `byte` at `micros`.
    const auto writtenThrough = [&](const std::string& byte, std::string& text) {
        return eventually([&] {
            text = readFile(file);
            try {
                const auto data = parseVcd(text).states("port_378", kLines);
                return !data.empty() &&
                       data.back() == std::pair<std::uint64_t, std::string>{micros, byte};
            } catch (const std::exception&) {
                return false; // a write under way
            }
        });
    };
    std::size_t lastSize = header.size();
    for (int i = 0; i < 3000; ++i) {
        micros = static_cast<std::uint64_t>(i + 1) * 10;
        space.out(0x378, static_cast<std::uint8_t>(i));
        space.out(static_cast<std::uint16_t>(0x100 + i % 100), 0x55); // not shown
        space.in(0x378);                                              // not shown
        if (i % 100 == 0) {
            std::string now;
            ASSERT_TRUE(writtenThrough(bits(static_cast<std::uint8_t>(i)), now))
                << "at access " << i << ", " << now.size() << " bytes ending "
                << now.substr(now.size() - std::min<std::size_t>(now.size(), 200));
            EXPECT_EQ(now.compare(0, header.size(), header), 0);
            // Seen growing while the recorder is open, not only at the end.
            EXPECT_GT(now.size(), lastSize);
            lastSize = now.size();
        }
    }
    ASSERT_TRUE(recorder->close());
    const std::string text = readFile(file);
    EXPECT_EQ(text.compare(0, header.size(), header), 0);
    const VcdFile vcd = parseVcd(text);
    EXPECT_EQ(vcd.scopes, kLptScopes);
    std::vector<std::string> expected{"xxxxxxxx"};
    for (int i = 0; i < 3000; ++i) {
        expected.push_back(bits(static_cast<std::uint8_t>(i)));
    }
    std::vector<std::string> data;
    for (const auto& [time, byte] : vcd.states("port_378", kLines)) {
        data.push_back(byte);
    }
    EXPECT_EQ(data, expected);
}

#if defined(PLOKETA_VCD2FST) && defined(PLOKETA_FST2VCD)
// GTKWave's own reader takes in the dump (converting it to its FST format and
// back) and sees the same waveform in every signal.
TEST_F(TransferTraceTest, GtkwaveReadsTheSameWaveforms) {
    Stanje_dioda[3] = 1;
    Posalji_na_diode();
    lpt1->script({0x10, 0x00, 0x10});
    NoIndicators indicators;
    Ocitaj_prekidace(indicators);
    const VcdFile ours = closeAndRead();

    const QString fst = dir.filePath(QStringLiteral("transfer.fst"));
    QProcess toFst;
    toFst.start(QStringLiteral(PLOKETA_VCD2FST), {QString::fromStdString(file), fst});
    ASSERT_TRUE(toFst.waitForFinished(60'000));
    ASSERT_EQ(toFst.exitCode(), 0) << toFst.readAllStandardError().toStdString();
    QProcess toVcd;
    toVcd.start(QStringLiteral(PLOKETA_FST2VCD), {fst});
    ASSERT_TRUE(toVcd.waitForFinished(60'000));
    ASSERT_EQ(toVcd.exitCode(), 0) << toVcd.readAllStandardError().toStdString();
    const VcdFile theirs = parseVcd(toVcd.readAllStandardOutput().toStdString());

    EXPECT_EQ(theirs.timescale, "1us");
    EXPECT_EQ(theirs.scopes, ours.scopes);
    ASSERT_EQ(theirs.variables.size(), ours.variables.size());
    for (const VcdSignal& signal : ours.variables) {
        const VcdSignal* read = theirs.find(signal.scope, signal.name);
        ASSERT_NE(read, nullptr) << signal.scope << "." << signal.name;
        EXPECT_EQ(read->width, signal.width);
        EXPECT_EQ(read->waveform(), signal.waveform()) << signal.scope << "." << signal.name;
    }
}
#endif

#if defined(PLOKETA_SIGROK_CLI)
// sigrok (libsigrok 0.5.2 in Debian 12, under PulseView as under sigrok-cli)
// reads every sample of the dump, and its SPI decoder, clocked by the shift
// clock, finds on the data line the byte shifted to the diodes; taken LSB
// first, D8 is its highest bit, as the panel shows it.
class SigrokDecodes : public TransferTraceTest,
                      public ::testing::WithParamInterface<const char*> {};

TEST_P(SigrokDecodes, TheByteShiftedToTheDiodes) {
    const std::string pattern = GetParam(); // D1 first
    unsigned byte = 0;
    for (int n = 1; n <= 8; ++n) {
        Stanje_dioda[n] = pattern.at(static_cast<std::size_t>(n - 1)) == '1' ? 1 : 0;
        byte |= static_cast<unsigned>(Stanje_dioda[n]) << (n - 1);
    }
    Posalji_na_diode();
    const VcdFile ours = closeAndRead();
    ASSERT_EQ(lpt1->log().size(), 26u);

    QProcess sigrok;
    sigrok.start(QStringLiteral(PLOKETA_SIGROK_CLI),
                 {QStringLiteral("-i"), QString::fromStdString(file), QStringLiteral("-P"),
                  QStringLiteral("spi:clk=lpt1_d2_shift_clock_load:mosi=lpt1_d1_serial_data:"
                                 "bitorder=lsb-first"),
                  QStringLiteral("-A"), QStringLiteral("spi=mosi-data")});
    ASSERT_TRUE(sigrok.waitForFinished(60'000));
    ASSERT_EQ(sigrok.exitCode(), 0) << sigrok.readAllStandardError().toStdString();
    char expected[32];
    std::snprintf(expected, sizeof expected, "spi-1: %02X\n", byte);
    EXPECT_EQ(sigrok.readAllStandardOutput().toStdString(), expected);

    // Every sample: up to the last time stamp, at one per microsecond.
    QProcess samples;
    samples.start(QStringLiteral(PLOKETA_SIGROK_CLI),
                  {QStringLiteral("-i"), QString::fromStdString(file), QStringLiteral("--show")});
    ASSERT_TRUE(samples.waitForFinished(60'000));
    const std::string shown = samples.readAllStandardOutput().toStdString();
    // Sixteen wires a port (data and status register), each by its own name,
    // none twice.
    const std::size_t wires = 16 * kLptCount;
    EXPECT_NE(shown.find("Channels: " + std::to_string(wires) + "\n"), std::string::npos) << shown;
    std::set<std::string> names;
    std::istringstream channels(shown);
    for (std::string line; std::getline(channels, line);) {
        if (line.size() > 9 && line.rfind("- ", 0) == 0 &&
            line.compare(line.size() - 7, 7, ": logic") == 0) {
            names.insert(line.substr(2, line.size() - 9));
        }
    }
    EXPECT_EQ(names.size(), wires) << shown;
    for (const char* name : {"lpt1_d2_shift_clock_load", "lpt2_d2_shift_clock_load",
                             "lpt3_d2_shift_clock_load", "lpt3_s4_select_serial_out"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
    EXPECT_NE(shown.find("Logic sample count: " + std::to_string(ours.endTime) + "\n"),
              std::string::npos)
        << shown;
}

INSTANTIATE_TEST_SUITE_P(Diodes, SigrokDecodes,
                         ::testing::Values("10100001", "00000000", "11111111", "01011010"));
#endif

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

// --- The program ---------------------------------------------------------

QProcessEnvironment programEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

class ProgramTrace : public TraceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProgramTrace, IsCompleteAfterSigterm) {
    const std::string file = path(GetParam());
    const bool vcd = trace::formatForPath(file) == TraceFormat::Vcd;
    QProcess program;
    ploketa::testing::withoutRawPortAccess(program);
    program.setProcessEnvironment(programEnvironment());
    program.start(QStringLiteral(PLOKETA_BINARY),
                  {QStringLiteral("--board=virtual"),
                   QStringLiteral("--trace=%1").arg(QString::fromStdString(file))});
    ASSERT_TRUE(program.waitForStarted(60'000));

    // The first activation's write has reached the file.
    const std::regex activation(R"((^|\n)\d+ W 0x378 0x00\n)");
    ASSERT_TRUE(eventually([&] {
        const std::string text = readFile(file);
        // In a dump: anything after the initial values.
        const std::size_t dumped = text.find("$end\n", text.find("$dumpvars\n"));
        return vcd ? dumped != std::string::npos && text.size() > dumped + 5
                   : std::regex_search(text, activation);
    })) << program.readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60'000));
    const std::string errors = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << errors;
    EXPECT_EQ(errors.find("trace"), std::string::npos) << errors;

    const std::string text = readFile(file);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    if (!vcd) {
        std::istringstream lines(text);
        const std::regex line(R"(\d+ [WR] 0x[0-9A-F]{3,4} 0x[0-9A-F]{2})");
        for (std::string l; std::getline(lines, l);) {
            EXPECT_TRUE(std::regex_match(l, line)) << l;
        }
        EXPECT_TRUE(std::regex_search(text, activation));
        return;
    }
    const VcdFile dump = parseVcd(text);
    const auto data = dump.states("port_378", kLines);
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(data.at(0), (std::pair<std::uint64_t, std::string>{0, "xxxxxxxx"}));
    EXPECT_EQ(data.at(1).second, "00000000");
    // It ends with the time of the close, after the last change.
    EXPECT_GT(dump.endTime, data.back().first);
    EXPECT_NE(text.rfind("\n#" + std::to_string(dump.endTime) + "\n"), std::string::npos);
    EXPECT_EQ(text.size(), text.rfind("\n#") + 2 + std::to_string(dump.endTime).size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, ProgramTrace, ::testing::Values("run.txt", "run.vcd"),
                         [](const auto& info) {
                             return std::string(info.param).substr(4) == "vcd" ? "Vcd" : "Text";
                         });

TEST_F(TraceTest, ProgramRefusesAnUnwritableTraceBeforeAnyWindow) {
    const std::string file = path("missing/run.txt");
    QProcess program;
    ploketa::testing::withoutRawPortAccess(program);
    // Without any window system: the program must stop before it needs one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        env.remove(QString::fromLatin1(name));
    }
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(PLOKETA_BINARY),
                  {QStringLiteral("--trace=%1").arg(QString::fromStdString(file))});
    ASSERT_TRUE(program.waitForFinished(60'000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_EQ(program.readAllStandardError().toStdString(),
              "ploketa: cannot write trace file '" + file + "': No such file or directory\n");
}

// --- The program with every kind of trace target ---------------------------

// Where the trace goes, and what stands in its way.
enum class Target {
    NewFile,          // a file that does not exist yet
    ExistingFile,     // a file holding an earlier trace
    NoReader,         // a FIFO that nobody reads
    ReaderExits,      // a FIFO whose reader takes the header, then goes
    ReaderStalls,     // a FIFO whose reader takes nothing, its buffer full
    FullTmpfs,        // a file on a tmpfs with no room left, mounted privately
    DevFull,          // a link to /dev/full
    MissingDirectory, // a file in a directory that does not exist
    Directory,        // an existing directory
};
enum class Screen { Offscreen, None, Unreachable };
// When the test ends the run with SIGTERM; kNever: it ends by itself.
enum class EndAfter { Never, TraceOpen, FirstRecord, Message, ReaderGone };
// What the target holds after the run.
enum class After { Absent, Untouched, ValidText, ValidVcd, Empty, FifoWithFillerOnly };

struct TargetCase {
    const char* name;
    Target target;
    std::string file; // bytes, in a fresh directory
    Screen screen;
    EndAfter end;
    int exitCode;
    // The program's one line about it (%s: the path, %d: the display), or
    // empty where it says nothing.
    std::string message;
    After after;
};

constexpr int kUnreachableDisplay = 4711; // no X server answers there
constexpr const char* kEarlierTrace = "12 W 0x378 0x00\n";
constexpr std::size_t kPipeSize = 4096;

class TraceTargets : public TraceTest, public ::testing::WithParamInterface<TargetCase> {
protected:
    void TearDown() override {
        for (const int fd : fds_) {
            ::close(fd);
        }
    }
    int keep(int fd) {
        fds_.push_back(fd);
        return fd;
    }
    std::vector<int> fds_;
};

// Everything a FIFO's reader can take now, waiting up to `millis` for the first.
std::string readAvailable(int fd, int millis) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, got.empty() ? millis : 0) > 0) {
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// Whether the program (not the test's child still on its way to exec) has
// `file` open.
bool holdsOpen(pid_t pid, const std::string& file) {
    const std::string proc = "/proc/" + std::to_string(pid);
    char exe[4096];
    const ssize_t length = ::readlink((proc + "/exe").c_str(), exe, sizeof exe);
    if (length <= 0 || QFileInfo(QString::fromUtf8(exe, length)) != QFileInfo(PLOKETA_BINARY)) {
        return false;
    }
    const std::string fds = proc + "/fd";
    QDir dir(QString::fromStdString(fds));
    for (const QString& entry : dir.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        char target[4096];
        const ssize_t n =
            ::readlink((fds + "/" + entry.toStdString()).c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == file) {
            return true;
        }
    }
    return false;
}

// The lines of the program's own ("ploketa: ..."), without the toolkit's.
std::string ownLines(const std::string& errors) {
    std::istringstream in(errors);
    std::string own;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ploketa:", 0) == 0) {
            own += line + "\n";
        }
    }
    return own;
}

std::string format(std::string text, const std::string& path) {
    for (std::size_t at; (at = text.find("%s")) != std::string::npos;) {
        text.replace(at, 2, path);
    }
    const std::string display = std::to_string(kUnreachableDisplay);
    for (std::size_t at; (at = text.find("%d")) != std::string::npos;) {
        text.replace(at, 2, display);
    }
    return text;
}

TEST_P(TraceTargets, NeverHangNorDieAndSayWhatWentWrongOnce) {
    const TargetCase& c = GetParam();
    const std::string base = dir.path().toStdString();
    const std::string file = base + "/" + c.file;
    const std::string outside = base + "/outside"; // what a private mount leaves behind
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((base + "/runtime").c_str(), 0700), 0);

    int reader = -1;
    std::string filler;
    switch (c.target) {
    case Target::NewFile:
    case Target::MissingDirectory:
        break;
    case Target::ExistingFile: {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(kEarlierTrace, f);
        std::fclose(f);
        break;
    }
    case Target::Directory:
        ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
        break;
    case Target::NoReader:
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        break;
    case Target::ReaderExits:
    case Target::ReaderStalls: {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        reader = keep(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(reader, 0);
        if (c.target == Target::ReaderStalls) {
            // The pipe is full before the program comes, and stays so.
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            ASSERT_GE(::fcntl(writer, F_SETPIPE_SZ, static_cast<int>(kPipeSize)), 0);
            for (ssize_t n; (n = ::write(writer, "filler..", 8)) == 8;) {
                filler += "filler..";
            }
            ::close(writer);
            ASSERT_GE(filler.size(), kPipeSize);
        }
        break;
    }
    case Target::FullTmpfs: {
        if (::access("/usr/bin/unshare", X_OK) != 0) {
            GTEST_SKIP() << "unshare(1) is not installed";
        }
        ASSERT_EQ(::mkdir((base + "/tmpfs").c_str(), 0700), 0);
        QProcess probe;
        const QString mountPoint = QString::fromStdString(base + "/tmpfs");
        probe.start(QStringLiteral("unshare"),
                    {QString::fromLatin1(::geteuid() == 0 ? "-m" : "-rm"), QStringLiteral("mount"),
                     QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("probe"),
                     mountPoint});
        if (!probe.waitForFinished(30'000) || probe.exitCode() != 0) {
            GTEST_SKIP() << "no tmpfs in a private mount namespace here: "
                         << probe.readAllStandardError().toStdString();
        }
        break;
    }
    case Target::DevFull:
        ASSERT_EQ(::symlink("/dev/full", file.c_str()), 0);
        break;
    }

    std::vector<std::string> argv{PLOKETA_BINARY, "--board=virtual", "--trace=" + file};
    if (c.target == Target::FullTmpfs) {
        // The program runs in a mount namespace of its own, on a tmpfs of one
        // page that a filler takes up; the shell there saves what the file
        // holds after the run where the test can see it.
        const char* script = "mount -t tmpfs -o size=4k ploketa-test \"$1/tmpfs\" || exit 97\n"
                             "head -c 4096 /dev/zero >\"$1/tmpfs/filler\" 2>/dev/null\n"
                             "\"$2\" --board=virtual \"--trace=$3\" & echo $! >\"$1/outside/pid\"\n"
                             "wait $!; status=$?\n"
                             "cp \"$3\" \"$1/outside/result\"\n"
                             "exit $status\n";
        argv = {"/usr/bin/unshare",
                ::geteuid() == 0 ? "-m" : "-rm",
                "/bin/sh",
                "-c",
                script,
                "sh",
                base,
                PLOKETA_BINARY,
                file};
    }
    RawProgram::Environment env{{"XDG_RUNTIME_DIR", base + "/runtime"},
                                {"QT_QPA_PLATFORM", std::nullopt},
                                {"WAYLAND_DISPLAY", std::nullopt},
                                {"DISPLAY", std::nullopt}};
    if (c.screen == Screen::Offscreen) {
        env["QT_QPA_PLATFORM"] = "offscreen";
    } else if (c.screen == Screen::Unreachable) {
        env["DISPLAY"] = ":" + std::to_string(kUnreachableDisplay);
    }
    const std::string errorFile = base + "/stderr";
    RawProgram program;
    ASSERT_TRUE(program.start(argv, env, errorFile));

    // The program that the signal is for.
    pid_t pid = program.pid();
    if (c.target == Target::FullTmpfs) {
        ASSERT_TRUE(eventually([&] { return !readFile(outside + "/pid").empty(); }));
        pid = static_cast<pid_t>(std::stol(readFile(outside + "/pid")));
    }
    std::string got; // what the reader has taken
    const auto ready = [&] {
        switch (c.end) {
        case EndAfter::Never:
            return true;
        case EndAfter::TraceOpen:
            return holdsOpen(pid, file);
        case EndAfter::FirstRecord: {
            const std::string text = readFile(file);
            const std::size_t dumped = text.find("$end\n", text.find("$dumpvars\n"));
            return text != kEarlierTrace && !text.empty() &&
                   (trace::formatForPath(file) == TraceFormat::Text ||
                    (dumped != std::string::npos && text.size() > dumped + 5));
        }
        case EndAfter::Message:
            return readFile(errorFile).find("ploketa: trace file") != std::string::npos;
        case EndAfter::ReaderGone: {
            got += readAvailable(reader, 100);
            if (got.find("$enddefinitions") == std::string::npos) {
                return false;
            }
            EXPECT_NO_THROW(parseVcd(got.substr(0, got.rfind('\n') + 1))) << got;
            ::close(reader); // the reader goes
            fds_.clear();
            return true;
        }
        }
        return false;
    };
    if (c.end != EndAfter::Never) {
        ASSERT_TRUE(eventually([&] { return program.wait(0) || ready(); })) << readFile(errorFile);
        ASSERT_TRUE(program.running()) << "ended before it was told to:\n" << readFile(errorFile);
        ::kill(pid, SIGTERM);
    }
    // Bounded: at most a few seconds, however loaded the machine.
    const bool ended = program.wait(30'000);
    const std::string errors = readFile(errorFile);
    ASSERT_TRUE(ended) << "still running 30 s on:\n" << errors;
    if (c.target == Target::FullTmpfs && program.exitCode() == 97) {
        GTEST_SKIP() << "the tmpfs could not be mounted: " << errors;
    }
    EXPECT_TRUE(program.exited()) << "died of signal " << program.termSignal() << ":\n" << errors;
    EXPECT_EQ(program.exitCode(), c.exitCode) << errors;
    EXPECT_EQ(ownLines(errors), c.message.empty() ? "" : format(c.message, file) + "\n") << errors;

    struct stat st {};
    const bool exists = ::lstat(file.c_str(), &st) == 0;
    switch (c.after) {
    case After::Absent:
        EXPECT_FALSE(exists);
        break;
    case After::Untouched:
        ASSERT_TRUE(exists);
        if (c.target == Target::Directory) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        } else if (c.target == Target::NoReader || c.target == Target::ReaderExits) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else if (c.target == Target::DevFull) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(QFileInfo(QString::fromStdString(file)).symLinkTarget(),
                      QStringLiteral("/dev/full"));
        } else {
            EXPECT_EQ(readFile(file), kEarlierTrace);
        }
        break;
    case After::ValidText: {
        const std::string text = readFile(file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::istringstream lines(text);
        const std::regex line(R"(\d+ [WR] 0x[0-9A-F]{3} 0x[0-9A-F]{2})");
        for (std::string l; std::getline(lines, l);) {
            EXPECT_TRUE(std::regex_match(l, line)) << l;
        }
        break;
    }
    case After::ValidVcd:
        EXPECT_NO_THROW(parseVcd(readFile(file)));
        break;
    case After::Empty:
        ASSERT_EQ(::stat((outside + "/result").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        break;
    case After::FifoWithFillerOnly:
        // Nothing of the program's, not even part of a record, got in.
        EXPECT_EQ(readAvailable(reader, 1000), filler);
        break;
    }
    // Nothing else appeared beside it (a file of another name, say).
    std::vector<std::string> names;
    DIR* listing = ::opendir(base.c_str());
    ASSERT_NE(listing, nullptr);
    for (const dirent* entry; (entry = ::readdir(listing)) != nullptr;) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "outside" && name != "runtime" &&
            name != "stderr" && name != "tmpfs") {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    EXPECT_EQ(names, exists ? std::vector<std::string>{c.file} : std::vector<std::string>{});
}

// A device named on the command line (--lpt1) is opened by the bytes given:
// a file whose name is not UTF-8 is found, and told apart from its
// neighbour that differs in one such byte.
struct DeviceNameCase {
    const char* name;
    bool exists;
    const char* refusal; // what the port layer says of the file
};

class DeviceNames : public TraceTest, public ::testing::WithParamInterface<DeviceNameCase> {};

TEST_P(DeviceNames, ReachTheSystemAsGiven) {
    const std::string base = dir.path().toStdString();
    const std::string device = base + "/port\xff\xfe";
    std::fclose(std::fopen((base + "/port\xff\xfd").c_str(), "w")); // the neighbour
    if (GetParam().exists) {
        std::fclose(std::fopen(device.c_str(), "w")); // a file, but no port
    }
    RawProgram program;
    const std::string errorFile = base + "/stderr";
    ASSERT_TRUE(program.start({PLOKETA_BINARY, "--board=hardware", "--lpt1=" + device},
                              {{"QT_QPA_PLATFORM", "offscreen"}}, errorFile));
    const std::string said = "ploketa: LPT1 (0x378): " + device + ": " + GetParam().refusal;
    ASSERT_TRUE(eventually([&] {
        return program.wait(0) || readFile(errorFile).find(said) != std::string::npos;
    })) << readFile(errorFile);
    program.signal(SIGTERM);
    ASSERT_TRUE(program.wait(30'000));
    EXPECT_NE(readFile(errorFile).find(said), std::string::npos) << readFile(errorFile);
}

INSTANTIATE_TEST_SUITE_P(Lpt1, DeviceNames,
                         ::testing::Values(DeviceNameCase{"Existing", true,
                                                          "not a parallel port device"},
                                           DeviceNameCase{"Missing", false, "no such device file"}),
                         [](const auto& info) { return std::string(info.param.name); });

const std::string kCannotWrite = "ploketa: cannot write trace file '%s': ";
const std::string kIncomplete = "ploketa: trace file '%s' is incomplete: ";

INSTANTIATE_TEST_SUITE_P(
    Sinks, TraceTargets,
    ::testing::Values(
        TargetCase{
            "FifoWithoutReader", Target::NoReader, "run.txt", Screen::Offscreen, EndAfter::Never, 2,
            kCannotWrite + "no program reads the pipe (start its reader first)", After::Untouched},
        TargetCase{"ReaderExits", Target::ReaderExits, "run.vcd", Screen::Offscreen,
                   EndAfter::ReaderGone, 4, kIncomplete + "its reader has gone (Broken pipe)",
                   After::Untouched},
        TargetCase{"ReaderStalls", Target::ReaderStalls, "run.vcd", Screen::Offscreen,
                   EndAfter::TraceOpen, 4,
                   kIncomplete + "its reader did not take the rest within 2 s of the end",
                   After::FifoWithFillerOnly},
        TargetCase{"TinyTmpfs", Target::FullTmpfs, "tmpfs/run.txt", Screen::Offscreen,
                   EndAfter::Message, 4, kIncomplete + "No space left on device", After::Empty},
        TargetCase{"DevFullText", Target::DevFull, "full.txt", Screen::Offscreen, EndAfter::Message,
                   4, kIncomplete + "No space left on device", After::Untouched},
        TargetCase{"DevFullVcd", Target::DevFull, "full.vcd", Screen::Offscreen, EndAfter::Message,
                   4, kIncomplete + "No space left on device", After::Untouched},
        TargetCase{"UnwritablePath", Target::MissingDirectory, "missing/run.txt", Screen::None,
                   EndAfter::Never, 2, kCannotWrite + "No such file or directory", After::Absent},
        TargetCase{"Directory", Target::Directory, "run.vcd", Screen::None, EndAfter::Never, 2,
                   kCannotWrite + "Is a directory", After::Untouched},
        TargetCase{"NonUtf8Name", Target::NewFile, "\xff\xfe.txt", Screen::Offscreen,
                   EndAfter::FirstRecord, 0, "", After::ValidText},
        TargetCase{"NonUtf8NameVcd", Target::NewFile, "r\xfcn.vcd", Screen::Offscreen,
                   EndAfter::FirstRecord, 0, "", After::ValidVcd},
        TargetCase{"ExistingFileWithoutDisplay", Target::ExistingFile, "run.txt", Screen::None,
                   EndAfter::Never, 1,
                   "ploketa: no display to show the window on (neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set)",
                   After::Untouched},
        TargetCase{"ExistingFileUnreachableDisplay", Target::ExistingFile, "run.vcd",
                   Screen::Unreachable, EndAfter::Never, 1,
                   "ploketa: cannot show the window: could not connect to display :%d (check "
                   "that DISPLAY or WAYLAND_DISPLAY names a display server that runs)",
                   After::Untouched},
        TargetCase{"NewFileWithoutDisplay", Target::NewFile, "run.vcd", Screen::None,
                   EndAfter::Never, 1,
                   "ploketa: no display to show the window on (neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set)",
                   After::Absent},
        TargetCase{"ExistingFileReplacedOnceTheWindowIsUp", Target::ExistingFile, "run.txt",
                   Screen::Offscreen, EndAfter::FirstRecord, 0, "", After::ValidText}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
