// The six lines between the port and the board, as the view shows them, and
// the least time each pulse of them must last for the board to follow.
#pragma once

#include "scope/samples.h"

#include <array>
#include <cstdint>

namespace ploketa::scope {

enum Line : int {
    kLatch = 0,      // data bit 0: 74HC595 RCLK
    kData = 1,       // data bit 1: 74HC595 SER
    kShiftClock = 2, // data bit 2: 74HC595 SRCLK and 74HC165 SH/LD
    kReadClock = 3,  // data bit 3: 74HC165 CLK
    kLoad = 4,       // data bit 4: 74HC165 CLK INH
    kSelect = 5,     // status bit 4: the 74HC165's QH
    kLineCount = 6
};

inline constexpr std::uint8_t kSelectStatusBit = 0x10;

[[nodiscard]] inline bool level(const Sample& s, int line) {
    return line == kSelect ? (s.status & kSelectStatusBit) != 0
                           : (s.data & (1u << static_cast<unsigned>(line))) != 0;
}

// Short names for the rows, and names for the read-outs.
inline constexpr std::array<const char*, kLineCount> kLineNames{"latch", "data",    "clock SH/LD",
                                                                "CLK",   "CLK INH", "Select"};

// The waits the transfers keep, in milliseconds of the tick counter.
inline constexpr int kSetupMs = 3;   // before the shift clock rises; a 0's clock pulse
inline constexpr int kPulseMs = 10;  // a read clock pulse; the load of the switches
inline constexpr int kLatchMs = 100; // the latch pulse

// The least width of a pulse of `line` at `high` (or low) level that the
// transfers keep, in ms; 0 where they keep none (a level held as long as a
// transfer needs it, or a gap the reading leaves as short as it can).
[[nodiscard]] constexpr int requiredMs(int line, bool high) {
    switch (line) {
    case kLatch:
        return high ? kLatchMs : 0;
    case kShiftClock:
        return kSetupMs;
    case kReadClock:
        return high ? kPulseMs : 0;
    default:
        return 0;
    }
}

// The width of the interval [startUs, endUs) in whole steps of the tick
// counter, as a wait counts it: a wait of n ms lets the counter advance by n,
// which can be a little less than n ms of real time.
[[nodiscard]] constexpr std::int64_t tickSpan(std::int64_t startUs, std::int64_t endUs) {
    const auto ticks = [](std::int64_t us) {
        return us >= 0 ? us / 1000 : (us - 999) / 1000;
    };
    return ticks(endUs) - ticks(startUs);
}

// Whether a pulse shorter than its wait: one the board may not have followed.
[[nodiscard]] constexpr bool tooShort(int line, bool high, std::int64_t startUs,
                                      std::int64_t endUs) {
    const int need = requiredMs(line, high);
    return need > 0 && tickSpan(startUs, endUs) < need;
}

} // namespace ploketa::scope
