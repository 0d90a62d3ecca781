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

// The states that the board's shift register holds, the latest at the back,
// and what its latch last took onto the diodes: followed from the writes
// themselves, as the chip sees them. Its serial data line goes in at each rise
// of its shift clock, whichever transfer raised it (a reading's first clock
// pulse inside an output transfer is one more bit), at the level it had
// before the rise; its latch takes the register at each rise of the latch
// line, before a shift that comes with it.
std::array<std::int32_t, DiodeStates::kCount> shifted{};
DiodeStates latched;
std::uint8_t lastWritten = 0x00;

bool rises(std::uint8_t line, std::uint8_t before, std::uint8_t after) {
    return (before & line) == 0 && (after & line) != 0;
}

void followShiftRegister(std::uint8_t value) {
    if (rises(kLatch, lastWritten, value)) {
        for (int n = 1; n <= DiodeStates::kCount; ++n) {
            latched[n] = shifted.at(static_cast<std::size_t>(n - 1));
        }
    }
    if (rises(kShiftClockLoad, lastWritten, value)) {
        std::rotate(shifted.begin(), shifted.begin() + 1, shifted.end());
        shifted.back() = (lastWritten & kSerialData) != 0 ? 1 : 0;
    }
    lastWritten = value;
}

// Each access takes the selected port's address afresh: a port chosen during
// a wait receives the rest of the transfer.
void writeData(std::uint8_t value) {
    PortOut(static_cast<std::uint16_t>(Port_podataka), value);
    followShiftRegister(value);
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
