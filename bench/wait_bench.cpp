// Measures the paced wait where it matters: inside the transfers.
//
// Runs output transfers (all diodes on, all off, every other one on) and input
// transfers against a device that stamps every port access with the monotonic
// clock and the GUI thread's CPU time, once with the program's wait and once
// with a reference wait that polls the event queue and a millisecond counter
// without ever sleeping. Meanwhile another thread posts events at random
// moments. Prints, per wait length, how many waits ended early, how late they
// ended, the CPU they took and how soon posted events were handled; and per
// transfer the real duration against the nominal and the CPU of both waits.
#include "link/port_io.h"
#include "link/tick.h"
#include "link/transfers.h"
#include "link/wait.h"
#include "panel/diode_states.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ploketa;

std::int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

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
    StampingPort() { log_.reserve(64); }

    void write(std::uint16_t, std::uint8_t value) override { log_.push_back(stamp(true, value)); }

    std::uint8_t read(std::uint16_t) override {
        const std::uint8_t value = (reads_++ % 3 == 0) ? 0x10 : 0xEF;
        log_.push_back(stamp(false, value));
        return value;
    }

    [[nodiscard]] const std::vector<Stamp>& log() const { return log_; }
    void clear() { log_.clear(); }

private:
    static Stamp stamp(bool write, std::uint8_t value) {
        const std::int64_t at = monotonicNanoseconds();
        return {at, threadCpuNs(), write, value};
    }

    std::vector<Stamp> log_;
    unsigned reads_ = 0;
};

struct NoIndicators : SwitchIndicators {
    void setSwitchIndicator(int, bool) override {}
};

// An event that carries the moment it was posted.
constexpr auto kProbeType = static_cast<QEvent::Type>(QEvent::User + 7);

struct ProbeEvent : QEvent {
    explicit ProbeEvent(std::int64_t posted) : QEvent(kProbeType), posted(posted) {}
    std::int64_t posted;
};

struct Handled {
    std::int64_t posted;
    std::int64_t handled;
};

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
        std::exponential_distribution<double> interval(1.0 / meanMs);
        while (!stop_) {
            const auto ns = static_cast<std::int64_t>(interval(random) * 1e6);
            const timespec pause{static_cast<time_t>(ns / 1'000'000'000),
                                 static_cast<long>(ns % 1'000'000'000)};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
            QCoreApplication::postEvent(receiver, new ProbeEvent(monotonicNanoseconds()));
            ++posted_;
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> posted_{0};
    std::thread thread_;
};

enum Mode { kOurs = 0, kReference = 1 };
constexpr std::array<const char*, 2> kModeNames{"ours", "reference"};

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
    int nominalMs = 0;
};

Expected expectedFor(const Kind& kind) {
    Expected e;
    std::size_t access = 0;
    auto write = [&](std::uint8_t v, int waitMs) {
        e.written.push_back(v);
        if (waitMs > 0) {
            e.waits.push_back({access, waitMs});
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
            ++access; // the status read
        }
    }
    return e;
}

struct Interval {
    std::int64_t begin;
    std::int64_t end;
    std::int64_t cpu;
    int ms;
    Mode mode;
};

struct TransferRun {
    std::int64_t real;
    std::int64_t cpu;
};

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
    std::string s(buf, n);
    // The three averages only.
    std::size_t cut = 0;
    for (int spaces = 0; cut < s.size(); ++cut) {
        if (s[cut] == ' ' && ++spaces == 3) {
            break;
        }
    }
    return s.substr(0, cut);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Measures the paced wait inside the transfers against a polling reference.");
    parser.addHelpOption();
    const QCommandLineOption countOption("n", "Transfers of each kind with each wait (default 50).",
                                         "N", "50");
    const QCommandLineOption eventsOption(
        "event-interval", "Mean interval of the posted events in ms (default 20).", "MS", "20");
    const QCommandLineOption seedOption("seed", "Seed of the event times (default 1).", "SEED",
                                        "1");
    parser.addOptions({countOption, eventsOption, seedOption});
    parser.process(app);
    bool ok = true;
    const int n = parser.value(countOption).toInt(&ok);
    const double eventMs = parser.value(eventsOption).toDouble(&ok) * (ok ? 1 : 0);
    const unsigned seed = parser.value(seedOption).toUInt();
    if (n <= 0 || eventMs <= 0.0) {
        std::fprintf(stderr, "wait_bench: N and the event interval must be positive\n");
        return 2;
    }

    auto port = std::make_shared<StampingPort>();
    ioSpace().attach(static_cast<std::uint16_t>(kLpt1Base), kLptSpan, port);
    selectPort(kLpt1Base);
    NoIndicators indicators;
    ProbeReceiver receiver;

    std::array<Expected, kKinds.size()> expected;
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        expected[k] = expectedFor(kKinds[k]);
    }

    std::vector<Interval> intervals;
    std::map<std::pair<std::size_t, int>, std::vector<TransferRun>> runs; // (kind, mode)
    int mismatches = 0;
    const std::string loadBefore = loadAverage();
    const std::int64_t benchStart = monotonicNanoseconds();
    long posted = 0;
    {
        Poster poster(&receiver, eventMs, seed);
        for (int round = 0; round < n; ++round) {
            for (std::size_t k = 0; k < kKinds.size(); ++k) {
                for (int turn = 0; turn < 2; ++turn) {
                    // Alternate which wait goes first, so neither always
                    // follows the other.
                    const Mode mode = static_cast<Mode>((turn + round + static_cast<int>(k)) % 2);
                    const Kind& kind = kKinds[k];
                    for (int d = 1; d <= DiodeStates::kCount; ++d) {
                        Stanje_dioda[d] = kind.states[static_cast<std::size_t>(d - 1)];
                    }
                    QCoreApplication::processEvents();
                    port->clear();
                    std::unique_ptr<ScopedTickSource> reference;
                    if (mode == kReference) {
                        // The counter installed: the wait polls it, as the
                        // counter's own algorithm does.
                        reference =
                            std::make_unique<ScopedTickSource>([] { return monotonicTickCount(); });
                    }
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
                    runs[{k, mode}].push_back({t1 - t0, cpu1 - cpu0});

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
                    if (written != expected[k].written || reads != expected[k].reads) {
                        ++mismatches;
                        continue;
                    }
                    for (const Expected::Wait& w : expected[k].waits) {
                        const Stamp& a = log[w.after];
                        const Stamp& b = log[w.after + 1];
                        intervals.push_back({a.at, b.at, b.cpu - a.cpu, w.ms, mode});
                    }
                }
            }
        }
        posted = poster.posted();
    }
    // Whatever is still queued.
    QCoreApplication::processEvents();
    const std::int64_t benchEnd = monotonicNanoseconds();
    const std::string loadAfter = loadAverage();

    // Each handled event belongs to the wait during which it was posted.
    std::sort(intervals.begin(), intervals.end(),
              [](const Interval& a, const Interval& b) { return a.begin < b.begin; });
    std::map<std::pair<int, int>, std::vector<double>> eventLatency; // (ms, mode) -> us
    for (const Handled& h : receiver.handled) {
        auto it = std::upper_bound(intervals.begin(), intervals.end(), h.posted,
                                   [](std::int64_t t, const Interval& i) { return t < i.begin; });
        if (it == intervals.begin()) {
            continue;
        }
        --it;
        if (h.posted < it->end) {
            eventLatency[{it->ms, it->mode}].push_back(static_cast<double>(h.handled - h.posted) /
                                                       1e3);
        }
    }

    std::printf("Paced wait in the transfers: %d transfers of each kind with each wait, "
                "events posted every %.0f ms on average (%ld posted, %zu handled)\n",
                n, eventMs, posted, receiver.handled.size());
    std::printf("Load average before %s, after %s; %.0f s\n\n", loadBefore.c_str(),
                loadAfter.c_str(), static_cast<double>(benchEnd - benchStart) / 1e9);
    std::printf("wait    which       waits  short |  late us: median      p99      max | CPU %%"
                " | event us: median      p99  events\n");
    bool allMet = mismatches == 0;
    for (int ms : {3, 10, 100}) {
        for (Mode mode : {kOurs, kReference}) {
            std::vector<double> late;
            std::int64_t cpu = 0;
            std::int64_t real = 0;
            int shortWaits = 0;
            for (const Interval& i : intervals) {
                if (i.ms != ms || i.mode != mode) {
                    continue;
                }
                const std::int64_t lateNs = (i.end - i.begin) - std::int64_t{ms} * 1'000'000;
                shortWaits += lateNs < 0 ? 1 : 0;
                late.push_back(static_cast<double>(lateNs) / 1e3);
                cpu += i.cpu;
                real += i.end - i.begin;
            }
            const std::vector<double>& events = eventLatency[{ms, mode}];
            const double lateMax = late.empty() ? 0.0 : *std::max_element(late.begin(), late.end());
            const double share = real > 0 ? 100.0 * static_cast<double>(cpu) / real : 0.0;
            std::printf("%3d ms  %-10s %6zu %6d | %16.1f %8.1f %8.1f | %5.1f | %16.1f %8.1f %7zu\n",
                        ms, kModeNames[mode], late.size(), shortWaits, percentile(late, 50),
                        percentile(late, 99), lateMax, share, percentile(events, 50),
                        percentile(events, 99), events.size());
            if (mode == kOurs) {
                allMet = allMet && shortWaits == 0 && percentile(late, 50) <= 10.0 &&
                         percentile(late, 99) <= 150.0 && percentile(events, 99) <= 200.0;
            }
        }
    }

    std::printf(
        "\ntransfer          nominal ms | real ms ours: mean    max | reference: mean    max"
        " | CPU %% ours  reference  ours/ref\n");
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
        std::array<double, 2> mean{};
        std::array<double, 2> max{};
        std::array<double, 2> share{};
        for (Mode mode : {kOurs, kReference}) {
            std::int64_t real = 0;
            std::int64_t cpu = 0;
            for (const TransferRun& r : runs[{k, mode}]) {
                real += r.real;
                cpu += r.cpu;
                max[mode] = std::max(max[mode], static_cast<double>(r.real) / 1e6);
            }
            const auto count = static_cast<double>(runs[{k, mode}].size());
            mean[mode] = static_cast<double>(real) / 1e6 / count;
            share[mode] = 100.0 * static_cast<double>(cpu) / static_cast<double>(real);
        }
        std::printf("%-17s %10d | %18.2f %6.2f | %15.2f %6.2f | %10.2f %10.1f %9.3f\n",
                    kKinds[k].name, expected[k].nominalMs, mean[kOurs], max[kOurs],
                    mean[kReference], max[kReference], share[kOurs], share[kReference],
                    share[kOurs] / share[kReference]);
        if (k == 0) {
            allMet = allMet && share[kOurs] <= 3.0;
        }
    }
    std::printf("\nbyte sequences: %s\n",
                mismatches == 0 ? "every transfer as expected"
                                : (std::to_string(mismatches) + " transfers differ").c_str());
    std::printf("goals for our wait (no short wait; late median <= 10 us, p99 <= 150 us; events "
                "p99 <= 200 us; all-on output <= 3%% CPU): %s\n",
                allMet ? "met" : "NOT met");
    ioSpace().detach(static_cast<std::uint16_t>(kLpt1Base));
    return mismatches == 0 ? 0 : 1;
}
