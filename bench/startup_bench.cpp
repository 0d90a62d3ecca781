// How fast the program starts and how much memory it takes, against bare Qt
// programs built with the same flags, all started in turn in the same run on
// a private X server (no window manager) and session bus:
//
//   window   a bare QWidget of 620x422: start to its window mapped, RSS after start
//   panel    ploketa --board=hardware: start to the panel mapped
//   both     ploketa --board=virtual: start to the panel and the board mapped
//   core     a bare QCoreApplication that starts and exits: wall, RSS, CPU
//   read     ploketa read --no-panel --board=virtual: wall beyond the
//            transfer's 100 ms, RSS, CPU
//
// Each round runs the five in a different order. "RSS after start" is read
// once the process has used no CPU for 150 ms. Prints every round, then the
// medians with their spread and the ratios against the goals.
//
//   startup_bench [ROUNDS]     12 rounds by default (1 to 1000)
#include "bench/bench_session.h"

#include <xcb/xcb.h>

#include <array>
#include <cstdio>
#include <map>

namespace {

constexpr double kTransferMs = 100; // the reading's own waits

// Top-level windows mapped, as the root window reports them.
class MapWatch {
public:
    MapWatch() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) {
            bench::die("cannot connect to the X server");
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~MapWatch() { xcb_disconnect(connection_); }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // Forgets the events so far.
    void drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
            std::free(e);
        }
    }

    // The moment (nowMs) of the next map of a window that is not
    // override-redirect, or NAN after `ms`.
    double nextMap(double ms) {
        const double deadline = bench::nowMs() + ms;
        while (bench::nowMs() < deadline) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
                const bool map = (e->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                                 !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect;
                std::free(e);
                if (map) {
                    return bench::nowMs();
                }
            }
            pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&p, 1, 5);
        }
        return NAN;
    }

private:
    xcb_connection_t* connection_ = nullptr;
};

struct Run {
    double firstMs = NAN;  // to the first window mapped, or the wall of a command
    double secondMs = NAN; // to the second window mapped
    double rssKb = NAN;
    double cpuMs = NAN;
    double faults = NAN;
};

Run runWindows(MapWatch& watch, const std::vector<std::string>& argv, int windows) {
    watch.drain();
    Run run;
    const double start = bench::nowMs();
    const pid_t pid = bench::spawn(argv);
    run.firstMs = watch.nextMap(30'000) - start;
    if (windows > 1) {
        run.secondMs = watch.nextMap(30'000) - start;
    }
    if (std::isnan(run.firstMs) || (windows > 1 && std::isnan(run.secondMs))) {
        bench::end(pid);
        bench::die(argv[0] + " mapped no window within 30 s");
    }
    bench::waitIdle(pid);
    run.rssKb = static_cast<double>(bench::rssKb(pid));
    run.cpuMs = bench::cpuMs(pid);
    bench::end(pid);
    return run;
}

Run runCommand(const std::vector<std::string>& argv) {
    Run run;
    const double start = bench::nowMs();
    const pid_t pid = bench::spawn(argv);
    rusage usage{};
    const int status = bench::waitFor(pid, 30'000, &usage);
    run.firstMs = bench::nowMs() - start;
    if (status == -1) {
        bench::end(pid);
        bench::die(argv[0] + " did not end within 30 s");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        bench::die(argv[0] + " failed (status " + std::to_string(status) + ")");
    }
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    run.rssKb = static_cast<double>(usage.ru_maxrss);
    run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    run.faults = static_cast<double>(usage.ru_minflt + usage.ru_majflt);
    return run;
}

void printSpread(const char* what, const std::vector<double>& v, const char* unit) {
    const bench::Spread s = bench::spread(v);
    std::printf("  %-44s %8.1f %-3s (%.1f to %.1f)\n", what, s.median, unit, s.low, s.high);
}

void printRatio(const char* what, const std::vector<double>& v, double goal, bool* held) {
    const bench::Spread s = bench::spread(v);
    const bool ok = s.median <= goal;
    *held = *held && ok;
    std::printf("  %-52s %5.2f  (%.2f to %.2f)  goal <= %.1f  %s\n", what, s.median, s.low, s.high,
                goal, ok ? "held" : "NOT held");
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 12;
    if (argc > 2 ||
        (argc == 2 && (std::sscanf(argv[1], "%d", &rounds) != 1 || rounds < 1 || rounds > 1000 ||
                       std::strspn(argv[1], "0123456789") != std::strlen(argv[1])))) {
        std::fprintf(stderr, "usage: startup_bench [ROUNDS]   (ROUNDS from 1 to 1000)\n");
        return 2;
    }
    const std::string program = PLOKETA_PROGRAM;
    const std::string window = REFERENCE_WINDOW;
    const std::string core = REFERENCE_CORE;
    std::printf("Start-up: %d rounds; %s against %s and %s\n", rounds, program.c_str(),
                window.c_str(), core.c_str());
    const std::string loadBefore = bench::loadAverage();

    bench::Session session;
    MapWatch watch;

    enum Kind { kWindow, kPanel, kBoth, kCore, kRead, kKinds };
    const std::array<const char*, kKinds> names{"window", "panel", "both", "core", "read"};
    std::map<int, std::vector<Run>> runs;
    const auto runOne = [&](int kind) {
        switch (kind) {
        case kWindow:
            return runWindows(watch, {window}, 1);
        case kPanel:
            return runWindows(watch, {program, "--board=hardware"}, 1);
        case kBoth:
            return runWindows(watch, {program, "--board=virtual"}, 2);
        case kCore:
            return runCommand({core});
        default:
            return runCommand({program, "read", "--no-panel", "--board=virtual"});
        }
    };
    // One of each first, not counted: the files come into the page cache.
    for (int kind = 0; kind < kKinds; ++kind) {
        runOne(kind);
    }

    std::printf("\nround  order                         window  panel   both(1st, 2nd) ms |"
                "    core   read ms | load\n");
    for (int round = 0; round < rounds; ++round) {
        std::string order;
        for (int n = 0; n < kKinds; ++n) {
            // A different order each round: rotated, and reversed every other round.
            const int kind = round % 2 ? (kKinds - 1 - (n + round) % kKinds) : (n + round) % kKinds;
            runs[kind].push_back(runOne(kind));
            order += std::string(n ? " " : "") + names.at(static_cast<std::size_t>(kind));
        }
        const auto& w = runs[kWindow].back();
        const auto& p = runs[kPanel].back();
        const auto& b = runs[kBoth].back();
        std::printf("%5d  %-29s %6.1f %6.1f %6.1f %6.1f    | %7.1f %6.1f    | %s\n", round + 1,
                    order.c_str(), w.firstMs, p.firstMs, b.firstMs, b.secondMs,
                    runs[kCore].back().firstMs, runs[kRead].back().firstMs,
                    bench::loadAverage().c_str());
    }

    const auto column = [&](int kind, double Run::*field) {
        std::vector<double> v;
        for (const Run& r : runs[kind]) {
            v.push_back(r.*field);
        }
        return v;
    };
    // Per round, each against the reference of the same round.
    const auto ratio = [&](int kind, double Run::*field, int ref, double Run::*refField,
                           double minus = 0) {
        std::vector<double> v;
        for (std::size_t n = 0; n < runs[kind].size(); ++n) {
            v.push_back((runs[kind][n].*field - minus) / (runs[ref][n].*refField));
        }
        return v;
    };

    std::printf("\nMedians (smallest to largest):\n");
    printSpread("bare window: start to mapped", column(kWindow, &Run::firstMs), "ms");
    printSpread("panel alone: start to mapped", column(kPanel, &Run::firstMs), "ms");
    printSpread("panel and board: start to panel mapped", column(kBoth, &Run::firstMs), "ms");
    printSpread("panel and board: start to both mapped", column(kBoth, &Run::secondMs), "ms");
    printSpread("bare window: RSS after start", column(kWindow, &Run::rssKb), "kB");
    printSpread("panel alone: RSS after start", column(kPanel, &Run::rssKb), "kB");
    printSpread("panel and board: RSS after start", column(kBoth, &Run::rssKb), "kB");
    printSpread("bare window: CPU to idle", column(kWindow, &Run::cpuMs), "ms");
    printSpread("panel and board: CPU to idle", column(kBoth, &Run::cpuMs), "ms");
    printSpread("bare QCoreApplication: wall", column(kCore, &Run::firstMs), "ms");
    printSpread("read: wall", column(kRead, &Run::firstMs), "ms");
    printSpread("bare QCoreApplication: peak RSS", column(kCore, &Run::rssKb), "kB");
    printSpread("read: peak RSS", column(kRead, &Run::rssKb), "kB");
    printSpread("bare QCoreApplication: CPU", column(kCore, &Run::cpuMs), "ms");
    printSpread("read: CPU", column(kRead, &Run::cpuMs), "ms");
    printSpread("bare QCoreApplication: page faults", column(kCore, &Run::faults), "");
    printSpread("read: page faults", column(kRead, &Run::faults), "");

    bool held = true;
    std::printf("\nRatios, per round against the same round's reference (median, spread):\n");
    printRatio("panel alone, to mapped / bare window",
               ratio(kPanel, &Run::firstMs, kWindow, &Run::firstMs), 1.3, &held);
    printRatio("panel and board, to both mapped / bare window",
               ratio(kBoth, &Run::secondMs, kWindow, &Run::firstMs), 1.5, &held);
    printRatio("panel and board, RSS after start / bare window",
               ratio(kBoth, &Run::rssKb, kWindow, &Run::rssKb), 1.3, &held);
    printRatio("read, wall beyond 100 ms / bare QCoreApplication",
               ratio(kRead, &Run::firstMs, kCore, &Run::firstMs, kTransferMs), 1.3, &held);
    printRatio("read, peak RSS / bare QCoreApplication",
               ratio(kRead, &Run::rssKb, kCore, &Run::rssKb), 1.5, &held);
    std::printf("\nload average (1/5 min) before %s, after %s; goals %s\n", loadBefore.c_str(),
                bench::loadAverage().c_str(), held ? "all held" : "NOT all held");
    return 0;
}
