// The board's wiring: which line of the parallel port goes to which pin of
// the board's two chips, which diode and switch are on which of their bits,
// and the one name each line goes by in the trace, the logic view and the
// manual.
//
// A 74HC595 drives the diodes: serial data, shift clock and latch. A 74HC165
// holds the switches: load (its SH/LD: low loads the switches, high shifts),
// clock and clock inhibit, with its serial output (QH) coming back on the
// status register's Select input. Data bit 2 serves both chips, as the
// 74HC595's shift clock and the 74HC165's load. Data register bit n is on
// pin 2 + n of the DB-25 connector; Select is pin 13; pins 18 to 25 are
// ground.
#pragma once

#include "link/chips.h"
#include "link/pattern.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace ploketa::wiring {

// Data register lines.
inline constexpr std::uint8_t kLatch = 0x01;          // 74HC595 RCLK
inline constexpr std::uint8_t kSerialData = 0x02;     // 74HC595 SER
inline constexpr std::uint8_t kShiftClockLoad = 0x04; // 74HC595 SRCLK and 74HC165 SH/LD
inline constexpr std::uint8_t kClock = 0x08;          // 74HC165 CLK
inline constexpr std::uint8_t kClockInhibit = 0x10;   // 74HC165 CLK INH
// Status register bit of the Select input, which the 74HC165's QH drives.
inline constexpr std::uint8_t kSerialOutput = 0x10;

// The names of the data register's lines, bit 0 first: the wired ones by bit
// and function, the others by bit alone.
inline constexpr std::array<std::string_view, 8> kDataNames{
    "d0_latch", "d1_serial_data", "d2_shift_clock_load", "d3_clock", "d4_clock_inhibit", "d5", "d6",
    "d7"};

// The names of the status register's bits, bit 0 first: bits 3 to 7 are the
// port's inputs nError, Select, PaperOut, nAck and Busy (the register has
// Busy inverted); bits 0 to 2 have no pin.
inline constexpr std::array<std::string_view, 8> kStatusNames{
    "s0", "s1", "s2", "s3_error", "s4_select_serial_out", "s5_paper_out", "s6_ack", "s7_busy"};

enum class Register { Data, Status };

// One line between the port and the board.
struct BoardLine {
    Register reg;
    int bit;                   // in its register
    int pin;                   // of the DB-25 connector
    std::string_view name;     // as in kDataNames and kStatusNames
    std::string_view chipPins; // what it drives or comes from on the board

    [[nodiscard]] constexpr std::uint8_t mask() const {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(bit));
    }
};

// The six lines of the board, the data register's first.
inline constexpr std::array<BoardLine, 6> kBoardLines{{
    {Register::Data, 0, 2, kDataNames[0], "74HC595 RCLK"},
    {Register::Data, 1, 3, kDataNames[1], "74HC595 SER"},
    {Register::Data, 2, 4, kDataNames[2], "74HC595 SRCLK, 74HC165 SH/LD"},
    {Register::Data, 3, 5, kDataNames[3], "74HC165 CLK"},
    {Register::Data, 4, 6, kDataNames[4], "74HC165 CLK INH"},
    {Register::Status, 4, 13, kStatusNames[4], "74HC165 QH"},
}};

static_assert(kBoardLines[0].mask() == kLatch && kBoardLines[1].mask() == kSerialData &&
              kBoardLines[2].mask() == kShiftClockLoad && kBoardLines[3].mask() == kClock &&
              kBoardLines[4].mask() == kClockInhibit && kBoardLines[5].mask() == kSerialOutput);

// Here, not in link/chips.h: the chips are the datasheet's, their wiring is this board's.

// The 74HC595's inputs as a data register byte sets them.
constexpr Hc595::Pins outputChipPins(std::uint8_t data) {
    return {.ser = (data & kSerialData) != 0,
            .srclk = (data & kShiftClockLoad) != 0,
            .rclk = (data & kLatch) != 0};
}

// The 74HC165's control inputs as a data register byte sets them.
constexpr Hc165::Pins inputChipPins(std::uint8_t data) {
    return {.shLd = (data & kShiftClockLoad) != 0,
            .clk = (data & kClock) != 0,
            .clkInh = (data & kClockInhibit) != 0};
}

// The diode (1 to 8) on the 74HC595's output bit `bit` (0 QA to 7 QH): QH
// holds the first of eight shifted bits and lights diode 1, QA diode 8.
constexpr int diodeOnOutput(int bit) { return 8 - bit; }

// The diodes that the 74HC595's outputs light.
inline Pattern diodesLit(std::uint8_t outputs) {
    Pattern lit;
    for (int bit = 0; bit < Pattern::kCount; ++bit) {
        lit.set(diodeOnOutput(bit), ((outputs >> bit) & 1) != 0);
    }
    return lit;
}

// The switch (1 to 8) on the 74HC165's parallel input bit `bit` (0 A to 7 H):
// switch 1 on A, switch 8 on H, the one that a reading finds first on QH.
constexpr int switchOnInput(int bit) { return bit + 1; }

// The levels of the 74HC165's parallel inputs with `switches` on.
inline std::uint8_t switchInputs(Pattern switches) {
    std::uint8_t levels = 0;
    for (int bit = 0; bit < Pattern::kCount; ++bit) {
        if (switches.on(switchOnInput(bit))) {
            levels = static_cast<std::uint8_t>(levels | (1u << bit));
        }
    }
    return levels;
}

} // namespace ploketa::wiring
