// The panel's core on one virtual board a port, each board with switches
// and diodes of its own, on a fake tick counter; the boards are plugged in
// by plug() and pulled by unplug().
#pragma once

#include "board/virtual_board.h"
#include "link/diode_states.h"
#include "link/lpt_ports.h"
#include "link/pattern.h"
#include "link/port_io.h"
#include "link/transfers.h"
#include "support/fake_ticks.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace ploketa::testing {

struct BoardsPerPort {
    // Port i's board's switches, and the diodes sent to it, number 8 first.
    static constexpr std::array kSwitches{"10000001", "01011010", "11100111"};
    static constexpr std::array kDiodes{"10100001", "01100110", "00011111"};
    static_assert(kSwitches.size() == kLptCount && kDiodes.size() == kLptCount);

    FakeTicks ticks{1000};
    PerLpt<std::shared_ptr<board::VirtualBoard>> boards{};

    void plug() {
        for (std::size_t i = 0; i < kLptCount; ++i) {
            boards.at(i) = std::make_shared<board::VirtualBoard>(
                [this] { return std::int64_t{ticks.now()} * 1000; });
            boards.at(i)->setSwitches(Pattern::fromText(kSwitches.at(i)).value());
            ioSpace().attach(kLptPorts.at(i).base, kLptSpan, boards.at(i));
        }
    }
    static void unplug() { ioSpace().detachAll(); }

    // Chooses the diodes (number 8 first) as a click on each would.
    static void setDiodes(const std::string& d8First) {
        for (int n = 1; n <= 8; ++n) {
            Stanje_dioda[n] = d8First.at(static_cast<std::size_t>(8 - n)) == '1' ? 1 : 0;
        }
    }
    // Sends them, as "Upisi" does.
    static void output(const std::string& d8First) {
        setDiodes(d8First);
        Posalji_na_diode();
    }
};

} // namespace ploketa::testing
