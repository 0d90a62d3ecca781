// How far ahead of its deadline a sleeping wait has itself woken, learnt from
// how late the thread's earlier wake-ups came.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ploketa {

// A sleeping wait sets an alarm at its deadline minus the wake-ahead, and from
// the alarm on polls the clock while it dispatches. The kernel wakes the
// thread some time after the alarm (tens of microseconds on a quiet machine,
// milliseconds on a crowded or virtual one); whatever exceeds the wake-ahead
// makes the wait late, and whatever falls short of it is spent polling.
//
// The wake-ahead covers nearly every wake-up seen lately (the 99.5th
// percentile of the last kWindow, plus kMargin for the loop's own work after
// a wake-up), but not less than kFloor, when that costs no more than
// kCeiling, the bound on the CPU a wait may spend polling. When the machine
// wakes the thread later than that, no affordable wake-ahead would cover its
// late wake-ups, and a larger one would be spent polling for nothing: then,
// and until kLearnt wake-ups have been seen, it is kInitial. The same for
// waits of every length: the timer wakes a long sleep no later than a short
// one.
class WakeAhead {
public:
    static constexpr std::size_t kWindow = 256;
    static constexpr std::size_t kLearnt = 32;
    // All in ns.
    static constexpr std::int64_t kMargin = 30'000;
    static constexpr std::int64_t kInitial = 200'000;
    static constexpr std::int64_t kFloor = 100'000;
    static constexpr std::int64_t kCeiling = 300'000;

    // How late (ns) a wake-up came after its alarm.
    void record(std::int64_t lateNs);

    // The wake-ahead (ns).
    [[nodiscard]] std::int64_t now() const;

    // Wake-ups recorded since the start (for measuring).
    [[nodiscard]] std::uint64_t recorded() const { return recorded_; }
    // The `i`th latest wake-up recorded (0 is the latest), for i below
    // min(recorded(), kWindow).
    [[nodiscard]] std::int64_t latest(std::size_t i) const;

private:
    void update() const;

    std::array<std::int64_t, kWindow> late_{};
    std::uint64_t recorded_ = 0;
    // The percentile of the window, brought up to date when read.
    mutable std::uint64_t updatedAt_ = 0;
    mutable std::int64_t nearly_ = 0; // 99.5th percentile
};

} // namespace ploketa
