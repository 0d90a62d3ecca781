// What recording a port access costs the thread that makes it.
//
// Paced: one access every few microseconds, as the transfers make them (and
// far closer together than their millisecond waits); each observer call timed
// on its own, the timer's own cost taken off; median and 99th percentile.
// Burst: accesses back to back through the port space, with and without a
// recorder, while the writer thread formats and writes at full load.
//
// Usage: trace_bench [accesses] [text|vcd]; exits with 2 on any other
// argument.
#include "link/port_io.h"
#include "trace/trace_recorder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace ploketa;
using Clock = std::chrono::steady_clock;

namespace {

double nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

template <typename Body> double nanosPerCall(long count, Body body) {
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
        body(i);
    }
    return nanos(Clock::now() - start) / static_cast<double>(count);
}

// Times `body` call by call, `gap` apart; returns the sorted times.
template <typename Body>
std::vector<double> timedCalls(long count, std::chrono::microseconds gap, Body body) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        const auto until = Clock::now() + gap;
        while (Clock::now() < until) {
        }
        const auto start = Clock::now();
        body(i);
        times.push_back(nanos(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    return times;
}

double percentile(const std::vector<double>& sorted, double p) {
    return sorted.at(static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1)));
}

constexpr long kMaxCount = 100'000'000;
constexpr int kUsageExitCode = 2;

// A whole number of accesses from 1 to kMaxCount, and nothing else.
bool parseCount(const char* text, long& count) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < 1 || value > kMaxCount) {
        return false;
    }
    count = value;
    return true;
}

int usageError(const std::string& what) {
    std::fprintf(stderr, "trace_bench: %s (usage: trace_bench [ACCESSES] [text|vcd])\n",
                 what.c_str());
    return kUsageExitCode;
}

} // namespace

int main(int argc, char** argv) {
    long count = 200'000;
    if (argc > 1 && !parseCount(argv[1], count)) {
        return usageError("the number of accesses must be a whole number from 1 to " +
                          std::to_string(kMaxCount) + ", not \"" + argv[1] + "\"");
    }
    if (argc > 2 && std::string(argv[2]) != "text" && std::string(argv[2]) != "vcd") {
        return usageError("the format must be text or vcd, not \"" + std::string(argv[2]) + "\"");
    }
    if (argc > 3) {
        return usageError("too many arguments");
    }
    const bool vcd = argc > 2 && std::string(argv[2]) == "vcd";
    std::string file = "/dev/null";
    if (vcd) {
        // A dump rewrites its header in place: it needs a real file.
        char name[] = "/tmp/trace_bench_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) {
            std::perror("trace_bench");
            return 1;
        }
        close(fd);
        file = std::string(name) + ".vcd";
        std::rename(name, file.c_str());
    }

    PortSpace space;
    const auto write = [&space](long i) {
        space.out(0x378, static_cast<std::uint8_t>(i & 7));
    };
    const double bare = nanosPerCall(count, write);
    const std::vector<double> timer = timedCalls(count, std::chrono::microseconds(5), [](long) {});

    auto opened = trace::TraceRecorder::open(space, file);
    if (!opened.recorder) {
        std::fprintf(stderr, "trace_bench: %s\n", opened.error.c_str());
        return 1;
    }
    trace::TraceRecorder& recorder = *opened.recorder;
    const std::vector<double> paced =
        timedCalls(count, std::chrono::microseconds(5), [&recorder](long i) {
            recorder.portAccessed({PortDirection::Write, 0x378, static_cast<std::uint8_t>(i & 7)});
        });
    const double traced = nanosPerCall(count, write);
    const auto closeStart = Clock::now();
    recorder.close();
    const double closeMillis = nanos(Clock::now() - closeStart) / 1e6;
    if (vcd) {
        std::remove(file.c_str());
    }

    const double timerMedian = percentile(timer, 0.5);
    std::printf("trace_bench: %ld accesses, %s trace\n", count, vcd ? "vcd" : "text");
    std::printf("  paced, observer call   %8.1f ns median  %8.1f ns 99%%  %8.1f ns 99.9%%  "
                "%10.1f ns most\n",
                percentile(paced, 0.5) - timerMedian, percentile(paced, 0.99) - timerMedian,
                percentile(paced, 0.999) - timerMedian, paced.back() - timerMedian);
    std::printf("  paced, timer alone     %8.1f ns median  %8.1f ns 99%%  %8.1f ns 99.9%%  "
                "%10.1f ns most\n",
                timerMedian, percentile(timer, 0.99), percentile(timer, 0.999), timer.back());
    std::printf("  burst, port write      %8.1f ns untraced, %.1f ns traced (+%.1f)\n", bare,
                traced, traced - bare);
    std::printf("  close (drain, finish)  %8.1f ms\n", closeMillis);
    return 0;
}
