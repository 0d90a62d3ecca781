// The output and input transfers: bytes, the waits between them, the status
// bit read, and the indicators painted.
#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/transfers.h"
#include "support/fake_ticks.h"
#include "support/recording_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ploketa;
using namespace ploketa::testing;

namespace {

// One write and the wait that follows it, in milliseconds.
struct Step {
    std::uint8_t value;
    int waitAfter;
};

std::vector<Step> outputBit(bool on) {
    if (on) {
        return {{0x02, 3}, {0x06, 10}, {0x02, 10}};
    }
    return {{0x00, 3}, {0x04, 3}, {0x00, 3}};
}

std::vector<Step> outputTransfer(const std::string& diodes /* D1 first */) {
    std::vector<Step> steps;
    for (char c : diodes) {
        const auto bit = outputBit(c == '1');
        steps.insert(steps.end(), bit.begin(), bit.end());
    }
    steps.push_back({0x01, 100});
    steps.push_back({0x00, 0});
    return steps;
}

// A fake counter that advances one millisecond per reading, and a recorder
// on LPT1 that logs the counter's value at each access. A wait of ms makes
// ms + 1 readings (its start reading and one after each dispatch), so two
// writes with a wait of ms between them lie ms + 1 ticks apart.
struct TransferTest : ::testing::Test {
    FakeTicks ticks{1000};
    std::shared_ptr<RecordingPort> lpt1 =
        std::make_shared<RecordingPort>(0x378, [this] { return ticks.now(); });

    void SetUp() override {
        ioSpace().attach(0x378, kLptSpan, lpt1);
        selectPort(kLptPorts[0].base);
        Stanje_dioda.clear();
    }
    void TearDown() override { ioSpace().detachAll(); }

    void setDiodes(const std::string& pattern) {
        for (int n = 1; n <= 8; ++n) {
            Stanje_dioda[n] = pattern[static_cast<std::size_t>(n - 1)] == '1' ? 1 : 0;
        }
    }
};

struct OutputCase {
    const char* name;
    const char* diodes; // D1 .. D8
};

class OutputTransferTest : public TransferTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputTransferTest, WritesEachBitThenLatchesWithTheWaitsBetween) {
    setDiodes(GetParam().diodes);
    Posalji_na_diode();
    const std::vector<Step> expected = outputTransfer(GetParam().diodes);
    const auto& log = lpt1->log();
    ASSERT_EQ(log.size(), expected.size());
    ASSERT_EQ(log.size(), 26u);
    for (std::size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].direction, PortDirection::Write);
        EXPECT_EQ(log[i].port, 0x378);
        EXPECT_EQ(log[i].value, expected[i].value);
        if (i + 1 < log.size()) {
            EXPECT_EQ(log[i + 1].tick - log[i].tick,
                      static_cast<std::uint32_t>(expected[i].waitAfter + 1));
        }
    }
    EXPECT_EQ(log.back().value, 0x00) << "all data lines left low";
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputTransferTest,
                         ::testing::Values(OutputCase{"OnlyD1AndD8", "10000001"},
                                           OutputCase{"AllOff", "00000000"},
                                           OutputCase{"AllOn", "11111111"},
                                           OutputCase{"Alternating", "01010110"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, OnlyD1AndD8SendsTheDocumentedBytes) {
    setDiodes("10000001");
    Posalji_na_diode();
    std::vector<std::uint8_t> expected{0x02, 0x06, 0x02};
    for (int i = 0; i < 6; ++i) {
        expected.insert(expected.end(), {0x00, 0x04, 0x00});
    }
    expected.insert(expected.end(), {0x02, 0x06, 0x02, 0x01, 0x00});
    EXPECT_EQ(lpt1->written(), expected);
}

TEST_F(TransferTest, OutputTransferChangesNoState) {
    setDiodes("01100001");
    Posalji_na_diode();
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(Stanje_dioda[n], std::string("01100001")[static_cast<std::size_t>(n - 1)] - '0');
    }
}

// Records what an input transfer paints.
struct Indicators : SwitchIndicators {
    std::array<bool, 9> blue{};
    std::vector<std::pair<int, bool>> calls;
    void setSwitchIndicator(int n, bool set) override {
        blue.at(static_cast<std::size_t>(n)) = set;
        calls.emplace_back(n, set);
    }
    std::string pattern() const { // switch 8 first, as the panel shows them
        std::string s;
        for (int n = 8; n >= 1; --n) {
            s += blue.at(static_cast<std::size_t>(n)) ? '1' : '0';
        }
        return s;
    }
};

TEST_F(TransferTest, InputTransferClocksNinePulsesAndReadsAfterEachOfTheFirstEight) {
    Indicators indicators;
    Ocitaj_prekidace(indicators);
    const auto& log = lpt1->log();
    std::vector<RecordedAccess> shape;
    for (const auto& a : log) {
        shape.push_back({a.direction, a.port, a.value, 0});
    }
    std::vector<RecordedAccess> expected{{PortDirection::Write, 0x378, 0x00, 0},
                                         {PortDirection::Write, 0x378, 0x10, 0}};
    for (int k = 1; k <= 9; ++k) {
        expected.push_back({PortDirection::Write, 0x378, 0x0C, 0});
        expected.push_back({PortDirection::Write, 0x378, 0x04, 0});
        if (k <= 8) {
            expected.push_back({PortDirection::Read, 0x379, 0x00, 0});
        }
    }
    ASSERT_EQ(shape, expected);
    // 10 ms after the first write and after every raised clock, no wait
    // anywhere else: the read follows the falling clock at once.
    for (std::size_t i = 0; i + 1 < log.size(); ++i) {
        SCOPED_TRACE(i);
        const bool waits = log[i].direction == PortDirection::Write &&
                           (log[i].value == 0x00 || log[i].value == 0x0C);
        EXPECT_EQ(log[i + 1].tick - log[i].tick, waits ? 11u : 0u);
    }
    EXPECT_EQ(lpt1->written().back(), 0x04) << "the data register is left at 0x04";
}

struct InputCase {
    const char* name;
    std::vector<std::uint8_t> reads; // the status register at the eight reads
    const char* before;              // indicators before, switch 8 first
    const char* after;
};

class InputTransferTest : public TransferTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputTransferTest, PaintsEverySwitchThatReadsOneAndClearsTheRest) {
    const InputCase& c = GetParam();
    Indicators indicators;
    for (int n = 1; n <= 8; ++n) {
        indicators.blue.at(static_cast<std::size_t>(n)) = c.before[8 - n] == '1';
    }
    lpt1->script(c.reads);
    Ocitaj_prekidace(indicators);
    EXPECT_EQ(indicators.pattern(), c.after);
    // All eight cleared first, in order, before anything is read.
    ASSERT_GE(indicators.calls.size(), 8u);
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(indicators.calls[static_cast<std::size_t>(n - 1)], std::make_pair(n, false));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputTransferTest,
    ::testing::Values(
        InputCase{"OnlyTheThirdRead", {0, 0, 0x10, 0, 0, 0, 0, 0}, "00000000", "00100000"},
        InputCase{"EveryRead", std::vector<std::uint8_t>(8, 0x10), "00000000", "11111111"},
        InputCase{"NeverClearsEarlierBlue", std::vector<std::uint8_t>(8, 0x00), "11011011",
                  "00000000"},
        InputCase{"OnlyBitFourCounts",
                  {0xEF, 0x10, 0xFF, 0xEF, 0x00, 0x6F, 0x90, 0x11},
                  "00000000",
                  "01100011"},
        InputCase{"FirstReadIsSwitchEight", {0x10, 0, 0, 0, 0, 0, 0, 0}, "00000000", "10000000"},
        InputCase{"LastReadIsSwitchOne", {0, 0, 0, 0, 0, 0, 0, 0x10}, "00000000", "00000001"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, TheSelectedPortIsTakenAfreshAtEveryAccess) {
    auto lpt3 = std::make_shared<RecordingPort>(0x3BC, [this] { return ticks.now(); });
    ioSpace().attach(0x3BC, kLptSpan, lpt3);
    lpt3->script({0x10, 0x10, 0x10, 0x10});
    // Switch to LPT3 half-way: the 13th write onwards, and the reads from the
    // third on.
    int writes = 0;
    struct Switcher : PortObserver {
        int* writes;
        void portAccessed(const PortAccess& a) override {
            if (a.direction == PortDirection::Write && ++*writes == 12) {
                selectPort(kLptPorts[2].base);
            }
        }
    } switcher;
    switcher.writes = &writes;
    ioSpace().addObserver(&switcher);
    Indicators indicators;
    Ocitaj_prekidace(indicators);
    ioSpace().removeObserver(&switcher);
    EXPECT_EQ(lpt1->written().size(), 12u);
    EXPECT_EQ(lpt3->written().size(), 8u);
    for (const auto& a : lpt3->log()) {
        EXPECT_EQ(a.port, a.direction == PortDirection::Write ? 0x3BC : 0x3BD);
    }
    // Reads 1-4 came from LPT1 (0x00), reads 5-8 from LPT3 (0x10): switches
    // 4 .. 1 blue.
    EXPECT_EQ(indicators.pattern(), "00001111");
}

} // namespace
