// The virtual board as the panel's transfers drive it through the port space.
#include "board/virtual_board.h"
#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/transfers.h"
#include "support/fake_ticks.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

using namespace ploketa;
using namespace ploketa::board;
using namespace ploketa::testing;

namespace {

// Records the input transfer's indicators, 1 to 8.
struct Indicators : SwitchIndicators {
    Pattern set;
    void setSwitchIndicator(int n, bool on) override { set.set(n, on); }
};

// Patterns: diodes are written D1 first; switches as the panel shows them,
// switch 8 first (left) to switch 1 (right).
struct BoardTest : ::testing::Test {
    FakeTicks ticks{5000};
    std::shared_ptr<VirtualBoard> board = std::make_shared<VirtualBoard>();

    void SetUp() override {
        ioSpace().attach(static_cast<std::uint16_t>(kLptPorts[0].base), kLptSpan, board);
        selectPort(kLptPorts[0].base);
        Stanje_dioda.clear();
    }
    void TearDown() override { ioSpace().detachAll(); }

    static void choose(const std::string& diodes) {
        for (int n = 1; n <= 8; ++n) {
            Stanje_dioda[n] = diodes.at(static_cast<std::size_t>(n - 1)) == '1' ? 1 : 0;
        }
    }
    void setSwitches(const std::string& leftToRight) {
        board->setSwitches(Pattern::fromText(leftToRight).value());
    }
    [[nodiscard]] std::string lit() const {
        std::string s;
        for (int n = 1; n <= 8; ++n) {
            s += board->diode(n) ? '1' : '0';
        }
        return s;
    }
    // What the transfers report as latched (the bus's Written), D1 first.
    static std::string reportedLatched() {
        std::string s;
        for (int n = 1; n <= 8; ++n) {
            s += latchedStates()[n] == 1 ? '1' : '0';
        }
        return s;
    }
    static std::string read() {
        Indicators indicators;
        Ocitaj_prekidace(indicators);
        return indicators.set.text();
    }

    // Runs `transfer` with `onWrite` told of each of its writes (and of any
    // nested transfer's), numbered from 1, just after the write.
    static void watchWrites(const std::function<void(int)>& onWrite,
                            const std::function<void()>& transfer) {
        struct Watch : PortObserver {
            std::function<void(int)> onWrite;
            int writes = 0;
            void portAccessed(const PortAccess& a) override {
                if (a.direction == PortDirection::Write) {
                    onWrite(++writes);
                }
            }
        } watch;
        watch.onWrite = onWrite;
        ioSpace().addObserver(&watch);
        transfer();
        ioSpace().removeObserver(&watch);
    }
};

class PatternTest : public BoardTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PatternTest, OutputTransferLightsExactlyTheChosenDiodes) {
    choose("11111111"); // something else latched before
    Posalji_na_diode();
    choose(GetParam());
    Posalji_na_diode();
    EXPECT_EQ(lit(), GetParam());
    EXPECT_EQ(reportedLatched(), GetParam());
}

TEST_P(PatternTest, InputTransferReadsBackExactlyTheSwitchesSet) {
    setSwitches("11111111");
    EXPECT_EQ(read(), "11111111");
    setSwitches(GetParam());
    EXPECT_EQ(read(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Patterns, PatternTest,
                         ::testing::Values("00000000", "11111111", "10000000", "00000001",
                                           "10000001", "01000010", "10110101", "01010101",
                                           "11110000", "00111100"));

class OutOfRange : public ::testing::TestWithParam<int> {};

TEST_P(OutOfRange, DiodesAndSwitchesAreRefusedWithoutOverflow) {
    VirtualBoard board;
    const int n = GetParam();
    EXPECT_THROW(static_cast<void>(board.diode(n)), std::out_of_range);
    EXPECT_THROW(static_cast<void>(board.switchOn(n)), std::out_of_range);
    EXPECT_THROW(board.setSwitch(n, true), std::out_of_range);
}

INSTANTIATE_TEST_SUITE_P(Numbers, OutOfRange,
                         ::testing::Values(std::numeric_limits<int>::min(), -1, 0, 9,
                                           std::numeric_limits<int>::max()));

TEST_F(BoardTest, StatusReadsAsAnIdlePortButForSelect) {
    setSwitches("10000000"); // switch 8 on input H, on QH while loading
    EXPECT_EQ(PortIn(static_cast<std::uint16_t>(Port_statusa)), 0x7F);
    setSwitches("00000000");
    // Busy inverted low, the other pins high: the panel must mask bit 4.
    EXPECT_EQ(PortIn(static_cast<std::uint16_t>(Port_statusa)), 0x6F);
}

TEST_F(BoardTest, DiodesChangeOnlyWithTheLatchPulse) {
    choose("10100000");
    Posalji_na_diode();
    choose("01011111");
    std::string beforeLatch;
    // The latch pulse is the 25th write: look at the diodes just before it.
    watchWrites(
        [&](int n) {
            if (n == 24) {
                beforeLatch = lit();
            }
        },
        [] { Posalji_na_diode(); });
    EXPECT_EQ(beforeLatch, "10100000");
    EXPECT_EQ(lit(), "01011111");
}

TEST_F(BoardTest, InputTransferLeavesTheDiodesAsLatched) {
    choose("10110101");
    Posalji_na_diode();
    setSwitches("01100110");
    EXPECT_EQ(read(), "01100110");
    EXPECT_EQ(lit(), "10110101");
}

TEST_F(BoardTest, SwitchFlippedDuringAReadingCountsOnlyBeforeTheShiftingStarts) {
    setSwitches("00000000");
    // Flipped while the register loads (between the writes 0x00 and 0x10):
    // taken. Flipped once it shifts: not seen until the next reading.
    std::string reading;
    watchWrites(
        [&](int n) {
            if (n == 1) {
                board->setSwitch(8, true);
            } else if (n == 4) {
                board->setSwitch(1, true);
            }
        },
        [&] { reading = read(); });
    EXPECT_EQ(reading, "10000000");
    EXPECT_EQ(read(), "10000001");
}

TEST_F(BoardTest, PluggedIntoLpt2ItAnswersOnlyThere) {
    ioSpace().detachAll();
    BoardPlug plug(ioSpace(), board, kLptPorts[0].base);
    plug.plugInto(kLptPorts[1].base);
    choose("11000000");
    setSwitches("00000011");
    Posalji_na_diode(); // to LPT1: nothing there
    EXPECT_EQ(lit(), "00000000");
    EXPECT_EQ(read(), "11111111"); // the empty bus reads all ones
    selectPort(kLptPorts[1].base);
    Posalji_na_diode();
    EXPECT_EQ(lit(), "11000000");
    EXPECT_EQ(read(), "00000011");
}

// An input transfer started (by a press of "Ocitaj") inside a wait of an
// output transfer: it runs whole in that wait, and its writes go through the
// same chips. Its first clock pulse raises bit 2, the 74HC595's shift clock,
// with the serial line low; it leaves bit 2 high and never touches the latch.
struct NestedCase {
    const char* name;
    int afterWrite; // of the output transfer, 1-based: the wait it runs in
    const char* lit;
};

class NestedInputTest : public BoardTest, public ::testing::WithParamInterface<NestedCase> {};

TEST_P(NestedInputTest, ShiftsOneZeroIntoTheOutputRegister) {
    const NestedCase& c = GetParam();
    choose("10110101");
    setSwitches("01100110");
    std::string nestedReading;
    watchWrites(
        [&](int n) {
            if (n == c.afterWrite) {
                // Pressed now: handled in the wait that follows this write.
                QTimer::singleShot(0, [&] { nestedReading = read(); });
            }
        },
        [] { Posalji_na_diode(); });
    EXPECT_EQ(nestedReading, "01100110"); // it loads first: a whole reading
    EXPECT_EQ(lit(), c.lit);
    EXPECT_EQ(reportedLatched(), c.lit) << "what is reported latched is what the board shows";
}

INSTANTIATE_TEST_SUITE_P(Cases, NestedInputTest,
                         ::testing::Values(
                             // Before D3's clock rises: its pulse finds the clock already high, and
                             // the zero shifted in its place goes to D3.
                             NestedCase{"BeforeAClockRises", 7, "10010101"},
                             // While D3's clock is high, or after it fell: one zero more goes in
                             // after D3, nine bits in all, and D1's bit drops off the end.
                             NestedCase{"WhileTheClockIsHigh", 8, "01010101"},
                             NestedCase{"AfterTheClockFell", 6, "00110101"},
                             // During the latch pulse: the outputs are latched already.
                             NestedCase{"DuringTheLatchPulse", 25, "10110101"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardTest, OutputTransferNestedInAReadingRestartsItFromSwitch8) {
    setSwitches("10000001");
    choose("10000001");
    std::string reading;
    watchWrites(
        [](int n) {
            // Inside the clock pulse after switches 8 and 7 were read.
            if (n == 7) {
                QTimer::singleShot(0, [] { Posalji_na_diode(); });
            }
        },
        [&] { reading = read(); });
    // Its bit-2-low writes load the switches again: the six reads left get
    // switches 8 .. 3, so switch 8's 1 lands on indicator 6.
    EXPECT_EQ(reading, "10100000");
    EXPECT_EQ(lit(), "10000001");
}

} // namespace
