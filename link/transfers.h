// The two serial transfers between the panel and the board.
//
// Output: on the data register, bit 1 carries a diode's state, bit 2 clocks it
// into the board's shift register, and bit 0 latches the eight bits onto the
// diodes. Input: bit 4 loads the switches and holds the board's clock, bit 3
// clocks them out one by one on status bit 4 (Select), bit 2 keeps the board
// in shift mode.
#pragma once

#include <cstdint>

namespace ploketa {

class DiodeStates;

// Masks of the data register lines.
inline constexpr std::uint8_t kLatchLine = 0x01;
inline constexpr std::uint8_t kDataLine = 0x02;
inline constexpr std::uint8_t kShiftClockLine = 0x04;
inline constexpr std::uint8_t kReadClockLine = 0x08;
inline constexpr std::uint8_t kLoadLine = 0x10;
// Status register bit on which the switches come in.
inline constexpr std::uint8_t kSwitchBit = 0x10;

// Where an input transfer shows what it reads: the indicator of switch n
// (1 to 8) set (blue) or cleared (white).
class SwitchIndicators {
public:
    virtual ~SwitchIndicators() = default;
    virtual void setSwitchIndicator(int n, bool set) = 0;
};

// Shifts the eight entries of the output states out to the board, diode 1
// first, each read at the start of its bit, then latches them.
void Posalji_na_diode();

// The states that the last latch pulse of an output transfer put on the
// diodes, as the transfers shifted them out (all 0 before the first).
const DiodeStates& latchedStates();

// Clears the indicators and starts a reading: the board loads its switches.
void Inicijaliziraj_ocitanja(SwitchIndicators& indicators);

// One clock pulse of a reading.
void Ocitaj_bit();

// Clocks the eight switches in from the board, switch 8 first, and sets the
// indicator of every switch that reads 1.
void Ocitaj_prekidace(SwitchIndicators& indicators);

} // namespace ploketa
