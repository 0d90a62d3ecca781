// Measures the paced wait where it matters: inside the transfers, side by side
// with what this machine can do at best.
//
// Runs output transfers (all diodes on, all off, every other one on) and input
// transfers against a device that stamps every port access with the monotonic
// clock and the GUI thread's CPU time, with three waits in turn:
//   ours       the program's wait;
//   reference  a wait that polls the event queue and a millisecond counter
//              without ever sleeping;
//   limit      the bare best this machine allows: on a thread of its own with
//              no event loop, a timerfd at the deadline minus 200 us, then
//              spinning on the clock to the deadline. It runs the same waits
//              as the transfer, with no port in between.
// The three take turns within every round, in all six orders, so that all see
// the same machine.
// Meanwhile another thread posts events at random moments. Prints, per wait
// length, how many waits ended early, how late they ended, the CPU they took
// and how soon posted events were handled (for the limit: how late its timerfd
// woke it); per transfer the real duration against the nominal and the CPU;
// then, for every repetition, our figures as ratios to the limit's and the
// reference's, with their spread over the repetitions.
#include "link/diode_states.h"
#include "link/event_dispatcher.h"
#include "link/port_io.h"
#include "link/tick.h"
#include "link/transfers.h"
#include "link/wait.h"

#include <QAbstractEventDispatcher>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ploketa;

// CPU time of the calling thread alone. Two readings can be subtracted only if the same thread
// took both, which is why the limit's thread measures itself.
std::int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Splits nanoseconds into seconds and the rest: 1,500,000,000 becomes 1 s and 500,000,000 ns. The
// value must not be negative, or the nanosecond part would be negative too.
timespec toTimespec(std::int64_t ns) {
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// One port access as the device saw it. The time between two neighbouring stamps is one wait
// together with the little work around it.
struct Stamp {
    std::int64_t at;  // monotonic clock, ns
    std::int64_t cpu; // CPU time of the accessing thread, ns
    bool write;
    std::uint8_t value;
};

// The board's stand-in: answers reads with a fixed rotation of the switch bit
// and stamps every access.
class StampingPort : public PortDevice {
public:
    // The longest transfer makes 28 accesses, and clear() keeps the capacity, so the log does not
    // allocate while a transfer is being timed.
    StampingPort() { log_.reserve(64); }

    void write(std::uint16_t, std::uint8_t value) override { log_.push_back(stamp(true, value)); }

    std::uint8_t read(std::uint16_t) override {
        // The counter runs on across transfers and is not reset by clear(), so successive inputs
        // read different patterns. Only the number of reads is checked later, not their values.
        const std::uint8_t value = (reads_++ % 3 == 0) ? 0x10 : 0xEF;
        log_.push_back(stamp(false, value));
        return value;
    }

    [[nodiscard]] const std::vector<Stamp>& log() const { return log_; }
    void clear() { log_.clear(); }

private:
    static Stamp stamp(bool write, std::uint8_t value) {
        // The clock is read before the CPU time in every stamp. Both ends of an interval thus
        // carry the same offset, which cancels in the difference.
        const std::int64_t at = monotonicNanoseconds();
        return {at, threadCpuNs(), write, value};
    }

    std::vector<Stamp> log_;
    unsigned reads_ = 0;
};

// The input transfer needs somewhere to show the switches; this one ignores them, so no drawing
// enters the measurement.
struct NoIndicators : SwitchIndicators {
    void setSwitchIndicator(int, bool) override {}
};

// An event that carries the moment it was posted.
constexpr auto kProbeType = static_cast<QEvent::Type>(QEvent::User + 7);

// The moment is taken by the posting thread just before it posts, so the delay measured includes
// the posting itself.
struct ProbeEvent : QEvent {
    explicit ProbeEvent(std::int64_t posted) : QEvent(kProbeType), posted(posted) {}
    std::int64_t posted;
};

// Both moments are on the monotonic clock, in ns. Their difference is how long an event waited to
// be handled, and `posted` also decides which wait it is charged to.
struct Handled {
    std::int64_t posted;
    std::int64_t handled;
};

// Qt delivers posted events on the thread the receiver lives in, here the main thread. `handled`
// is therefore filled and read by one thread and needs no lock, although the events come from
// another.
class ProbeReceiver : public QObject {
public:
    std::vector<Handled> handled;
    bool event(QEvent* e) override {
        if (e->type() == kProbeType) {
            handled.push_back({static_cast<ProbeEvent*>(e)->posted, monotonicNanoseconds()});
            return true;
        }
        return QObject::event(e);
    }
};

// Posts probe events from its own thread at exponentially distributed
// intervals.
class Poster {
public:
    Poster(QObject* receiver, double meanMs, unsigned seed)
        : thread_([this, receiver, meanMs, seed] { run(receiver, meanMs, seed); }) {}
    // The thread looks at the flag only between events, so joining can last as long as the current
    // pause, and one more event may be posted meanwhile. The receiver must outlive the poster for
    // that reason.
    ~Poster() {
        stop_ = true;
        thread_.join();
    }
    Poster(const Poster&) = delete;
    Poster& operator=(const Poster&) = delete;

    [[nodiscard]] long posted() const { return posted_; }

private:
    void run(QObject* receiver, double meanMs, unsigned seed) {
        std::mt19937_64 random(seed);
        // The distribution takes a rate, not a mean: a mean of 20 ms is a rate of 0.05 per ms. The
        // same seed gives the same pauses, but not the same moments relative to the waits, since
        // the transfers' timing varies.
        std::exponential_distribution<double> interval(1.0 / meanMs);
        while (!stop_) {
            const timespec pause = toTimespec(static_cast<std::int64_t>(interval(random) * 1e6));
            clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
            // postEvent takes ownership, and Qt deletes the event once it has been delivered.
            QCoreApplication::postEvent(receiver, new ProbeEvent(monotonicNanoseconds()));
            ++posted_;
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> posted_{0};
    // Declared last so that the flag and the counter exist before the thread starts to use them.
    std::thread thread_;
};

// One wait of the limit: when it began and ended, the CPU it took, and how
// late its timerfd woke the thread.
struct LimitWait {
    std::int64_t begin;
    std::int64_t end;
    std::int64_t cpu;
    std::int64_t wakeLate;
};

// The machine's best: a thread of its own, no event loop, a timerfd at the
// deadline minus 200 us and then the clock polled to the deadline.
class LimitWaiter {
public:
    // The margin the thread keeps for waking late. For a wait of 3 ms the timer is set to 2.8 ms
    // and the last 0.2 ms are spent spinning.
    static constexpr std::int64_t kAheadNs = 200'000;

    LimitWaiter()
        : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)), thread_([this] { serve(); }) {}
    ~LimitWaiter() {
        {
            // The flag is set under the mutex so that the thread cannot test it, miss the
            // notification and then sleep for good. The descriptor is closed only after the join,
            // since the thread reads from it.
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    LimitWaiter(const LimitWaiter&) = delete;
    LimitWaiter& operator=(const LimitWaiter&) = delete;

    // To be asked before run(): without a descriptor the timer would never hold the thread, and
    // the waits would be spun from start to end.
    [[nodiscard]] bool usable() const { return fd_ >= 0; }

    // Runs the waits one after another on the waiter's thread; the calling
    // thread sleeps meanwhile.
    std::vector<LimitWait> run(const std::vector<int>& waits) {
        // Hands over the whole list at once, so the two threads switch only at the start and the
        // end of a transfer's waits and not between them. wait() gives up the mutex while it
        // sleeps, which lets the other thread take the job. One caller at a time: a second would
        // overwrite the job.
        std::unique_lock lock(mutex_);
        job_ = waits;
        done_.clear();
        pending_ = true;
        // One condition variable serves both directions. Each side tests its own predicate, so a
        // notification meant for the other does no harm.
        changed_.notify_all();
        changed_.wait(lock, [this] { return !pending_; });
        return done_;
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return quit_ || pending_; });
            if (quit_) {
                return;
            }
            // Copied under the lock and then worked on without it, so that no lock is held while
            // timing.
            const std::vector<int> waits = job_;
            lock.unlock();
            std::vector<LimitWait> done;
            done.reserve(waits.size());
            for (int ms : waits) {
                done.push_back(waitOnce(ms));
            }
            lock.lock();
            // The results are stored before pending_ is cleared, both under the lock; the caller
            // returns as soon as it sees pending_ false and copies done_.
            done_ = std::move(done);
            pending_ = false;
            changed_.notify_all();
        }
    }

    // One wait on the limit's thread, by absolute times on the monotonic clock. Since `begin` is
    // read before the deadline is worked out, and the loop ends only at or after the deadline, the
    // wait measured is never shorter than `ms`.
    LimitWait waitOnce(int ms) const {
        // Stamped as the port stamps an access, and the deadline counted from
        // a later reading, as our wait counts from its own start.
        const std::int64_t begin = monotonicNanoseconds();
        const std::int64_t cpu0 = threadCpuNs();
        const std::int64_t deadline = monotonicNanoseconds() + std::int64_t{ms} * 1'000'000;
        // An absolute alarm, so the time spent between here and arming the timer does not delay
        // it.
        const std::int64_t alarm = deadline - kAheadNs;
        itimerspec when{};
        when.it_value = toTimespec(alarm);
        ::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &when, nullptr);
        std::uint64_t expirations = 0;
        // The descriptor is blocking, so the thread sleeps here until the alarm. A signal can
        // interrupt the read, which is then simply repeated.
        while (::read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
        }
        const std::int64_t woke = monotonicNanoseconds();
        // If the thread woke more than 200 us late, the deadline has passed already, nothing is
        // spun and the wake-up is the end of the wait.
        std::int64_t end = woke;
        while (end < deadline) {
            end = monotonicNanoseconds();
        }
        // The CPU time covers arming the timer and the spinning. `woke - alarm` is the system's
        // delay in waking the thread, kept apart from how late the wait ended.
        return {begin, end, threadCpuNs() - cpu0, woke - alarm};
    }

    int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> job_;
    std::vector<LimitWait> done_;
    bool pending_ = false;
    bool quit_ = false;
    // Declared last: serve() starts at once and uses the members above, which must be constructed
    // by then.
    std::thread thread_;
};

// The values index kModeNames and the per-mode arrays, so they must stay 0 to kModes - 1.
enum Mode { kOurs = 0, kReference = 1, kLimit = 2 };
constexpr int kModes = 3;
constexpr std::array<const char*, kModes> kModeNames{"ours", "reference", "limit"};
// Each wait stands twice in each of the three places, and each ordered pair of neighbours occurs
// twice, so what one wait leaves behind falls on the others evenly. The balance is exact when the
// number of rounds is a multiple of six.
constexpr std::array<std::array<Mode, kModes>, 6> kOrders{{
    {kOurs, kReference, kLimit},
    {kReference, kLimit, kOurs},
    {kLimit, kOurs, kReference},
    {kOurs, kLimit, kReference},
    {kLimit, kReference, kOurs},
    {kReference, kOurs, kLimit},
}};

struct Kind {
    const char* name;
    bool input;
    std::array<int, 8> states; // D1 .. D8, for output transfers
};

const std::array<Kind, 4> kKinds{{
    {"output, all on", false, {1, 1, 1, 1, 1, 1, 1, 1}},
    {"output, all off", false, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"output, mixed", false, {1, 0, 1, 0, 1, 0, 1, 0}},
    {"input", true, {}},
}};
// Index of the all-on output in kKinds, whose CPU share is held against a goal. It has to follow
// if the table is reordered.
constexpr std::size_t kAllOn = 0;

// What the data register must receive, and the waits between accesses: a
// wait of `ms` lies between access `after` and access `after` + 1.
struct Expected {
    std::vector<std::uint8_t> written;
    int reads = 0;
    struct Wait {
        std::size_t after;
        int ms;
    };
    std::vector<Wait> waits;
    // Same order and length as `waits`, so that result w of the limit belongs to wait w. This is
    // the list given to LimitWaiter::run.
    std::vector<int> lengths; // the waits' lengths, in order
    int nominalMs = 0;
};

// Spells out the bytes and waits of a transfer independently of the code that sends them, so a
// change in the transfers shows as a mismatch until this is changed too. A diode that is on takes
// 23 ms, one that is off 9 ms, and the latch 100 ms: 284 ms for all on, 172 ms for all off, 228 ms
// for the mixed one and 100 ms for the input.
Expected expectedFor(const Kind& kind) {
    Expected e;
    // Position of the next access in the port's log, where reads and writes are counted together.
    std::size_t access = 0;
    auto write = [&](std::uint8_t v, int waitMs) {
        e.written.push_back(v);
        // A wait of 0 is no wait: the two accesses follow each other directly, and no interval is
        // recorded for them.
        if (waitMs > 0) {
            e.waits.push_back({access, waitMs});
            e.lengths.push_back(waitMs);
            e.nominalMs += waitMs;
        }
        ++access;
    };
    if (!kind.input) {
        for (int s : kind.states) {
            if (s == 1) {
                write(0x02, 3);
                write(0x06, 10);
                write(0x02, 10);
            } else {
                write(0x00, 3);
                write(0x04, 3);
                write(0x00, 3);
            }
        }
        write(0x01, 100);
        // The last access has no wait after it, so access `after` + 1 exists for each wait listed.
        write(0x00, 0);
        return e;
    }
    write(0x00, 10);
    write(0x10, 0);
    for (int k = 1; k <= 9; ++k) {
        write(0x0C, 10);
        write(0x04, 0);
        if (k <= 8) {
            ++e.reads;
            // A read takes a place in the log, though it adds no byte to `written`. Without this
            // the later waits would point at the wrong stamps: the first clock pulse is access 2,
            // its read is access 4 and the second pulse is access 5.
            ++access; // the status read
        }
    }
    return e;
}

// The wait lengths that occur in expectedFor. A length missing here would be measured but left out
// of the tables, and the per-repetition table and the goals rely on this order.
constexpr std::array<int, 3> kLengths{3, 10, 100};

// One measured wait, from any of the three. `begin` and `end` are on the monotonic clock, so
// intervals of both threads can be sorted together, while `cpu` belongs to the thread that waited.
struct Interval {
    std::int64_t begin;
    std::int64_t end;
    std::int64_t cpu;
    int ms;
    Mode mode;
    int repetition;
};

// Real and CPU time of a whole transfer in ns, including the work between its waits.
struct TransferRun {
    std::int64_t real;
    std::int64_t cpu;
};

// Nearest rank, without interpolation; takes a copy because it sorts. With 20 values the 50th
// percentile is the 10th smallest, and the 99th is rank 20, the largest, so a p99 of few values is
// simply their maximum. No values give 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size()) + 0.5);
    return v[std::clamp<std::size_t>(rank == 0 ? 0 : rank - 1, 0, v.size() - 1)];
}

std::string loadAverage() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) {
        return "?";
    }
    char buf[128] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    // fread does not end the text with a zero, so its length is passed. If nothing was read, the
    // result is empty.
    std::string s(buf, n);
    // The first average only.
    return s.substr(0, s.find(' '));
}

// The figures of one repetition, or of all pooled.
struct Figures {
    std::vector<Interval> intervals;
    // The mode in the key is ours or the reference; the limit's thread handles no events and fills
    // `wakeUps` instead.
    std::map<std::pair<int, int>, std::vector<double>> events; // (ms, mode) -> us
    std::map<int, std::vector<double>> wakeUps;                // ms -> us, the limit's
    std::vector<double> ourWakeUps;                            // us, as our waits saw them
    // A state at one moment and not a set of samples, so add() leaves it alone and it stays 0 in
    // the pooled figures.
    std::array<double, 3> aheadUs{}; // our wake-ahead at the end, 3/10/100 ms
    std::map<std::pair<std::size_t, int>, std::vector<TransferRun>> runs; // (kind, mode)
    std::string loadBefore;
    std::string loadAfter;

    void add(const Figures& other) {
        intervals.insert(intervals.end(), other.intervals.begin(), other.intervals.end());
        for (const auto& [key, v] : other.events) {
            events[key].insert(events[key].end(), v.begin(), v.end());
        }
        for (const auto& [key, v] : other.wakeUps) {
            wakeUps[key].insert(wakeUps[key].end(), v.begin(), v.end());
        }
        ourWakeUps.insert(ourWakeUps.end(), other.ourWakeUps.begin(), other.ourWakeUps.end());
        ourWakeUps.insert(ourWakeUps.end(), other.ourWakeUps.begin(), other.ourWakeUps.end());
        for (const auto& [key, v] : other.runs) {
            runs[key].insert(runs[key].end(), v.begin(), v.end());
        }
    }

    // How much longer than asked the waits of one length took, in us. An interval of 3.25 ms for a
    // 3 ms wait gives 250; a wait that ended early gives a negative number, which is how
    // printWaits counts the short ones.
    [[nodiscard]] std::vector<double> late(int ms, Mode mode) const {
        std::vector<double> out;
        for (const Interval& i : intervals) {
            if (i.ms == ms && i.mode == mode) {
                out.push_back(
                    static_cast<double>((i.end - i.begin) - std::int64_t{ms} * 1'000'000) / 1e3);
            }
        }
        return out;
    }

    // Share of the summed CPU time in the summed real time, in percent, and not a mean of single
    // shares, so longer waits weigh more. 0 if there are no such waits.
    [[nodiscard]] double cpuShare(int ms, Mode mode) const {
        std::int64_t cpu = 0;
        std::int64_t real = 0;
        for (const Interval& i : intervals) {
            if (i.ms == ms && i.mode == mode) {
                cpu += i.cpu;
                real += i.end - i.begin;
            }
        }
        return real > 0 ? 100.0 * static_cast<double>(cpu) / static_cast<double>(real) : 0.0;
    }

    [[nodiscard]] double transferShare(std::size_t kind, Mode mode) const {
        std::int64_t cpu = 0;
        std::int64_t real = 0;
        // Looked up with find, because operator[] would insert a missing key and cannot be used in
        // a const method.
        const auto it = runs.find({kind, mode});
        if (it != runs.end()) {
            for (const TransferRun& r : it->second) {
                cpu += r.cpu;
                real += r.real;
            }
        }
        return real > 0 ? 100.0 * static_cast<double>(cpu) / static_cast<double>(real) : 0.0;
    }

    [[nodiscard]] std::vector<double> eventsOf(Mode mode) const {
        std::vector<double> out;
        for (const auto& [key, v] : events) {
            if (key.second == mode) {
                out.insert(out.end(), v.begin(), v.end());
            }
        }
        return out;
    }

    // Pools the limit's wake-ups of every length: the alarm is set the same way for each, so they
    // are samples of one delay.
    [[nodiscard]] std::vector<double> allWakeUps() const {
        std::vector<double> out;
        for (const auto& [ms, v] : wakeUps) {
            out.insert(out.end(), v.begin(), v.end());
        }
        return out;
    }

    [[nodiscard]] int shortWaits(Mode mode) const {
        int n = 0;
        for (const Interval& i : intervals) {
            // Compared in whole nanoseconds, without tolerance: one nanosecond too few counts as
            // short.
            n += (i.mode == mode && i.end - i.begin < std::int64_t{i.ms} * 1'000'000) ? 1 : 0;
        }
        return n;
    }
};

// One line for each length and mode. Lateness is measured between port accesses for ours and the
// reference, but inside the waiter's thread for the limit, so the limit's figures hold no port
// access.
void printWaits(const Figures& f) {
    std::printf("wait    which       waits  short |  late us: median      p99      max  >1 ms"
                " | CPU %% | event us: median      p99  events\n");
    for (int ms : kLengths) {
        for (Mode mode : {kOurs, kLimit, kReference}) {
            const std::vector<double> late = f.late(ms, mode);
            int shortWaits = 0;
            int stalled = 0; // more than a millisecond late
            for (double l : late) {
                shortWaits += l < 0 ? 1 : 0;
                stalled += l > 1000.0 ? 1 : 0;
            }
            const double lateMax = late.empty() ? 0.0 : *std::max_element(late.begin(), late.end());
            // The limit handles no events: its column is how late the
            // timerfd woke its thread.
            const auto found = f.events.find({ms, mode});
            const std::vector<double> events =
                mode == kLimit
                    ? (f.wakeUps.count(ms) != 0 ? f.wakeUps.at(ms) : std::vector<double>{})
                    : (found != f.events.end() ? found->second : std::vector<double>{});
            std::printf("%3d ms  %-10s %6zu %6d | %16.1f %8.1f %8.1f %6d | %5.1f | %16.1f %8.1f "
                        "%7zu%s\n",
                        ms, kModeNames[mode], late.size(), shortWaits, percentile(late, 50),
                        percentile(late, 99), lateMax, stalled, f.cpuShare(ms, mode),
                        percentile(events, 50), percentile(events, 99), events.size(),
                        mode == kLimit ? " wake-ups" : "");
        }
    }
}

// Compares whole transfers. The limit's real time includes handing the job to its thread and back,
// and its CPU time is that of both threads.
void printTransfers(const Figures& f, const std::array<Expected, kKinds.size()>& expected) {
    std::printf("\ntransfer          nominal ms | real ms, mean:   ours  limit  reference"
                " |  CPU %%:  ours  limit  reference | ours/ref\n");
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        std::array<double, kModes> mean{};
        for (Mode mode : {kOurs, kReference, kLimit}) {
            const auto it = f.runs.find({k, mode});
            if (it == f.runs.end() || it->second.empty()) {
                continue;
            }
            std::int64_t real = 0;
            for (const TransferRun& r : it->second) {
                real += r.real;
            }
            // From total nanoseconds to mean milliseconds: two runs of 284 and 286 ms give 285. A
            // mode without runs keeps 0.
            mean[mode] = static_cast<double>(real) / 1e6 / static_cast<double>(it->second.size());
        }
        const double ours = f.transferShare(k, kOurs);
        const double reference = f.transferShare(k, kReference);
        std::printf("%-17s %10d | %21.2f %6.2f %10.2f | %12.2f %6.2f %10.1f | %8.3f\n",
                    kKinds[k].name, expected[k].nominalMs, mean[kOurs], mean[kLimit],
                    mean[kReference], ours, f.transferShare(k, kLimit), reference,
                    reference > 0 ? ours / reference : 0.0);
    }
}

// The least limit a ratio is taken to (us): below it lie the costs of the
// instruments themselves (stamping an access, calling the wait), not waiting.
constexpr double kLeastLimitUs = 10.0;

// Our figures as ratios, one repetition.
struct Ratios {
    std::array<double, kLengths.size()> late{}; // late p99, ours / limit
    double events = 0;                          // event p99 / limit's wake-up p99
    double cpu = 0;                             // all-on output CPU, ours / reference
    int shortWaits = 0;
};

// Condenses one repetition to the figures the goals test. The floor keeps a very quick limit from
// blowing up the ratio: with 4 us for the limit and 15 us for ours the result is 15 / 10 = 1.5 and
// not 3.75.
Ratios ratiosOf(const Figures& f) {
    Ratios r;
    for (std::size_t l = 0; l < kLengths.size(); ++l) {
        const double limit = percentile(f.late(kLengths[l], kLimit), 99);
        r.late[l] = percentile(f.late(kLengths[l], kOurs), 99) / std::max(limit, kLeastLimitUs);
    }
    // Events of the three lengths are pooled here, as are the wake-ups they are held against,
    // since a single length may have seen few events.
    r.events =
        percentile(f.eventsOf(kOurs), 99) / std::max(percentile(f.allWakeUps(), 99), kLeastLimitUs);
    const double reference = f.transferShare(kAllOn, kReference);
    // A ratio of two shares, each already divided by its own real time, so transfers of slightly
    // different duration can still be compared.
    r.cpu = reference > 0 ? f.transferShare(kAllOn, kOurs) / reference : 0.0;
    r.shortWaits = f.shortWaits(kOurs);
    return r;
}

struct Spread {
    double median;
    double min;
    double max;
};

// Needs at least one value, which main ensures by refusing fewer than one repetition. With an even
// number of values the median is the mean of the two in the middle.
Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

// What one pass of dispatching costs when there is nothing to dispatch (us).
struct PassCost {
    double median;
    double p99;
};

// Must run before the poster starts, or its events would be handled in some of the passes. The
// figure includes the cost of reading the clock.
PassCost dispatchingPass() {
    std::vector<double> us;
    us.reserve(20'000);
    for (int i = 0; i < 20'000; ++i) {
        const std::int64_t t0 = monotonicNanoseconds();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        us.push_back(static_cast<double>(monotonicNanoseconds() - t0) / 1e3);
    }
    return {percentile(us, 50), percentile(us, 99)};
}

} // namespace

int main(int argc, char** argv) {
    // Lets the benchmark run without a display, yet keeps a platform chosen by the caller. Qt
    // reads the variable when the application object is made, so it has to be set before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The program's own choice of event dispatcher, unless asked to measure
    // GLib's; made before the application object, as the program does.
    const bool glib = std::any_of(argv + 1, argv + argc,
                                  [](const char* a) { return std::string(a) == "--glib"; });
    if (!glib) {
        chooseEventDispatcher();
    }
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Measures the paced wait inside the transfers against the "
                                     "machine's limit and a polling reference.");
    parser.addHelpOption();
    const QCommandLineOption countOption(
        "n", "Rounds per repetition; each runs every transfer with each wait (default 20).", "N",
        "20");
    const QCommandLineOption repeatOption("repeat", "Repetitions (default 5).", "R", "5");
    const QCommandLineOption eventsOption(
        "event-interval", "Mean interval of the posted events in ms (default 20).", "MS", "20");
    const QCommandLineOption seedOption("seed", "Seed of the event times (default 1).", "SEED",
                                        "1");
    const QCommandLineOption glibOption(
        "glib", "Dispatch with GLib's event dispatcher instead of the one the program chooses.");
    // --glib was acted on above, before the parser could exist; it is listed here so that the
    // parser accepts it and shows it in the help.
    parser.addOptions({countOption, repeatOption, eventsOption, seedOption, glibOption});
    parser.process(app);
    bool ok = true;
    const int n = parser.value(countOption).toInt(&ok);
    bool repeatOk = true;
    const int repetitions = parser.value(repeatOption).toInt(&repeatOk);
    bool eventsOk = true;
    const double eventMs = parser.value(eventsOption).toDouble(&eventsOk);
    const unsigned seed = parser.value(seedOption).toUInt();
    if (!ok || !repeatOk || !eventsOk || n <= 0 || repetitions <= 0 || eventMs <= 0.0) {
        std::fprintf(stderr, "wait_bench: N, R and the event interval must be positive numbers\n");
        return 2;
    }

    LimitWaiter limit;
    if (!limit.usable()) {
        std::fprintf(stderr, "wait_bench: no timerfd for the limit's thread\n");
        return 1;
    }
    auto port = std::make_shared<StampingPort>();
    // From here on, the transfers' accesses to the first port reach the stamping device. main
    // keeps its own pointer to read the log.
    ioSpace().attach(static_cast<std::uint16_t>(kLptPorts[0].base), kLptSpan, port);
    selectPort(kLptPorts[0].base);
    NoIndicators indicators;
    ProbeReceiver receiver;

    std::array<Expected, kKinds.size()> expected;
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        expected[k] = expectedFor(kKinds[k]);
    }

    const PassCost pass = dispatchingPass();
    std::vector<Figures> figures(static_cast<std::size_t>(repetitions));
    // Waits recorded before the first transfer are not to be counted as ours.
    std::uint64_t seenWakeUps = wakeUpsOfThisThread().recorded();
    // Collected in one list, with the repetition noted in each, because events can be matched to
    // waits only once both are complete.
    std::vector<Interval> intervals;
    int mismatches = 0;
    const std::int64_t benchStart = monotonicNanoseconds();
    long posted = 0;
    {
        // Lives only as long as this block, so that it is joined before the remaining events are
        // handled and `receiver.handled` is evaluated.
        Poster poster(&receiver, eventMs, seed);
        for (int rep = 0; rep < repetitions; ++rep) {
            Figures& fig = figures[static_cast<std::size_t>(rep)];
            fig.loadBefore = loadAverage();
            for (int round = 0; round < n; ++round) {
                for (std::size_t k = 0; k < kKinds.size(); ++k) {
                    // All six orders in turn, so that each wait follows
                    // each other as often, and goes first as often.
                    const std::array<Mode, kModes>& order =
                        kOrders[(static_cast<std::size_t>(round) + k) % kOrders.size()];
                    for (const Mode mode : order) {
                        const Kind& kind = kKinds[k];
                        if (mode == kLimit) {
                            // The calling thread's own cost of handing over the job. The waiter's
                            // CPU time is added wait by wait below, since this clock does not see
                            // it.
                            const std::int64_t cpu0 = threadCpuNs();
                            const std::int64_t t0 = monotonicNanoseconds();
                            const std::vector<LimitWait> waits = limit.run(expected[k].lengths);
                            const std::int64_t t1 = monotonicNanoseconds();
                            std::int64_t cpu = threadCpuNs() - cpu0;
                            for (std::size_t w = 0; w < waits.size(); ++w) {
                                const LimitWait& lw = waits[w];
                                const int ms = expected[k].lengths[w];
                                intervals.push_back({lw.begin, lw.end, lw.cpu, ms, kLimit, rep});
                                fig.wakeUps[ms].push_back(static_cast<double>(lw.wakeLate) / 1e3);
                                cpu += lw.cpu;
                            }
                            // The limit makes no port access, so there are no bytes to check, and
                            // the rest of the loop body is skipped.
                            fig.runs[{k, kLimit}].push_back({t1 - t0, cpu});
                            continue;
                        }
                        for (int d = 1; d <= DiodeStates::kCount; ++d) {
                            // The transfer reads the diodes from 1, the table counts from 0. An
                            // input has zeros here, which it does not send.
                            Stanje_dioda[d] = kind.states[static_cast<std::size_t>(d - 1)];
                        }
                        // Handles what piled up while this thread was blocked in the limit's run
                        // or busy with results, so the backlog is not paid for inside the transfer
                        // about to be timed.
                        QCoreApplication::processEvents();
                        // The log must start empty, because the positions in Expected count from
                        // the first access of the transfer.
                        port->clear();
                        std::unique_ptr<ScopedTickSource> reference;
                        if (mode == kReference) {
                            // The counter installed: the wait polls it, as
                            // the counter's own algorithm does.
                            reference = std::make_unique<ScopedTickSource>(
                                [] { return monotonicTickCount(); });
                        }
                        // Taken after the tick source has been installed, and the end is taken
                        // before it is removed, so neither step is charged to the transfer.
                        const std::int64_t cpu0 = threadCpuNs();
                        const std::int64_t t0 = monotonicNanoseconds();
                        if (kind.input) {
                            Ocitaj_prekidace(indicators);
                        } else {
                            Posalji_na_diode();
                        }
                        const std::int64_t t1 = monotonicNanoseconds();
                        const std::int64_t cpu1 = threadCpuNs();
                        reference.reset();
                        fig.runs[{k, mode}].push_back({t1 - t0, cpu1 - cpu0});
                        if (mode == kOurs) {
                            const WakeAhead& learnt = wakeUpsOfThisThread();
                            // The wake-ups recorded since our previous transfer, at most the
                            // kWindow latest. If 25 were added and the window were 16, the 16
                            // latest would be taken.
                            const std::uint64_t fresh = std::min<std::uint64_t>(
                                learnt.recorded() - seenWakeUps, WakeAhead::kWindow);
                            for (std::size_t i = 0; i < fresh; ++i) {
                                fig.ourWakeUps.push_back(static_cast<double>(learnt.latest(i)) /
                                                         1e3);
                            }
                            seenWakeUps = learnt.recorded();
                        }

                        const std::vector<Stamp>& log = port->log();
                        std::vector<std::uint8_t> written;
                        int reads = 0;
                        for (const Stamp& s : log) {
                            if (s.write) {
                                written.push_back(s.value);
                            } else {
                                ++reads;
                            }
                        }
                        // A transfer with other bytes or another number of reads is counted and
                        // its waits are dropped, because the positions in `waits` would not fit
                        // its log and could lie beyond its end. Its total time has already been
                        // recorded.
                        if (written != expected[k].written || reads != expected[k].reads) {
                            ++mismatches;
                            continue;
                        }
                        for (const Expected::Wait& w : expected[k].waits) {
                            const Stamp& a = log[w.after];
                            const Stamp& b = log[w.after + 1];
                            // From stamp to stamp, the CPU time is all that this thread used
                            // during the wait, including the probe events it handled.
                            intervals.push_back({a.at, b.at, b.cpu - a.cpu, w.ms, mode, rep});
                        }
                    }
                }
            }
            fig.loadAfter = loadAverage();
            for (std::size_t l = 0; l < kLengths.size(); ++l) {
                // Read once the repetition's rounds are done, so it shows what the wait had
                // adapted to by then.
                fig.aheadUs[l] =
                    static_cast<double>(wakeUpsOfThisThread().forWait(kLengths[l])) / 1e3;
            }
        }
        posted = poster.posted();
    }
    // Whatever is still queued.
    QCoreApplication::processEvents();
    const std::int64_t benchEnd = monotonicNanoseconds();

    // Each handled event belongs to the wait of ours or the reference during
    // which it was posted; the limit's thread handles none.
    std::sort(intervals.begin(), intervals.end(),
              [](const Interval& a, const Interval& b) { return a.begin < b.begin; });
    // A copy without the limit's waits. It keeps the order by start, which the search below needs,
    // and its intervals do not overlap, since one thread made them one after another.
    std::vector<Interval> dispatching;
    for (const Interval& i : intervals) {
        figures[static_cast<std::size_t>(i.repetition)].intervals.push_back(i);
        if (i.mode != kLimit) {
            dispatching.push_back(i);
        }
    }
    for (const Handled& h : receiver.handled) {
        // Finds the first wait that began after the event was posted; the one before it is the
        // only candidate. With waits from 100 to 110 and from 120 to 130, an event posted at 125
        // belongs to the second, one posted at 115 fell between them and is dropped, and one
        // posted at 90 came before the first.
        auto it = std::upper_bound(dispatching.begin(), dispatching.end(), h.posted,
                                   [](std::int64_t t, const Interval& i) { return t < i.begin; });
        if (it == dispatching.begin()) {
            continue;
        }
        --it;
        // Only the moment of posting counts. An event posted near the end of a wait may be handled
        // after it and is still charged to it, with its full delay. Events posted while the limit
        // was running are dropped here or just above.
        if (h.posted < it->end) {
            figures[static_cast<std::size_t>(it->repetition)].events[{it->ms, it->mode}].push_back(
                static_cast<double>(h.handled - h.posted) / 1e3);
        }
    }
    Figures pooled;
    for (const Figures& f : figures) {
        pooled.add(f);
    }

    // The name is asked of Qt itself, so the output shows which dispatcher was really in use and
    // not which was asked for.
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    std::printf("Paced wait in the transfers: %d repetitions of %d rounds; each round runs every "
                "transfer with each wait in turn.\nEvents posted every %.0f ms on average (%ld "
                "posted, %zu handled); event dispatcher %s, one pass with nothing to do %.1f us "
                "(p99 %.1f); %.0f s\n\n",
                repetitions, n, eventMs, posted, receiver.handled.size(),
                dispatcher != nullptr ? dispatcher->metaObject()->className() : "none", pass.median,
                pass.p99, static_cast<double>(benchEnd - benchStart) / 1e9);
    std::printf("All repetitions pooled:\n");
    printWaits(pooled);
    printTransfers(pooled, expected);

    std::printf("\nPer repetition, ours as ratios: late p99 / limit's late p99 at 3, 10 and "
                "100 ms;\nevent p99 / limit's wake-up p99; all-on output CPU / reference's CPU; "
                "and our short waits.\nA limit below %.0f us counts as %.0f us: below it lie the "
                "instruments' own costs.\n",
                kLeastLimitUs, kLeastLimitUs);
    std::printf("rep  load         late 3  late 10  late 100   events     CPU  short\n");
    std::vector<Ratios> ratios;
    for (int rep = 0; rep < repetitions; ++rep) {
        const Figures& f = figures[static_cast<std::size_t>(rep)];
        // Worked out from this repetition's samples alone; the goals are judged by these and not
        // by the pooled figures.
        const Ratios r = ratiosOf(f);
        ratios.push_back(r);
        std::printf("%3d  %5s-%-5s %7.2f %8.2f %9.2f %8.2f %7.4f %6d\n", rep + 1,
                    f.loadBefore.c_str(), f.loadAfter.c_str(), r.late[0], r.late[1], r.late[2],
                    r.events, r.cpu, r.shortWaits);
    }
    std::printf("\nThe same in microseconds: late p99 at 3/10/100 ms; wake-ups after the timerfd "
                "(median, p99);\nour event p99; our wake-ahead at the end of the repetition; "
                "all-on output CPU %% of ours and the reference:\n");
    std::printf("rep  limit late p99        ours late p99       | wake-up: limit     ours       "
                "| events | ahead 3/10/100 | CPU %%: ours  ref\n");
    for (int rep = 0; rep < repetitions; ++rep) {
        const Figures& f = figures[static_cast<std::size_t>(rep)];
        std::printf("%3d %6.0f %6.0f %6.0f  %6.0f %6.0f %6.0f | %6.0f %6.0f %6.0f %6.0f | %6.0f "
                    "| %4.0f %4.0f %6.0f | %10.2f %4.0f\n",
                    rep + 1, percentile(f.late(3, kLimit), 99), percentile(f.late(10, kLimit), 99),
                    percentile(f.late(100, kLimit), 99), percentile(f.late(3, kOurs), 99),
                    percentile(f.late(10, kOurs), 99), percentile(f.late(100, kOurs), 99),
                    percentile(f.allWakeUps(), 50), percentile(f.allWakeUps(), 99),
                    percentile(f.ourWakeUps, 50), percentile(f.ourWakeUps, 99),
                    percentile(f.eventsOf(kOurs), 99), f.aheadUs[0], f.aheadUs[1], f.aheadUs[2],
                    f.transferShare(kAllOn, kOurs), f.transferShare(kAllOn, kReference));
    }

    // A named figure with its upper bound; `of` picks the figure out of a repetition's ratios. A
    // new goal needs only an entry in the list below.
    struct Goal {
        std::string name;
        double bound;
        std::function<double(const Ratios&)> of;
    };
    const std::vector<Goal> goals{
        {"late p99 at   3 ms <= 2 x limit's", 2.0,
         [](const Ratios& r) {
             return r.late[0];
         }},
        {"late p99 at  10 ms <= 2 x limit's", 2.0,
         [](const Ratios& r) {
             return r.late[1];
         }},
        {"late p99 at 100 ms <= 2 x limit's", 2.0,
         [](const Ratios& r) {
             return r.late[2];
         }},
        {"event p99 <= 2 x limit's wake-up p99", 2.0,
         [](const Ratios& r) {
             return r.events;
         }},
        {"all-on output CPU <= 3 % of reference's", 0.03,
         [](const Ratios& r) {
             return r.cpu;
         }},
        {"short waits = 0", 0.0,
         [](const Ratios& r) {
             return double(r.shortWaits);
         }},
    };
    std::printf(
        "\ngoal                                        held  ratio: median    min    max\n");
    // A wrong byte sequence spoils the verdict even if every ratio is within its bound.
    bool allHeld = mismatches == 0;
    for (const Goal& g : goals) {
        std::vector<double> values;
        int held = 0;
        for (const Ratios& r : ratios) {
            values.push_back(g.of(r));
            // Counted per repetition. If four of five are within the bound, the line shows 4/5 and
            // the goal is not held, even though the median is within it.
            held += g.of(r) <= g.bound ? 1 : 0;
        }
        const Spread s = spreadOf(values);
        std::printf("%-42s %2d/%-2d %14.3f %6.3f %6.3f\n", g.name.c_str(), held, repetitions,
                    s.median, s.min, s.max);
        allHeld = allHeld && held == repetitions;
    }
    std::printf("\nbyte sequences: %s; goals %s in every repetition\n",
                mismatches == 0 ? "every transfer as expected"
                                : (std::to_string(mismatches) + " transfers differ").c_str(),
                allHeld ? "held" : "NOT all held");
    ioSpace().detach(static_cast<std::uint16_t>(kLptPorts[0].base));
    // The exit code reflects only whether the transfers sent and read as expected. Missed goals
    // are printed but do not change it, as timing depends on the machine and its load.
    return mismatches == 0 ? 0 : 1;
}
