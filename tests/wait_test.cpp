// The paced wait on the real clock: never shorter than asked, in real time and
// on the counter; the loop keeps running while it sleeps; nested waits each
// keep their own start. Only lower bounds on time are checked: a busy machine
// makes waits longer, never shorter.
#include "link/tick.h"
#include "link/wait.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <thread>

using namespace ploketa;

namespace {

constexpr std::int64_t kMs = 1'000'000;

// Runs a function when it receives a user event.
struct Runner : QObject {
    std::function<void()> run;
    int received = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            ++received;
            if (run) {
                run();
            }
            return true;
        }
        return QObject::event(e);
    }
    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
};

class RealClockWait : public ::testing::TestWithParam<std::int32_t> {};

// The counter is whole milliseconds of the clock; a wait that went by the
// counter's steps alone would end up to a millisecond early.
TEST_P(RealClockWait, LastsAtLeastMsOfRealTimeAndOfTheCounter) {
    const std::int32_t ms = GetParam();
    ASSERT_FALSE(tickSourceInstalled());
    for (int i = 0; i < 20; ++i) {
        const std::uint32_t ticksBefore = tickCount();
        const std::int64_t before = monotonicNanoseconds();
        Sacekaj(ms);
        const std::int64_t after = monotonicNanoseconds();
        const std::uint32_t ticksAfter = tickCount();
        ASSERT_GE(after - before, ms * kMs) << "wait " << i;
        ASSERT_GE(ticksAfter - ticksBefore, static_cast<std::uint32_t>(ms)) << "wait " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, RealClockWait, ::testing::Values(1, 3, 10));

TEST(RealClockWait, ZeroOrLessDispatchesPendingEventsOnce) {
    for (std::int32_t ms : {0, -5}) {
        Runner queued;
        queued.post();
        Sacekaj(ms);
        EXPECT_EQ(queued.received, 1) << ms;
    }
}

// While the wait sleeps, the loop still runs: a timer due well inside the wait
// fires before the wait returns, and a posted event is handled.
TEST(RealClockWait, KeepsTheLoopRunningWhileItSleeps) {
    bool fired = false;
    Runner late;
    QTimer::singleShot(2, Qt::PreciseTimer, &late, [&] {
        fired = true;
        late.post();
    });
    // Long beside the timer's 2 ms, so that only a stall of the whole
    // machine could end the wait before the timer and the event it posts.
    Sacekaj(200);
    EXPECT_TRUE(fired);
    EXPECT_EQ(late.received, 1);
}

struct Nesting {
    std::int32_t outerMs;
    std::int32_t innerMs;
};

class NestedRealClockWait : public ::testing::TestWithParam<Nesting> {};

// A handler that waits inside a wait: the inner wait runs its full time from
// its own start, and the outer one still lasts its own, whichever ends first.
TEST_P(NestedRealClockWait, EachWaitKeepsItsOwnStart) {
    const Nesting n = GetParam();
    std::int64_t innerStart = 0;
    std::int64_t innerEnd = 0;
    Runner nest;
    nest.run = [&] {
        innerStart = monotonicNanoseconds();
        Sacekaj(n.innerMs);
        innerEnd = monotonicNanoseconds();
    };
    // Handled at the outer wait's first dispatch.
    nest.post();
    const std::int64_t outerStart = monotonicNanoseconds();
    Sacekaj(n.outerMs);
    const std::int64_t outerEnd = monotonicNanoseconds();

    ASSERT_EQ(nest.received, 1);
    EXPECT_GE(innerEnd - innerStart, n.innerMs * kMs);
    EXPECT_GE(outerEnd - outerStart, n.outerMs * kMs);

    // Afterwards a plain wait still works (the alarms are free again).
    const std::int64_t before = monotonicNanoseconds();
    Sacekaj(2);
    EXPECT_GE(monotonicNanoseconds() - before, 2 * kMs);
}

INSTANTIATE_TEST_SUITE_P(Orders, NestedRealClockWait,
                         ::testing::Values(Nesting{5, 20}, Nesting{20, 5}, Nesting{10, 10}),
                         [](const auto& info) {
                             return "Outer" + std::to_string(info.param.outerMs) + "Inner" +
                                    std::to_string(info.param.innerMs);
                         });

// On a thread without an event loop there is nothing to dispatch; the wait
// still lasts its time.
TEST(RealClockWait, WorksOnAThreadWithoutAnEventLoop) {
    std::int64_t lasted = 0;
    std::thread worker([&] {
        const std::int64_t before = monotonicNanoseconds();
        Sacekaj(3);
        lasted = monotonicNanoseconds() - before;
    });
    worker.join();
    EXPECT_GE(lasted, 3 * kMs);
}

} // namespace
