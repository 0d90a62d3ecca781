// The paced wait on the real clock: never shorter than asked, in real time and
// on the counter; the loop keeps running while it sleeps; nested waits each
// keep their own start. Only lower bounds on time are checked: a busy machine
// makes waits longer, never shorter.
#include "link/event_dispatcher.h"
#include "link/tick.h"
#include "link/wait.h"
#include "link/wake_ahead.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <vector>

using namespace ploketa;

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kUs = 1'000;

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

// While the wait sleeps, the loop still runs: a timer due inside the wait
// fires, and the event it posts is handled. Nothing but the waits dispatches
// here; on a busy machine the timer may come late, so the test waits again
// (with a bound) until it has come.
TEST(RealClockWait, KeepsTheLoopRunningWhileItSleeps) {
    bool fired = false;
    Runner late;
    QTimer::singleShot(2, Qt::PreciseTimer, &late, [&] {
        fired = true;
        late.post();
    });
    const std::int64_t deadline = monotonicNanoseconds() + 60'000 * kMs;
    do {
        Sacekaj(200);
    } while (late.received == 0 && monotonicNanoseconds() < deadline);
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

// Each wait that sleeps tells the thread's wake-ahead how late it was woken.
TEST(RealClockWait, LearnsFromItsWakeUps) {
    const std::uint64_t before = wakeUpsOfThisThread().recorded();
    constexpr int kWaits = 40;
    for (int i = 0; i < kWaits; ++i) {
        Sacekaj(3);
    }
    const std::uint64_t learnt = wakeUpsOfThisThread().recorded() - before;
    // A wait stalled past its alarm before it could sleep learns nothing;
    // not all forty can be.
    EXPECT_GE(learnt, 1U);
    EXPECT_LE(learnt, static_cast<std::uint64_t>(kWaits));
}

// The wake-ahead's rule, fed with wake-ups of known lateness.
struct Learning {
    const char* name;
    std::vector<std::int64_t> lateUs; // oldest first, repeated to fill `count`
    std::size_t count;
    std::int32_t ms;
    std::int64_t expectedUs;
};

class WakeAheadRule : public ::testing::TestWithParam<Learning> {};

TEST_P(WakeAheadRule, Chooses) {
    const Learning& l = GetParam();
    WakeAhead ahead;
    for (std::size_t i = 0; i < l.count; ++i) {
        ahead.record(l.lateUs[i % l.lateUs.size()] * kUs);
    }
    EXPECT_EQ(ahead.forWait(l.ms), l.expectedUs * kUs);
}

// 200 wake-ups at `usual` us, `lateOnes` of them spread evenly at `late` us:
// the 99.5th percentile is the 199th smallest.
std::vector<std::int64_t> spread(std::int64_t usual, std::int64_t late, std::size_t lateOnes) {
    std::vector<std::int64_t> v(200, usual);
    for (std::size_t i = 0; i < lateOnes; ++i) {
        v[i * (200 / lateOnes)] = late;
    }
    return v;
}

// 50 wake-ups at 5 ms, then a window's worth at 20 us.
std::vector<std::int64_t> lateLongAgo() {
    std::vector<std::int64_t> v(WakeAhead::kWindow + 50, 20);
    std::fill_n(v.begin(), 50, 5000);
    return v;
}

// The price of a wake-ahead W over those: with k of them at `usual`, the
// rest later than W, it costs k (W - usual) / 200 of polling on average.
INSTANTIATE_TEST_SUITE_P(Cases, WakeAheadRule,
                         ::testing::Values(
                             // Too few wake-ups to go by: 1 % of the wait, from 200 us to 1 ms.
                             Learning{"Unlearnt", {10}, WakeAhead::kLearnt - 1, 3, 200},
                             Learning{
                                 "UnlearntThoughLate", {5000}, WakeAhead::kLearnt - 1, 10, 200},
                             Learning{"UnlearntMiddle", {10}, WakeAhead::kLearnt - 1, 50, 500},
                             Learning{"UnlearntLong", {10}, WakeAhead::kLearnt - 1, 100, 1000},
                             // Prompt wake-ups: down to the floor, 1 % of the wait from 100 us to
                             // 300 us.
                             Learning{"Quiet", {20}, 200, 10, 100},
                             Learning{"JustLearnt", {20}, WakeAhead::kLearnt, 3, 100},
                             Learning{"QuietLong", {20}, 200, 100, 300},
                             // One in a hundred at 100 us: covered, plus the margin, for less
                             // than the 120 us a short wait may spend.
                             Learning{"Covered", spread(50, 100, 2), 200, 3, 130},
                             // Covering a wake-up at 240 us would cost more: what 120 us buys,
                             // 192 (W - 50) / 200 = 120.
                             Learning{"PricedOut", spread(50, 240, 8), 200, 3, 175},
                             Learning{"ManyLate", spread(60, 250, 40), 200, 10, 210},
                             Learning{"Uncoverable", spread(60, 5000, 8), 200, 3, 185},
                             // A long wait affords 1 % of itself, 1 ms for 100 ms: covered, or
                             // 160 (W - 60) / 200 = 1000.
                             Learning{"CoveredLong", spread(50, 1200, 40), 200, 100, 1230},
                             Learning{"SwampedLong", spread(60, 5000, 40), 200, 100, 1310},
                             // Never more than 300 us, or 2 % of a longer wait.
                             Learning{"Ceiling", {290}, 200, 3, 300},
                             Learning{"CeilingUsualOnesLate", spread(260, 5000, 2), 200, 10, 300},
                             Learning{"BelowTheCeiling", {250}, 200, 3, 280},
                             // Only the last kWindow count: late ones long past are forgotten.
                             Learning{"Forgets", lateLongAgo(), WakeAhead::kWindow + 50, 3, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// However the window slides, the wake-ahead is the one that its last kWindow
// wake-ups alone give: fed to a fresh rule, the same figures, wait by wait.
TEST(WakeAhead, GoesByTheLastWindowAloneAsItSlides) {
    std::mt19937 random(7);
    // Mostly prompt, now and then late, in runs: the order matters to a
    // window that forgets the wrong ones.
    std::vector<std::int64_t> late;
    for (int run = 0; late.size() < 3 * WakeAhead::kWindow; ++run) {
        const std::int64_t scale = run % 3 == 0 ? 2000 : 120;
        for (int i = 0; i < 40; ++i) {
            late.push_back(static_cast<std::int64_t>(random() % scale) * kUs / 4);
        }
    }
    WakeAhead sliding;
    for (std::size_t n = 1; n <= late.size(); ++n) {
        sliding.record(late[n - 1]);
        WakeAhead fresh;
        for (std::size_t i = n - std::min(n, WakeAhead::kWindow); i < n; ++i) {
            fresh.record(late[i]);
        }
        if (n < WakeAhead::kLearnt) {
            continue; // both go by the wait's length alone
        }
        for (const std::int32_t ms : {3, 10, 100}) {
            ASSERT_EQ(sliding.forWait(ms), fresh.forWait(ms)) << n << " wake-ups, " << ms << " ms";
        }
    }
}

TEST(WakeAhead, KeepsTheLatestWakeUps) {
    WakeAhead ahead;
    for (std::int64_t i = 1; i <= static_cast<std::int64_t>(WakeAhead::kWindow) + 3; ++i) {
        ahead.record(i);
    }
    EXPECT_EQ(ahead.recorded(), WakeAhead::kWindow + 3);
    EXPECT_EQ(ahead.latest(0), static_cast<std::int64_t>(WakeAhead::kWindow) + 3);
    EXPECT_EQ(ahead.latest(WakeAhead::kWindow - 1), 4);
    // An alarm is never seen before it is due; were it, that would count as
    // prompt, not as a wake-up ahead of time.
    ahead.record(-5);
    EXPECT_EQ(ahead.latest(0), 0);
}

// Restores an environment variable when it goes.
class SavedEnvironment {
public:
    explicit SavedEnvironment(const char* name) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) {
            value_ = qgetenv(name);
        }
    }
    ~SavedEnvironment() {
        if (value_) {
            qputenv(name_, *value_);
        } else {
            qunsetenv(name_);
        }
    }
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> value_;
};

// After the choice, a thread's event loop is Qt's own, and the wait works in
// it: it lasts its time and dispatches what is posted meanwhile.
TEST(EventDispatcherChoice, GivesLaterLoopsQtsOwnDispatcher) {
    const SavedEnvironment saved("QT_NO_GLIB");
    qunsetenv("QT_NO_GLIB");
    chooseEventDispatcher();
    EXPECT_EQ(qgetenv("QT_NO_GLIB"), QByteArray("1"));

    QString dispatcher;
    std::int64_t lasted = 0;
    int received = 0;
    QThread* thread = QThread::create([&] {
        dispatcher =
            QString::fromLatin1(QAbstractEventDispatcher::instance()->metaObject()->className());
        Runner runner;
        runner.post();
        const std::int64_t before = monotonicNanoseconds();
        Sacekaj(5);
        lasted = monotonicNanoseconds() - before;
        received = runner.received;
    });
    thread->start();
    ASSERT_TRUE(thread->wait(10'000));
    delete thread;
    EXPECT_EQ(dispatcher, QStringLiteral("QEventDispatcherUNIX"));
    EXPECT_GE(lasted, 5 * kMs);
    EXPECT_EQ(received, 1);
}

// Runs `body` on a thread of its own whose loop is Qt's own dispatcher;
// false if it has not finished within 10 s.
bool ranOnQtsOwnLoop(const std::function<void()>& body) {
    // Read when the thread starts, so kept until it has finished.
    const SavedEnvironment saved("QT_NO_GLIB");
    qputenv("QT_NO_GLIB", QByteArray("1"));
    QThread* thread = QThread::create([&body] {
        EXPECT_TRUE(QAbstractEventDispatcher::instance()->inherits("QEventDispatcherUNIX"));
        body();
    });
    thread->start();
    const bool finished = thread->wait(10'000);
    // Stuck asleep in its loop: woken from here, it can end, and the caller
    // fails.
    while (!thread->wait(100)) {
        thread->eventDispatcher()->wakeUp();
    }
    delete thread;
    return finished;
}

// A handler of a posted event that waits, or runs a loop of its own, inside a
// wait whose alarm rings meanwhile: Qt's own dispatcher goes on to sleep in
// the pass that ran the handler; the outer wait must still come back.
TEST(EventDispatcherChoice, NestedLoopsInsideAWaitUnderQtsOwnDispatcher) {
    struct Case {
        const char* name;
        std::function<void()> nested;
    };
    const std::vector<Case> cases{
        {"wait",
         [] {
             Sacekaj(20);
         }},
        {"event loop",
         [] {
             QEventLoop loop;
             QTimer::singleShot(20, Qt::PreciseTimer, &loop, &QEventLoop::quit);
             loop.exec();
         }},
    };
    for (const Case& c : cases) {
        std::int64_t outer = 0;
        int received = 0;
        const bool finished = ranOnQtsOwnLoop([&] {
            Runner nest;
            nest.run = c.nested;
            nest.post();
            const std::int64_t before = monotonicNanoseconds();
            Sacekaj(5);
            outer = monotonicNanoseconds() - before;
            received = nest.received;
        });
        ASSERT_TRUE(finished) << c.name;
        EXPECT_EQ(received, 1) << c.name;
        EXPECT_GE(outer, 20 * kMs) << c.name;
    }
}

TEST(EventDispatcherChoice, LeavesAnExplicitSettingAlone) {
    const SavedEnvironment saved("QT_NO_GLIB");
    qputenv("QT_NO_GLIB", QByteArray("yes"));
    chooseEventDispatcher();
    EXPECT_EQ(qgetenv("QT_NO_GLIB"), QByteArray("yes"));
}

} // namespace
