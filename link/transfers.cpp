#include "link/transfers.h"

#include "link/chips.h"
#include "link/diode_states.h"
#include "link/pattern.h"
#include "link/port_io.h"
#include "link/wait.h"
#include "link/wiring.h"

#include <cstdint>

namespace ploketa {

using namespace wiring;

namespace {

// The board's 74HC595 as the writes themselves drive it. Every rise of its
// shift clock takes in a bit, whichever transfer raised it (a reading's first
// clock pulse inside an output transfer is one more bit).
Hc595 shiftRegister;

// Each access takes the selected port's address afresh: a port chosen during
// a wait receives the rest of the transfer.
void writeData(std::uint8_t value) {
    PortOut(static_cast<std::uint16_t>(Port_podataka), value);
    shiftRegister.setPins(outputChipPins(value));
}

std::uint8_t readStatus() { return PortIn(static_cast<std::uint16_t>(Port_statusa)); }

} // namespace

void Posalji_na_diode() {
    for (int n = 1; n <= DiodeStates::kCount; ++n) {
        if (Stanje_dioda[n] == 1) {
            writeData(kSerialData);
            Sacekaj(3);
            writeData(kSerialData | kShiftClockLoad);
            Sacekaj(10);
            writeData(kSerialData);
            Sacekaj(10);
        } else {
            writeData(0x00);
            Sacekaj(3);
            writeData(kShiftClockLoad);
            Sacekaj(3);
            writeData(0x00);
            Sacekaj(3);
        }
    }
    writeData(kLatch);
    Sacekaj(100);
    writeData(0x00);
}

const DiodeStates& latchedStates() {
    // What its latch last took onto the diodes, read off the chip when asked.
    static DiodeStates latched;
    const Pattern lit = diodesLit(shiftRegister.outputs());
    for (int n = 1; n <= DiodeStates::kCount; ++n) {
        latched[n] = lit.on(n) ? 1 : 0;
    }
    return latched;
}

void Inicijaliziraj_ocitanja(SwitchIndicators& indicators) {
    for (int n = 1; n <= 8; ++n) {
        indicators.setSwitchIndicator(n, false);
    }
    writeData(0x00);
    Sacekaj(10);
    writeData(kClockInhibit);
}

void Ocitaj_bit() {
    writeData(kClock | kShiftClockLoad);
    Sacekaj(10);
    writeData(kShiftClockLoad);
}

void Ocitaj_prekidace(SwitchIndicators& indicators) {
    Inicijaliziraj_ocitanja(indicators);
    for (int k = 1; k <= 8; ++k) {
        Ocitaj_bit();
        if ((readStatus() & kSerialOutput) != 0) {
            indicators.setSwitchIndicator(9 - k, true);
        }
    }
    Ocitaj_bit();
}

} // namespace ploketa
