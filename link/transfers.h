// The two serial transfers between the panel and the board, on the lines of
// link/wiring.h.
//
// Output: serial data carries a diode's state, the shift clock takes it into
// the board's 74HC595, and the latch puts the eight bits on the diodes.
// Input: the load line low loads the switches into the 74HC165 while clock
// inhibit holds its clock; the clock then moves them out one by one on the
// serial output (Select), the load line high keeping the chip shifting.
#pragma once

namespace ploketa {

class DiodeStates;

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

// The states that the last latch pulse put on the diodes, as the board's
// shift register took them from the writes, a reading's clock inside an
// output transfer included (all 0 before the first).
const DiodeStates& latchedStates();

// Clears the indicators and starts a reading: the board loads its switches.
void Inicijaliziraj_ocitanja(SwitchIndicators& indicators);

// One clock pulse of a reading.
void Ocitaj_bit();

// Clocks the eight switches in from the board, switch 8 first, and sets the
// indicator of every switch that reads 1.
void Ocitaj_prekidace(SwitchIndicators& indicators);

} // namespace ploketa
