// The logic view's decoder on a recorded virtual board: what it names in
// output and input transfers, in transfers inside transfers, and in pulses
// shorter than their waits.
#include "scope/decoder.h"
#include "support/scope_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace ploketa;
using namespace ploketa::testing;
using scope::Label;
using scope::LabelKind;

namespace {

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

// A record that begins with a reading's first write (a trace of `ploketa
// read`): the load begins at that write, not before the record.
TEST(InputDecodeFromTheStart, TheLoadBeginsAtTheFirstWrite) {
    scope::Decoder decoder;
    for (const scope::Sample& s :
         {scope::Sample{5'000, 0x00, 0x00, false}, scope::Sample{15'000, 0x10, 0x00, false},
          scope::Sample{25'000, 0x0C, 0x00, false}}) {
        decoder.feed(s);
    }
    const auto& labels = decoder.labels();
    const auto load = std::find_if(labels.begin(), labels.end(),
                                   [](const Label& l) { return l.kind == LabelKind::Load; });
    ASSERT_NE(load, labels.end());
    EXPECT_EQ(load->startUs, 5'000);
    EXPECT_EQ(load->endUs, 25'000);
}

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

} // namespace
