// What the recorder of port accesses (--trace) writes: its text lines, one
// per access, and its Value Change Dumps, as the waveform tools read them.
#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/transfers.h"
#include "support/fake_ticks.h"
#include "support/recording_port.h"
#include "support/trace_fixture.h"
#include "support/vcd_reader.h"
#include "trace/trace_format.h"
#include "trace/trace_recorder.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

using namespace ploketa;
using namespace ploketa::testing;
using trace::TraceFormat;
using trace::TraceRecorder;

namespace {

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

} // namespace
