// The logic view's parts beside the decoder: the recorder of the port's
// lines, the measurements, and the Value Change Dump of the held samples.
#include "link/port_io.h"
#include "scope/lines.h"
#include "scope/measure.h"
#include "scope/samples.h"
#include "scope/vcd.h"
#include "support/scope_rig.h"
#include "support/vcd_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ploketa;
using namespace ploketa::testing;

namespace {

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
    const std::string text = scope::samplesVcd(rig.recorder->copy(), Rig::kBase, "ploketa test");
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
    const std::string text = scope::samplesVcd(rig.recorder->copy(), Rig::kBase);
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
