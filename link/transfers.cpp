#include "link/transfers.h"

#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/wait.h"
#include "link/wiring.h"

#include <algorithm>
#include <array>

namespace ploketa {

using namespace wiring;

namespace {

// Each access takes the selected port's address afresh: a port chosen during
// a wait receives the rest of the transfer.
void writeData(std::uint8_t value) { PortOut(static_cast<std::uint16_t>(Port_podataka), value); }

std::uint8_t readStatus() { return PortIn(static_cast<std::uint16_t>(Port_statusa)); }

// The states that the output transfers shifted out last, the latest at the
// back, each noted as its clock pulse goes out; what a latch pulse carries
// onto the diodes. Nested transfers add their bits in the order they clock
// them.
std::array<std::int32_t, DiodeStates::kCount> shifted{};
DiodeStates latched;

void shiftOut(std::int32_t state) {
    std::rotate(shifted.begin(), shifted.begin() + 1, shifted.end());
    shifted.back() = state;
}

} // namespace

void Posalji_na_diode() {
    for (int n = 1; n <= DiodeStates::kCount; ++n) {
        if (Stanje_dioda[n] == 1) {
            writeData(kSerialData);
            Sacekaj(3);
            writeData(kSerialData | kShiftClockLoad);
            shiftOut(1);
            Sacekaj(10);
            writeData(kSerialData);
            Sacekaj(10);
        } else {
            writeData(0x00);
            Sacekaj(3);
            writeData(kShiftClockLoad);
            shiftOut(0);
            Sacekaj(3);
            writeData(0x00);
            Sacekaj(3);
        }
    }
    writeData(kLatch);
    for (int n = 1; n <= DiodeStates::kCount; ++n) {
        latched[n] = shifted.at(static_cast<std::size_t>(n - 1));
    }
    Sacekaj(100);
    writeData(0x00);
}

const DiodeStates& latchedStates() { return latched; }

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
