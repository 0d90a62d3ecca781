// The logic view's parts without widgets: the recorder of the port's lines,
// the decoder that names what the traffic means, the measurements, and the
// Value Change Dump of the held samples.
#include "board/virtual_board.h"
#include "link/port_io.h"
#include "scope/decoder.h"
#include "scope/lines.h"
#include "scope/measure.h"
#include "scope/samples.h"
#include "scope/vcd.h"
#include "support/vcd_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace ploketa;
using scope::Label;
using scope::LabelKind;

namespace {

constexpr std::uint16_t kBase = 0x378;

// A virtual board on a port space of its own, a recorder watching it, and
// the transfers' byte sequences written with exact waits on a test clock.
struct Rig {
    std::int64_t clockUs = 5'000'000;
    PortSpace space;
    std::shared_ptr<board::VirtualBoard> board =
        std::make_shared<board::VirtualBoard>([this] { return clockUs; });
    std::unique_ptr<scope::SampleRecorder> recorder;

    Rig() {
        space.attach(kBase, kLptSpan, board);
        recorder = std::make_unique<scope::SampleRecorder>(space, [this] { return clockUs; });
        recorder->setBase(kBase);
    }
    void waitMs(double ms) { clockUs += static_cast<std::int64_t>(ms * 1000); }
    void write(std::uint8_t value, double thenMs = 0) {
        space.out(kBase, value);
        waitMs(thenMs);
    }
    void read() { (void)space.in(kBase + 1); }

    // Bits `from` .. `to` - 1 of an output transfer (pattern D1 first).
    void outputBits(const std::string& pattern, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (pattern.at(i) == '1') {
                write(0x02, 3), write(0x06, 10), write(0x02, 10);
            } else {
                write(0x00, 3), write(0x04, 3), write(0x00, 3);
            }
        }
    }
    void latch(double ms = 100) { write(0x01, ms), write(0x00); }
    void output(const std::string& pattern) {
        outputBits(pattern, 0, 8);
        latch();
    }
    void pulse(double ms = 10) { write(0x0C, ms), write(0x04); }
    // A reading: load, then pulses with a read after each of the first
    // `from` .. `to` - 1 (of 8), the ninth pulse when it gets to the end.
    void readingStart(double loadMs = 10) { write(0x00, loadMs), write(0x10); }
    void readingPulses(int from, int to) {
        for (int k = from; k < to; ++k) {
            pulse();
            read();
        }
        if (to == 8) {
            pulse();
        }
    }
    void reading() {
        readingStart();
        readingPulses(0, 8);
    }
    // Switches as the panel shows them, 8 first.
    void setSwitches(const std::string& leftToRight) {
        board->setSwitches(Pattern::fromText(leftToRight).value());
    }

    [[nodiscard]] std::vector<Label> labels() const { return scope::decode(recorder->copy()); }
    [[nodiscard]] std::vector<std::string> texts(std::initializer_list<LabelKind> kinds) const {
        std::vector<std::string> out;
        for (const Label& l : labels()) {
            if (std::find(kinds.begin(), kinds.end(), l.kind) != kinds.end()) {
                out.push_back(l.text);
            }
        }
        return out;
    }
};

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) {
        out += (out.empty() ? "" : " | ") + t;
    }
    return out;
}

// Whether `needles` appear in `texts` in this order (others may lie between).
bool inOrder(const std::vector<std::string>& texts, const std::vector<std::string>& needles) {
    auto it = texts.begin();
    for (const std::string& n : needles) {
        it = std::find(it, texts.end(), n);
        if (it == texts.end()) {
            return false;
        }
        ++it;
    }
    return true;
}

// --- Output transfers --------------------------------------------------------

struct OutputCase {
    const char* name;
    const char* pattern; // D1 first
    const char* bits;
    const char* latch;
};

class OutputDecode : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputDecode, NamesEachBitsDiodeAndTheLatchedByte) {
    const OutputCase& c = GetParam();
    Rig rig;
    rig.write(0x00, 50);
    rig.output(c.pattern);
    EXPECT_EQ(joined(rig.texts({LabelKind::OutBit})), c.bits);
    EXPECT_EQ(joined(rig.texts({LabelKind::Latch})), c.latch);
    // Timed as the transfer times itself: nothing short, nothing interleaved.
    EXPECT_EQ(joined(rig.texts({LabelKind::Short, LabelKind::Interleave})), "");
    // The byte named is the one the board lights.
    const auto labels = rig.labels();
    const auto latch = std::find_if(labels.begin(), labels.end(),
                                    [](const Label& l) { return l.kind == LabelKind::Latch; });
    ASSERT_NE(latch, labels.end());
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ((latch->value >> (n - 1) & 1) != 0, rig.board->diode(n)) << "D" << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, OutputDecode,
    ::testing::Values(
        OutputCase{"D1AndD8", "10000001", "1→D1 | 0→D2 | 0→D3 | 0→D4 | 0→D5 | 0→D6 | 0→D7 | 1→D8",
                   "latch 10000001 D8 D1"},
        OutputCase{"D2AndD7", "01000010", "0→D1 | 1→D2 | 0→D3 | 0→D4 | 0→D5 | 0→D6 | 1→D7 | 0→D8",
                   "latch 01000010 D7 D2"},
        OutputCase{"D1Only", "10000000", "1→D1 | 0→D2 | 0→D3 | 0→D4 | 0→D5 | 0→D6 | 0→D7 | 0→D8",
                   "latch 00000001 D1"},
        OutputCase{"D3Only", "00100000", "0→D1 | 0→D2 | 1→D3 | 0→D4 | 0→D5 | 0→D6 | 0→D7 | 0→D8",
                   "latch 00000100 D3"},
        OutputCase{"AllOff", "00000000", "0→D1 | 0→D2 | 0→D3 | 0→D4 | 0→D5 | 0→D6 | 0→D7 | 0→D8",
                   "latch 00000000 none"},
        OutputCase{"AllOn", "11111111", "1→D1 | 1→D2 | 1→D3 | 1→D4 | 1→D5 | 1→D6 | 1→D7 | 1→D8",
                   "latch 11111111 D8 D7 D6 D5 D4 D3 D2 D1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputDecodeInProgress, NamesTheBitsBeforeTheLatchAsGuessesAndFixesThemAtIt) {
    Rig rig;
    rig.write(0x00, 50);
    rig.outputBits("11000000", 0, 2);
    EXPECT_EQ(joined(rig.texts({LabelKind::OutBit})), "1→D1? | 1→D2?");
    rig.outputBits("11000000", 2, 8);
    rig.latch();
    EXPECT_EQ(joined(rig.texts({LabelKind::OutBit})).rfind("1→D1 | 1→D2 | 0→D3 | ", 0), 0u)
        << joined(rig.texts({LabelKind::OutBit}));
}

// --- Input transfers ---------------------------------------------------------

struct InputCase {
    const char* name;
    const char* switches; // P8 first, as the panel shows them
    const char* bits;
    const char* byte;
};

class InputDecode : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputDecode, NamesTheLoadEachSwitchReadAndTheByte) {
    const InputCase& c = GetParam();
    Rig rig;
    rig.setSwitches(c.switches);
    rig.write(0x04, 50);
    rig.reading();
    EXPECT_EQ(joined(rig.texts({LabelKind::Load})), "load");
    EXPECT_EQ(joined(rig.texts({LabelKind::InBit})), c.bits);
    EXPECT_EQ(joined(rig.texts({LabelKind::InByte})), c.byte);
    EXPECT_EQ(joined(rig.texts({LabelKind::Short, LabelKind::Interleave})), "");
}

INSTANTIATE_TEST_SUITE_P(
    Switches, InputDecode,
    ::testing::Values(
        InputCase{"P8P6P1", "10100001", "P8=1 | P7=0 | P6=1 | P5=0 | P4=0 | P3=0 | P2=0 | P1=1",
                  "read 10100001 P8 P6 P1"},
        InputCase{"None", "00000000", "P8=0 | P7=0 | P6=0 | P5=0 | P4=0 | P3=0 | P2=0 | P1=0",
                  "read 00000000 none"},
        InputCase{"All", "11111111", "P8=1 | P7=1 | P6=1 | P5=1 | P4=1 | P3=1 | P2=1 | P1=1",
                  "read 11111111 P8 P7 P6 P5 P4 P3 P2 P1"},
        InputCase{"P7", "01000000", "P8=0 | P7=1 | P6=0 | P5=0 | P4=0 | P3=0 | P2=0 | P1=0",
                  "read 01000000 P7"},
        InputCase{"P1", "00000001", "P8=0 | P7=0 | P6=0 | P5=0 | P4=0 | P3=0 | P2=0 | P1=1",
                  "read 00000001 P1"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Transfers inside transfers ------------------------------------------------

TEST(InterleavedDecode, AnOutputInsideAnOutputPushesTheOuterBitsOutAsTheChipDoes) {
    Rig rig;
    rig.write(0x00, 50);
    rig.outputBits("00000000", 0, 3); // the outer transfer, all off
    rig.output("11111111");           // a second press of Upisi inside its wait
    rig.outputBits("00000000", 3, 8);
    rig.latch();
    const auto texts = rig.texts({LabelKind::OutBit, LabelKind::Latch, LabelKind::Interleave});
    // The ninth bit since the last latch is the inner transfer's sixth.
    EXPECT_TRUE(inOrder(texts, {"0→lost", "0→lost", "0→lost", "1→D1", "1→D5",
                                "interleaved: a ninth bit before the latch", "1→D6", "1→D8",
                                "latch 11111111 D8 D7 D6 D5 D4 D3 D2 D1", "0→D4", "0→D8",
                                "latch 00000111 D3 D2 D1"}))
        << joined(texts);
    // The board agrees with the last latch named.
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(rig.board->diode(n), n <= 3) << "D" << n;
    }
}

TEST(InterleavedDecode, AReadingInsideAnOutputShiftsOneBitInPassing) {
    Rig rig;
    rig.setSwitches("00000001");
    rig.write(0x00, 50);
    rig.outputBits("10000000", 0, 2);
    rig.reading(); // Ocitaj pressed inside the output's wait
    rig.outputBits("10000000", 2, 8);
    rig.latch();
    const auto texts =
        rig.texts({LabelKind::OutBit, LabelKind::Latch, LabelKind::Interleave, LabelKind::InByte});
    // The reading's first clock pulse shifts the 74HC595 once more: D1's bit
    // falls off the end before the latch.
    EXPECT_TRUE(inOrder(texts, {"1→lost", "0→D1", "interleaved: a reading inside an output",
                                "read 00000001 P1", "latch 00000000 none"}))
        << joined(texts);
    EXPECT_FALSE(rig.board->diode(1));
}

TEST(InterleavedDecode, AnOutputInsideAReadingLoadsTheSwitchesAgain) {
    Rig rig;
    rig.setSwitches("10000000"); // only P8
    rig.write(0x04, 50);
    rig.readingStart();
    rig.readingPulses(0, 3); // P8, P7, P6 read
    rig.output("00000000");  // Upisi inside the reading's wait
    rig.readingPulses(3, 8);
    const auto texts =
        rig.texts({LabelKind::InBit, LabelKind::Interleave, LabelKind::Load, LabelKind::InByte});
    // The output's clock reloads the 74HC165: the reading goes on from P8.
    EXPECT_TRUE(
        inOrder(texts, {"load", "P8=1", "P7=0", "P6=0", "interleaved: a load inside a reading",
                        "load", "P8=1", "P7=0", "P6=0", "P5=0", "P4=0"}))
        << joined(texts);
    EXPECT_EQ(joined(rig.texts({LabelKind::InByte})), "");
}

TEST(InterleavedDecode, AReadingInsideAReadingIsMarkedWhereItBegins) {
    Rig rig;
    rig.setSwitches("11111111");
    rig.write(0x04, 50);
    rig.readingStart();
    rig.readingPulses(0, 4);
    rig.reading();
    rig.readingPulses(4, 8);
    const auto texts = rig.texts({LabelKind::InBit, LabelKind::Interleave, LabelKind::InByte});
    // The inner reading completes; the outer one then reads the zeros shifted
    // in behind the switches.
    EXPECT_TRUE(inOrder(texts, {"P5=1", "interleaved: a load inside a reading", "P8=1", "P1=1",
                                "read 11111111 P8 P7 P6 P5 P4 P3 P2 P1", "0 (no switch)"}))
        << joined(texts);
}

// --- Pulses shorter than their waits ---------------------------------------------

struct ShortCase {
    const char* name;
    void (*traffic)(Rig&);
    const char* expected; // the Short labels, joined
};

class ShortPulses : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortPulses, AreMarkedWithTheirWidthAndTheirWait) {
    const ShortCase& c = GetParam();
    Rig rig;
    rig.write(0x00, 50);
    c.traffic(rig);
    EXPECT_EQ(joined(rig.texts({LabelKind::Short})), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortPulses,
    ::testing::Values(
        ShortCase{"LatchOf60ms", [](Rig& r) { r.latch(60); }, "d0_latch high 60 ms < 100 ms"},
        ShortCase{"LatchOf100ms", [](Rig& r) { r.latch(100); }, ""},
        ShortCase{"ReadClockOf4ms", [](Rig& r) { r.pulse(4); }, "d3_clock high 4 ms < 10 ms"},
        ShortCase{"ShiftClockHighFor2ms", [](Rig& r) { r.write(0x04, 2), r.write(0x00, 5); },
                  "d2_shift_clock_load high 2 ms < 3 ms"},
        ShortCase{"ShiftClockLowFor1ms",
                  [](Rig& r) { r.write(0x04, 5), r.write(0x00, 1), r.write(0x04, 5); },
                  "d2_shift_clock_load low 1 ms < 3 ms"},
        // The wait counts steps of the tick counter: 2.1 ms of real time
        // that spans three steps is what a wait of 3 gives.
        ShortCase{"ThreeTickStepsIn2Point1ms",
                  [](Rig& r) {
                      r.waitMs(0.9);
                      r.write(0x04, 2.1);
                      r.write(0x00, 5);
                  },
                  ""},
        ShortCase{"LoadOf4ms",
                  [](Rig& r) {
                      r.readingStart(4);
                      r.readingPulses(0, 8);
                  },
                  "load 4 ms < 10 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The recorder ------------------------------------------------------------------

TEST(Recorder, KeepsTheNewestSamplesAndFindsThemByTime) {
    Rig rig;
    const std::uint64_t count = scope::SampleRecorder::kCapacity + 100;
    for (std::uint64_t i = 0; i < count; ++i) {
        rig.write(static_cast<std::uint8_t>(i & 0xFF), 1);
    }
    const auto& r = *rig.recorder;
    EXPECT_EQ(r.end(), count);
    EXPECT_EQ(r.held(), scope::SampleRecorder::kCapacity);
    EXPECT_EQ(r.first(), 100u);
    EXPECT_EQ(r.at(r.first()).data, 100);
    EXPECT_EQ(r.last().data, static_cast<std::uint8_t>((count - 1) & 0xFF));
    // Sample n was stamped at 5 s + n ms.
    const std::int64_t t = 5'000'000 + 40'000 * 1000 + 500;
    EXPECT_EQ(r.upperBound(t), 40'001u);
    EXPECT_EQ(r.upperBound(0), r.first());
    EXPECT_EQ(r.upperBound(rig.clockUs), r.end());
    EXPECT_EQ(r.originUs(), 5'000'000);
}

TEST(Recorder, WatchesOnlyItsPortOrTheSelectedOne) {
    Rig rig;
    rig.space.out(0x278, 0x06);
    (void)rig.space.in(0x279);
    EXPECT_TRUE(rig.recorder->empty());
    rig.write(0x06);
    rig.read();
    ASSERT_EQ(rig.recorder->end(), 2u);
    EXPECT_EQ(rig.recorder->at(1).data, 0x06);
    EXPECT_TRUE(rig.recorder->at(1).read);
    EXPECT_EQ(rig.recorder->at(1).status, board::kIdleStatus);

    rig.recorder->setBase(std::nullopt);
    selectPort(kLptPorts[1].base);
    rig.write(0x01); // LPT1 is no longer the panel's port
    rig.space.out(0x278, 0x04);
    EXPECT_EQ(rig.recorder->end(), 3u);
    EXPECT_EQ(rig.recorder->last().data, 0x04);
    selectPort(kLptPorts[0].base);
}

TEST(Recorder, TellsOfTheFirstSampleAfterBeingArmedOnlyOnce) {
    Rig rig;
    int wakes = 0;
    rig.recorder->setWakeHandler([&] { ++wakes; });
    rig.write(0x01);
    EXPECT_EQ(wakes, 0); // not armed
    rig.recorder->armWake();
    rig.write(0x00);
    rig.write(0x01);
    rig.read();
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(rig.recorder->wakeArmed());
}

TEST(Recorder, StampsNeverGoBackwards) {
    Rig rig;
    rig.write(0x01);
    rig.clockUs -= 500;
    rig.write(0x00);
    EXPECT_EQ(rig.recorder->at(1).timeUs, rig.recorder->at(0).timeUs);
}

// --- Measurements ------------------------------------------------------------

TEST(Measure, PulseWidthAndGapToTheNextEdge) {
    Rig rig;
    rig.write(0x00, 50);
    rig.output("10000000"); // D1: data high 23 ms, clock high 10 ms then low 10 + 3 ms
    const std::int64_t t0 = 5'000'000 + 50'000;
    // The first clock pulse: it rises 3 ms into the slot and lasts 10 ms.
    const auto clock = scope::pulseAt(*rig.recorder, scope::kShiftClockLoad, t0 + 5'000, 1'000'000);
    ASSERT_TRUE(clock);
    EXPECT_TRUE(clock->high);
    EXPECT_EQ(clock->startUs, t0 + 3'000);
    EXPECT_EQ(clock->widthUs(), 10'000);
    EXPECT_EQ(clock->gapUs(), 10'000 + 3'000); // low until the next slot's clock
    // Data of D1 high for the whole slot, then low through bits 2 to 8.
    const auto data = scope::pulseAt(*rig.recorder, scope::kSerialData, t0 + 1'000, 1'000'000);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->widthUs(), 23'000);
    EXPECT_EQ(data->gapUs(), std::nullopt); // the line never rises again
    // The latch: 100 ms high, and the end of the record after it.
    const std::int64_t latchAt = t0 + 23'000 + 7 * 9'000;
    const auto latch = scope::pulseAt(*rig.recorder, scope::kLatch, latchAt + 1, 1'000'000);
    ASSERT_TRUE(latch);
    EXPECT_EQ(latch->startUs, latchAt);
    EXPECT_EQ(latch->widthUs(), 100'000);
    // Before the first sample there is nothing to measure.
    EXPECT_FALSE(scope::pulseAt(*rig.recorder, scope::kLatch, t0 - 60'000, 1'000'000));
}

struct EdgeCase {
    std::int64_t offsetUs; // from the first slot's start
    std::int64_t withinUs;
    int line;
    std::optional<std::int64_t> expectedOffset;
};

class NearestEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(NearestEdge, SnapsToTheClosestEdgeInReach) {
    const EdgeCase& c = GetParam();
    Rig rig;
    rig.write(0x00, 50);
    rig.outputBits("10000000", 0, 1); // edges at +0 (data), +3 (clock up), +13 (clock down)
    rig.write(0x00, 10);              // +23: data down
    const std::int64_t t0 = 5'000'000 + 50'000;
    const auto edge = scope::nearestEdge(*rig.recorder, t0 + c.offsetUs, c.withinUs, c.line);
    if (c.expectedOffset) {
        ASSERT_TRUE(edge);
        EXPECT_EQ(*edge - t0, *c.expectedOffset);
    } else {
        EXPECT_FALSE(edge);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NearestEdge,
    ::testing::Values(EdgeCase{1'000, 5'000, -1, 0},     // data up, 1 ms before
                      EdgeCase{2'000, 5'000, -1, 3'000}, // clock up, 1 ms after
                      EdgeCase{1'500, 5'000, -1, 0},     // a tie goes to the earlier
                      EdgeCase{8'000, 2'000, -1, std::nullopt},
                      EdgeCase{1'000, 5'000, scope::kShiftClockLoad, 3'000},
                      EdgeCase{15'000, 20'000, scope::kSerialData, 23'000},
                      EdgeCase{12'000, 5'000, scope::kLatch, std::nullopt}));

TEST(Measure, CursorReadoutsAndDurations) {
    EXPECT_EQ(scope::formatDuration(350), "350 µs");
    EXPECT_EQ(scope::formatDuration(10'500), "10.500 ms");
    EXPECT_EQ(scope::formatDuration(-3'000), "-3.000 ms");
    EXPECT_EQ(scope::formatDuration(12'345'678), "12.346 s");
    EXPECT_EQ(scope::cursorReadout(1'120'000, 1'130'500, 1'000'000),
              "C1 120.000 ms  C2 130.500 ms  Δ 10.500 ms");
    EXPECT_EQ(scope::cursorReadout(1'130'500, 1'120'000, 1'000'000),
              "C1 130.500 ms  C2 120.000 ms  Δ -10.500 ms");
    EXPECT_EQ(scope::cursorReadout(std::nullopt, 1'000'400, 1'000'000), "C2 400 µs");
    EXPECT_EQ(scope::cursorReadout(std::nullopt, std::nullopt, 0), "");
}

TEST(Measure, WidthsCountTheTickCountersSteps) {
    EXPECT_EQ(scope::tickSpan(999, 3'000), 3);
    EXPECT_EQ(scope::tickSpan(1'000, 3'999), 2);
    EXPECT_TRUE(scope::tooShort(scope::kLatch, true, 0, 99'999));
    EXPECT_FALSE(scope::tooShort(scope::kLatch, true, 0, 100'000));
    EXPECT_FALSE(scope::tooShort(scope::kLatch, false, 0, 1)); // no wait between latches
    EXPECT_FALSE(scope::tooShort(scope::kClock, false, 0, 1)); // the gap of a read
    EXPECT_TRUE(scope::tooShort(scope::kClock, true, 0, 9'999));
}

// --- The held samples as a Value Change Dump ---------------------------------

TEST(SamplesVcd, ReadsBackAsTheLinesWere) {
    Rig rig;
    rig.setSwitches("10000000");
    rig.write(0x00, 50);
    rig.output("10000001");
    rig.reading();
    const std::string text = scope::samplesVcd(rig.recorder->copy(), kBase, "ploketa test");
    ploketa::testing::VcdFile vcd;
    ASSERT_NO_THROW(vcd = ploketa::testing::parseVcd(text)) << text.substr(0, 400);
    EXPECT_EQ(vcd.timescale, "1us");
    const auto* latch = vcd.find("port_378", "lpt1_d0_latch");
    const auto* select = vcd.find("port_379", "lpt1_s4_select_serial_out");
    ASSERT_TRUE(latch && select);
    // The latch pulse: up 23 + 6 * 9 + 23 ms after the start, 100 ms long.
    const std::uint64_t up = 50'000 + 23'000 + 6 * 9'000 + 23'000;
    EXPECT_EQ(latch->at(up - 1), "0");
    EXPECT_EQ(latch->at(up), "1");
    EXPECT_EQ(latch->at(up + 100'000), "0");
    // A wire gets a value where it changes: the latch at the first write and
    // the pulse; Select at the first read (switch 8) and the second, and
    // not at the six reads that follow, all 0.
    EXPECT_EQ(latch->valuesAfterDump(), (std::vector<std::string>{"0", "1", "0"}));
    EXPECT_EQ(select->valuesAfterDump(), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(vcd.repeatedValues(), std::vector<std::string>{});
}

TEST(SamplesVcd, AFlippedSwitchMovesTheStatusLinesNotTheDataLines) {
    Rig rig;
    rig.write(0x04, 10);
    // The board's Select moved with no access (0x6F to 0x7F): it tells the
    // recorder as the virtual board's window does.
    rig.recorder->seed(0x04, 0x7F);
    const std::string text = scope::samplesVcd(rig.recorder->copy(), kBase);
    const ploketa::testing::VcdFile vcd = ploketa::testing::parseVcd(text);
    const auto* shift = vcd.find("port_378", "lpt1_d2_shift_clock_load");
    const auto* select = vcd.find("port_379", "lpt1_s4_select_serial_out");
    ASSERT_TRUE(shift && select);
    // The one write, and no second one at the flip.
    ASSERT_EQ(rig.recorder->copy().size(), 2u);
    EXPECT_EQ(shift->valuesAfterDump(), std::vector<std::string>{"1"});
    EXPECT_EQ(select->valuesAfterDump(), std::vector<std::string>{"1"});
}

} // namespace
