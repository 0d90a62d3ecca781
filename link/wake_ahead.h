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
// a wake-up), within two bounds on the CPU a wait spends polling: on average
// over those wake-ups no more than spending(ms), and never more than
// ceiling(ms). When the machine wakes the thread too late to be covered at
// that price, the wake-ahead is what the price buys: it covers the wake-ups
// that come soonest. Never less than floor(ms); until kLearnt wake-ups have
// been seen, initial(ms). A long wait affords 1 % of its length.
class WakeAhead {
public:
    static constexpr std::size_t kWindow = 256;
    static constexpr std::size_t kLearnt = 32;
    static constexpr std::int64_t kMargin = 30'000; // ns

    // All in ns, for a wait of `ms` > 0.
    // Before learning, and when nothing affordable covers: 1 % of the wait,
    // from 200 us to 1 ms.
    static std::int64_t initial(std::int32_t ms);
    // The least: 1 % of the wait, from 100 us to 300 us (a long wait learns
    // what it needs as a short one does).
    static std::int64_t floor(std::int32_t ms);
    // The most: 2 % of the wait, from 300 us to 2 ms.
    static std::int64_t ceiling(std::int32_t ms);
    // The most polling on average: 1 % of the wait, from 120 us to 1 ms.
    static std::int64_t spending(std::int32_t ms);

    // How late (ns) a wake-up came after its alarm.
    void record(std::int64_t lateNs);

    // The wake-ahead (ns) for a wait of `ms` > 0.
    [[nodiscard]] std::int64_t forWait(std::int32_t ms) const;

    // Wake-ups recorded since the start (for measuring).
    [[nodiscard]] std::uint64_t recorded() const { return recorded_; }
    // The `i`th latest wake-up recorded (0 is the latest), for i below
    // min(recorded(), kWindow).
    [[nodiscard]] std::int64_t latest(std::size_t i) const;

private:
    void update() const;
    // The wake-ahead that costs `spend` of polling on average over the window.
    [[nodiscard]] std::int64_t spendable(std::int64_t spend) const;

    std::array<std::int64_t, kWindow> late_{};
    std::uint64_t recorded_ = 0;
    // The window sorted (its first count_), kept so as each wake-up comes.
    std::size_t count_ = 0;
    std::array<std::int64_t, kWindow> sorted_{};
    // The sums of the sorted window's first i, brought up to date when read.
    mutable std::uint64_t updatedAt_ = 0;
    mutable std::array<std::int64_t, kWindow + 1> below_{};
};

} // namespace ploketa
