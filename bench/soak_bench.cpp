// Runs many output transfers through a running panel, on a private X server
// and session bus, and prints how its memory and CPU go:
//
//   1. TRANSFERS calls of the panel's D-Bus interface (SetDiodes, then
//      Write, which answers once the transfer is done), back to back;
//   2. WRITES runs of `ploketa write PATTERN`, each going through the panel.
//
// Every tenth of each (every 1,000 with the defaults) it prints the panel's
// resident set, its change, and the panel's CPU per transfer over that
// stretch, in ms and as a share of a core over the stretch's wall time,
// beside how late the machine wakes a sleeping thread at that moment (the
// median and the 99.5th percentile): the panel's paced wait polls the clock
// for longer before each deadline where wake-ups come later, and this
// virtual machine's wake-ups vary twofold within minutes.
// Once the logic view's sample rings are full, the resident set should stay
// level.
//
//   soak_bench [--transfers N] [--writes N] [--board=virtual|hardware] [--program PATH]
//              (10000 and 10000 by default; --board=hardware: the panel alone;
//              PATH: another build of the program, the one built with this by default)
#include "bench/bench_session.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <sys/timerfd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

const QString kService = QStringLiteral("org.ploketa.Panel");

QString pattern(long n) {
    // Every pattern in turn, so that each transfer changes lines.
    QString bits;
    for (int b = 7; b >= 0; --b) {
        bits += (n * 37 + 11) & (1 << b) ? QLatin1Char('1') : QLatin1Char('0');
    }
    return bits;
}

bool call(const QString& method, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/ploketa/Panel"),
                                                    kService, method);
    m.setArguments(args);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 30'000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "soak_bench: %s: %s\n", qPrintable(method),
                     qPrintable(reply.errorMessage()));
        return false;
    }
    return true;
}

// How late (us) a thread of this process wakes after a 2 ms sleep on a
// timer, over 200 sleeps: the median and the 99.5th percentile.
std::pair<double, double> wakeUpLateness() {
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer < 0) {
        return {NAN, NAN};
    }
    std::vector<double> late;
    for (int i = 0; i < 200; ++i) {
        const double due = bench::nowMs() + 2;
        itimerspec at{};
        at.it_value.tv_sec = static_cast<time_t>(due / 1000);
        at.it_value.tv_nsec =
            static_cast<long>((due - static_cast<double>(at.it_value.tv_sec) * 1000) * 1e6);
        std::uint64_t expired = 0;
        if (timerfd_settime(timer, TFD_TIMER_ABSTIME, &at, nullptr) != 0 ||
            read(timer, &expired, sizeof expired) != sizeof expired) {
            break;
        }
        late.push_back((bench::nowMs() - due) * 1000);
    }
    close(timer);
    if (late.empty()) {
        return {NAN, NAN};
    }
    std::sort(late.begin(), late.end());
    const auto at = [&late](double q) {
        return late[static_cast<std::size_t>(q * static_cast<double>(late.size() - 1))];
    };
    return {at(0.5), at(0.995)};
}

struct Stretch {
    double startMs;
    double cpuMs;
    long rssKb;
};

class Report {
public:
    Report(pid_t panel, long total) : panel_(panel), every_(std::max(1L, total / 10)) {
        std::printf("%8s %10s %9s %12s %10s %9s %8s %7s\n", "count", "RSS kB", "+kB", "CPU ms/tr",
                    "core", "wall ms/tr", "late us", "99.5%");
        mark_ = {bench::nowMs(), bench::cpuMs(panel_), bench::rssKb(panel_)};
        firstRss_ = mark_.rssKb;
    }
    void done(long count) {
        if (count % every_ != 0) {
            return;
        }
        const Stretch now{bench::nowMs(), bench::cpuMs(panel_), bench::rssKb(panel_)};
        const double cpu = now.cpuMs - mark_.cpuMs;
        const double wall = now.startMs - mark_.startMs;
        // Measured between the stretches, outside both.
        const auto [lateMedian, lateHigh] = wakeUpLateness();
        std::printf("%8ld %10ld %+9ld %12.2f %10.4f %9.1f %8.0f %7.0f   load %s\n", count,
                    now.rssKb, now.rssKb - mark_.rssKb, cpu / static_cast<double>(every_),
                    cpu / wall, wall / static_cast<double>(every_), lateMedian, lateHigh,
                    bench::loadAverage().c_str());
        std::fflush(stdout);
        mark_ = {bench::nowMs(), bench::cpuMs(panel_), now.rssKb};
    }
    [[nodiscard]] long firstRss() const { return firstRss_; }

private:
    pid_t panel_;
    long every_;
    Stretch mark_{};
    long firstRss_ = 0;
};

long number(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && n >= 0 && n <= 10'000'000 ? n : -1;
}

} // namespace

int main(int argc, char** argv) {
    long transfers = 10'000;
    long writes = 10'000;
    std::string board = "--board=virtual";
    std::string program = PLOKETA_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--transfers" || a == "--writes") && i + 1 < argc) {
            (a == "--transfers" ? transfers : writes) = number(argv[++i]);
        } else if (a == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (a == "--board=virtual" || a == "--board=hardware") {
            board = a;
        } else {
            transfers = -1;
        }
        if (transfers < 0 || writes < 0) {
            std::fprintf(stderr, "usage: soak_bench [--transfers N] [--writes N] "
                                 "[--board=virtual|hardware] [--program PATH]\n");
            return 2;
        }
    }
    bench::Session session;
    QCoreApplication app(argc, argv);

    const pid_t panel = bench::spawn({program, board});
    const double deadline = bench::nowMs() + 30'000;
    while (!QDBusConnection::sessionBus().interface()->isServiceRegistered(kService)) {
        if (bench::nowMs() > deadline) {
            bench::end(panel);
            bench::die("the panel did not come on the bus within 30 s");
        }
        usleep(20'000);
    }
    bench::waitIdle(panel);
    std::printf("Soak: %s %s; load %s\n", program.c_str(), board.c_str(),
                bench::loadAverage().c_str());

    bool ok = true;
    if (transfers > 0) {
        std::printf("\n%ld transfers through the bus (SetDiodes, Write):\n", transfers);
        Report report(panel, transfers);
        for (long n = 1; ok && n <= transfers; ++n) {
            ok = call(QStringLiteral("SetDiodes"), {pattern(n)}) &&
                 call(QStringLiteral("Write"), {});
            report.done(n);
        }
        std::printf("RSS %ld kB at the start, %ld kB at the end\n", report.firstRss(),
                    bench::rssKb(panel));
    }
    if (ok && writes > 0) {
        std::printf("\n%ld runs of `ploketa write PATTERN` through the panel:\n", writes);
        Report report(panel, writes);
        for (long n = 1; ok && n <= writes; ++n) {
            const pid_t write = bench::spawn({program, "write", pattern(n).toStdString()});
            const int status = bench::waitFor(write, 30'000);
            ok = status == 0;
            if (!ok) {
                std::fprintf(stderr, "soak_bench: ploketa write ended with status %d\n", status);
                if (status == -1) {
                    bench::end(write);
                }
            }
            report.done(n);
        }
        std::printf("RSS %ld kB at the start, %ld kB at the end\n", report.firstRss(),
                    bench::rssKb(panel));
    }
    bench::end(panel);
    return ok ? 0 : 1;
}
