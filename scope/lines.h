// The six lines between the port and the board, as the view shows them, and
// the least time each pulse of them must last for the board to follow.
#pragma once

#include "link/wiring.h"
#include "scope/samples.h"

#include <array>
#include <cstdint>

namespace ploketa::scope {

// The rows of the view, in the order of wiring::kBoardLines.
enum Line : int {
    kLatch = 0,
    kSerialData = 1,
    kShiftClockLoad = 2,
    kClock = 3,
    kClockInhibit = 4,
    kSelect = 5, // the serial output
    kLineCount = 6
};

static_assert(wiring::kBoardLines.size() == kLineCount);

[[nodiscard]] inline const wiring::BoardLine& boardLine(int line) {
    return wiring::kBoardLines.at(static_cast<std::size_t>(line));
}

[[nodiscard]] inline bool level(const Sample& s, int line) {
    const wiring::BoardLine& l = boardLine(line);
    return ((l.reg == wiring::Register::Status ? s.status : s.data) & l.mask()) != 0;
}

// The line's name, for the rows and the read-outs.
[[nodiscard]] inline std::string_view lineName(int line) { return boardLine(line).name; }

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
    case kShiftClockLoad:
        return kSetupMs;
    case kClock:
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
