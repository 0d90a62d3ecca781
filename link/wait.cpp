#include "link/wait.h"

#include "link/tick.h"
#include "link/wake_ahead.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace ploketa {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

// The longest last stretch before a deadline that a wait polls the clock alone
// instead of dispatching: a pass of dispatching begun that close to the
// deadline would end after it.
constexpr std::int64_t kLastStretchMaxNs = 50'000;

// What the waits of one thread learn as they go.
struct ThreadWaits {
    WakeAhead ahead;
    // How long a pass of dispatching that sleeps never takes, a moving
    // average (ns).
    std::int64_t passNs = 5'000;

    void passed(std::int64_t ns) { passNs += (std::min(ns, kLastStretchMaxNs) - passNs) / 8; }
};

ThreadWaits& threadWaits() {
    thread_local ThreadWaits waits;
    return waits;
}

timespec toTimespec(std::int64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return t;
}

// The counter's own algorithm: dispatch, read the counter, until it has
// advanced by `ms`. Used when a counter has been installed, so that the wait
// goes exactly by that counter's readings.
void waitByCounter(std::int32_t ms) {
    const std::uint32_t start = tickCount();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Unsigned subtraction: right across the counter's wrap to 0.
        const std::uint32_t elapsed = tickCount() - start;
        if (static_cast<std::int64_t>(elapsed) >= static_cast<std::int64_t>(ms)) {
            return;
        }
    }
}

// A wake-up call at an absolute time of the monotonic clock: a timerfd that
// the event loop watches, so that a wait can sleep in the loop and still be
// woken by any event.
class Alarm : public QObject {
public:
    explicit Alarm(QObject* parent = nullptr)
        : QObject(parent), fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
        if (fd_ < 0) {
            return;
        }
        // Stays enabled: a disarmed, drained timerfd never becomes readable.
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
            rangAt_ = monotonicNanoseconds();
            // Drained at once, or the loop would see the fd readable forever.
            drain();
            rang_ = true;
            // The loop that saw it ring may be one nested inside the wait's
            // own pass of dispatching (a handler of a posted event that waits
            // or runs a loop itself); Qt's own dispatcher then goes on to
            // sleep in that pass with nothing left to wake it. Until the wait
            // has seen the ring, a timer wakes the loop every millisecond.
            if (nudge_ == 0) {
                nudge_ = startTimer(1, Qt::PreciseTimer);
            }
        });
    }
    ~Alarm() override {
        delete notifier_;
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    [[nodiscard]] bool usable() const { return fd_ >= 0; }
    [[nodiscard]] bool rang() const { return rang_; }
    // The wait has seen it ring: no more waking the loop.
    void seen() {
        if (nudge_ != 0) {
            killTimer(nudge_);
            nudge_ = 0;
        }
    }
    // When the loop saw it ring (monotonic nanoseconds).
    [[nodiscard]] std::int64_t rangAt() const { return rangAt_; }

    // Rings at `at` (monotonic nanoseconds), at once if that has passed.
    bool set(std::int64_t at) {
        rang_ = false;
        itimerspec when{};
        when.it_value = toTimespec(at > 0 ? at : 1); // zero would disarm it
        return ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr) == 0;
    }

    void cancel() {
        const itimerspec off{};
        ::timerfd_settime(fd_, 0, &off, nullptr);
        drain();
        rang_ = false;
    }

private:
    void drain() {
        std::uint64_t expirations = 0;
        while (::read(fd_, &expirations, sizeof expirations) > 0) {
        }
    }

    int fd_;
    QSocketNotifier* notifier_ = nullptr;
    bool rang_ = false;
    std::int64_t rangAt_ = 0;
    int nudge_ = 0; // the timer's id, 0 when none runs
};

// Alarms of the application's thread, kept for the next waits (one per level
// of nesting); owned by the application object and gone with it.
class AlarmPool : public QObject {
public:
    using QObject::QObject;

    Alarm* take() {
        if (free_.empty()) {
            return new Alarm(this);
        }
        Alarm* alarm = free_.back();
        free_.pop_back();
        return alarm;
    }
    void give(Alarm* alarm) {
        alarm->seen();
        // One that has rung is spent and drained already: no more system
        // calls between the deadline and the caller's next step.
        if (!alarm->rang()) {
            alarm->cancel();
        }
        free_.push_back(alarm);
    }

    static AlarmPool* forThisThread() {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr || QThread::currentThread() != app->thread()) {
            return nullptr;
        }
        static QPointer<AlarmPool> pool;
        if (pool.isNull()) {
            pool = new AlarmPool(app);
        }
        return pool.data();
    }

private:
    std::vector<Alarm*> free_;
};

// One alarm for the length of one wait.
class AlarmLease {
public:
    AlarmLease() : pool_(AlarmPool::forThisThread()) {
        if (pool_ != nullptr) {
            alarm_ = pool_->take();
        } else {
            own_ = std::make_unique<Alarm>();
            alarm_ = own_.get();
        }
    }
    ~AlarmLease() {
        if (pool_ != nullptr) {
            pool_->give(alarm_);
        }
    }
    AlarmLease(const AlarmLease&) = delete;
    AlarmLease& operator=(const AlarmLease&) = delete;

    Alarm* operator->() const { return alarm_; }

private:
    QPointer<AlarmPool> pool_;
    std::unique_ptr<Alarm> own_;
    Alarm* alarm_ = nullptr;
};

void sleepUntil(std::int64_t at) {
    const timespec t = toTimespec(at);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

} // namespace

void Sacekaj(std::int32_t ms) {
    if (tickSourceInstalled()) {
        waitByCounter(ms);
        return;
    }
    // The start reading, kept in nanoseconds: the counter is this divided by
    // 10^6, so once the clock has passed start + ms milliseconds the counter
    // has advanced by at least ms, and the wait has lasted ms of real time.
    const std::int64_t start = monotonicNanoseconds();
    const std::int64_t deadline = start + static_cast<std::int64_t>(ms) * kNsPerMs;
    if (ms <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    if (QAbstractEventDispatcher::instance() == nullptr) {
        // No event loop on this thread: nothing to dispatch.
        sleepUntil(deadline);
        return;
    }
    ThreadWaits& here = threadWaits();
    AlarmLease alarm;
    // Sleep in the loop until shortly before the deadline (waking for every
    // event), then dispatch without sleeping for the rest: the loop's own
    // timers round to whole milliseconds, and a woken thread comes back late.
    const std::int64_t alarmAt = deadline - here.ahead.forWait(ms);
    bool sleeping = alarm->usable() && alarm->set(alarmAt);
    for (;;) {
        if (sleeping) {
            const std::int64_t slept = monotonicNanoseconds();
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (alarm->rang()) {
                alarm->seen();
                sleeping = false;
                // Only a sleep begun before the alarm tells how late the
                // thread is woken.
                if (slept < alarmAt) {
                    here.ahead.record(alarm->rangAt() - alarmAt);
                }
            }
        } else {
            const std::int64_t now = monotonicNanoseconds();
            if (deadline - now <= here.passNs) {
                while (monotonicNanoseconds() < deadline) {
                }
                return;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            here.passed(monotonicNanoseconds() - now);
        }
        if (monotonicNanoseconds() >= deadline) {
            return;
        }
    }
}

const WakeAhead& wakeUpsOfThisThread() { return threadWaits().ahead; }

} // namespace ploketa
