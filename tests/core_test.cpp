// The port space, the tick counter and the paced wait.
#include "link/port_io.h"
#include "link/tick.h"
#include "link/wait.h"
#include "support/fake_ticks.h"
#include "support/recording_port.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>

using namespace ploketa;
using namespace ploketa::testing;

namespace {

// Checks that port accesses go to the attached device or to the empty bus and are reported to
// observers, that selecting a port sets both port globals, that the tick source can be swapped,
// and that the wait counts elapsed ticks while dispatching Qt events. The port tests each get a
// fresh PortSpace and a RecordingPort whose log shows what reached the device. The wait tests put
// FakeTicks in place of the clock before calling Sacekaj, so a wait ends after a fixed number of
// readings and its length can be checked exactly.
struct PortSpaceTest : ::testing::Test {
    PortSpace space;
    std::shared_ptr<RecordingPort> lpt1 = std::make_shared<RecordingPort>(0x378, [] { return 0u; });
};

TEST_F(PortSpaceTest, EmptyBusSwallowsWritesAndReadsAllOnes) {
    space.out(0x378, 0x5A);
    EXPECT_EQ(space.in(0x379), PortSpace::kEmptyBus);
    EXPECT_EQ(space.in(0x0000), 0xFF);
}

TEST_F(PortSpaceTest, AttachedDeviceAnswersItsWindowOnly) {
    space.attach(0x378, kLptSpan, lpt1);
    lpt1->script({0x87});
    space.out(0x378, 0x06);
    EXPECT_EQ(space.in(0x379), 0x87);
    space.out(0x377, 0x01); // below the window
    space.out(0x37B, 0x01); // above it
    EXPECT_EQ(space.in(0x37B), 0xFF);
    // The log keeps the full port number, 0x379 and not an offset of 1. The three accesses outside
    // the window left no entry.
    const std::vector<RecordedAccess> expected{{PortDirection::Write, 0x378, 0x06, 0},
                                               {PortDirection::Read, 0x379, 0x87, 0}};
    EXPECT_EQ(lpt1->log(), expected);
}

TEST_F(PortSpaceTest, PortsWhereNoParallelPortCanBeAreRefusedUntold) {
    // A device attached there (as a slip could not do) is still not reached,
    // and no observer hears of an access that was not made.
    struct Count : PortObserver {
        int told = 0;
        void portAccessed(const PortAccess&) override { ++told; }
    } count;
    space.attach(0x000, kLptSpan, lpt1);
    space.addObserver(&count);
    ::testing::internal::CaptureStderr();
    // 0x000 and 0x001 have a device behind them and 0x0FF has none, yet all three behave alike:
    // the refusal goes by port number, before any device is looked up.
    for (const std::uint16_t port : {0x000, 0x001, 0x0FF}) {
        space.out(port, 0x02);
        EXPECT_EQ(space.in(port), PortSpace::kEmptyBus);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    space.removeObserver(&count);
    EXPECT_TRUE(lpt1->log().empty());
    // This differs from an allowed port with nothing attached, such as 0x3BD in the observer test
    // below, where the access is still reported with the value 0xFF.
    EXPECT_EQ(count.told, 0);
    // Said once in the process (an earlier test may have said it already).
    EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 1);
}

TEST_F(PortSpaceTest, DetachLeavesTheEmptyBus) {
    space.attach(0x278, kLptSpan, lpt1);
    space.detach(0x278);
    space.out(0x278, 0x01);
    EXPECT_EQ(space.in(0x279), 0xFF);
    EXPECT_TRUE(lpt1->log().empty());
}

TEST_F(PortSpaceTest, ObserversSeeEveryAccessWithItsValue) {
    struct Log : PortObserver {
        std::vector<PortAccess> seen;
        void portAccessed(const PortAccess& a) override { seen.push_back(a); }
    } log;
    space.attach(0x378, kLptSpan, lpt1);
    lpt1->script({0x10});
    space.addObserver(&log);
    space.out(0x378, 0x04);
    space.in(0x379);
    space.in(0x3BD); // nothing attached there
    space.removeObserver(&log);
    // A fourth access, made after the observer left: the count of 3 below shows that it was not
    // reported.
    space.out(0x378, 0x00);
    ASSERT_EQ(log.seen.size(), 3u);
    EXPECT_EQ(log.seen[0].direction, PortDirection::Write);
    EXPECT_EQ(log.seen[0].value, 0x04);
    EXPECT_EQ(log.seen[1].value, 0x10);
    EXPECT_EQ(log.seen[2].port, 0x3BD);
    EXPECT_EQ(log.seen[2].value, 0xFF);
}

TEST_F(PortSpaceTest, AnObserverMayLeaveWhileBeingTold) {
    struct Once : PortObserver {
        PortSpace* space;
        int told = 0;
        void portAccessed(const PortAccess&) override {
            ++told;
            space->removeObserver(this);
        }
    } once;
    struct Count : PortObserver {
        int told = 0;
        void portAccessed(const PortAccess&) override { ++told; }
    } after;
    // Must be set before the first access, because the callback uses this pointer to remove its
    // own observer.
    once.space = &space;
    // The order matters: the leaving observer stands in front. If its removal shifted the list
    // under a running loop, the one behind would be skipped on the first write and told once, not
    // twice.
    space.addObserver(&once);
    space.addObserver(&after);
    space.out(0x378, 0x01);
    space.out(0x378, 0x02);
    EXPECT_EQ(once.told, 1);
    EXPECT_EQ(after.told, 2) << "the observer behind the leaving one is still told";
}

TEST(SelectPort, SetsDataAndStatusTogether) {
    for (const LptPort& port : kLptPorts) {
        selectPort(port.base);
        EXPECT_EQ(Port_podataka, port.base);
        EXPECT_EQ(Port_statusa, port.base + 1);
    }
}

TEST(TickCount, FollowsTheMonotonicClockUnlessReplaced) {
    // Read between two readings of the monotonic clock, modulo 2^32.
    const auto between = [] {
        const std::uint32_t before = monotonicTickCount();
        const std::uint32_t now = tickCount();
        const std::uint32_t after = monotonicTickCount();
        // Unsigned differences stay right across the wrap: with before = 0xFFFFFFFE, now = 1 and
        // after = 3 this compares 3 <= 5, where a plain before <= now would fail.
        return now - before <= after - before;
    };
    EXPECT_TRUE(between());
    {
        ScopedTickSource fake([] { return 42u; });
        EXPECT_EQ(tickCount(), 42u);
    }
    EXPECT_TRUE(between());
}

// Counts the events delivered to it.
struct Receiver : QObject {
    int received = 0;
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            ++received;
            return true;
        }
        return QObject::event(e);
    }
    // Qt takes ownership of a posted event and deletes it after delivery. It is only queued here,
    // so it arrives when the wait dispatches events.
    void post() { QCoreApplication::postEvent(this, new QEvent(QEvent::User)); }
};

struct WaitCase {
    const char* name;
    std::uint32_t start;
    std::uint32_t step;
    // Signed: zero and negative waits count as already over, but still dispatch events once, which
    // makes 2 readings.
    std::int32_t ms;
    std::uint64_t readings; // the start reading and one after each dispatch
};

class SacekajTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(SacekajTest, ReturnsOnceTheCounterHasAdvancedByMs) {
    const WaitCase& c = GetParam();
    FakeTicks ticks(c.start, c.step);
    Receiver queued;
    queued.post(); // pending before the wait: dispatched at least once
    Sacekaj(c.ms);
    EXPECT_EQ(ticks.readings(), c.readings);
    EXPECT_EQ(queued.received, 1);
}

// With step 1, ten ticks need the start reading and ten more, so 11. From 0xFFFFFFFA the wait ends
// at 4, from 0xFFFFFFF6 exactly at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SacekajTest,
    ::testing::Values(WaitCase{"TenMs", 1000, 1, 10, 11}, WaitCase{"ZeroMs", 1000, 1, 0, 2},
                      WaitCase{"NegativeMs", 1000, 1, -5, 2},
                      WaitCase{"MostNegative", 7, 1, INT_MIN, 2},
                      // Across the wrap from 2^32 - 1 to 0: the full ten ticks.
                      WaitCase{"AcrossTheWrap", 0xFFFFFFFAu, 1, 10, 11},
                      WaitCase{"EndingOnTheWrap", 0xFFFFFFF6u, 1, 10, 11},
                      // A coarse counter: one step of 16 covers a wait of 3.
                      WaitCase{"CoarseCounter", 0xFFFFFFF8u, 16, 3, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sacekaj, HandlesEventsQueuedDuringTheWaitBeforeReturning) {
    FakeTicks ticks(500);
    Receiver late;
    bool returned = false;
    // Runs when the counter reads 508, two ticks before the end at 510, so the event is posted
    // from inside the wait.
    ticks.at(508, [&] {
        EXPECT_FALSE(returned);
        late.post();
    });
    Sacekaj(10);
    returned = true;
    EXPECT_EQ(late.received, 1);
    EXPECT_EQ(ticks.readings(), 11u);
}

TEST(Sacekaj, ANestedWaitKeepsItsOwnStart) {
    FakeTicks ticks(0);
    std::uint64_t nestedReadings = 0;
    struct Nest : QObject {
        std::function<void()> run;
        bool event(QEvent* e) override {
            if (e->type() == QEvent::User) {
                run();
                return true;
            }
            return QObject::event(e);
        }
    } nest;
    nest.run = [&] {
        const std::uint64_t before = ticks.readings();
        Sacekaj(20);
        nestedReadings = ticks.readings() - before;
    };
    // The event is posted at the third reading (0, 1, 2) and dispatched by the outer wait, so the
    // inner one starts at 3 and ends at 23: 21 readings. Measured from the outer start of 0 it
    // would end at 20, after 18.
    ticks.at(2, [&] { QCoreApplication::postEvent(&nest, new QEvent(QEvent::User)); });
    Sacekaj(5);
    // The inner wait ran its full 20 from its own start; the outer, already
    // past its 5 when the inner returned, ended after its next reading.
    EXPECT_EQ(nestedReadings, 21u);
    EXPECT_EQ(ticks.readings(), 3u + 21u + 1u);
}

} // namespace
