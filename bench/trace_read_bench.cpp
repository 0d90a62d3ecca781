// What reading a trace back costs (ploketa view): a trace of the panel's
// transfers on LPT1 (outputs and readings in turn), written as text and as
// a dump into a temporary folder, then read back by the reader alone and
// replayed into the logic view's recorders; the time, the rate, the peak
// memory and what the view holds.
//
// Usage: trace_read_bench [transfers]; exits with 2 on any other argument.
#include "link/wiring.h"
#include "scope/recorded_trace.h"
#include "trace/trace_file.h"
#include "trace/trace_format.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace ploketa;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kMaxTransfers = 10'000'000;
constexpr std::uint16_t kData = 0x378;
constexpr std::uint16_t kStatus = 0x379;

// Peak resident size of this process so far, in kB as Linux reports it. It never falls, so a
// difference of two calls shows only growth beyond the highest point reached before; the second
// format can print +0 kB when it fits within the first one's peak.
long peakKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The accesses of `transfers` transfers, as the panel makes them, with the
// transfers' waits between them.
template <typename Sink> void transfers(long count, Sink sink) {
    using namespace wiring;
    // Simulated time in microseconds: no real waiting happens. An event carries the time before
    // its own wait is added, so a write with a wait of 0 shares its time with the access that
    // follows.
    std::uint64_t us = 0;
    const auto write = [&](std::uint8_t value, int thenMs) {
        sink(trace::TraceEvent{us, kData, value, PortDirection::Write});
        us += static_cast<std::uint64_t>(thenMs) * 1000;
    };
    // Even n makes an output of 26 accesses, odd n an input of 28, so two transfers make 54
    // accesses and the default 20,000 make 540,000.
    for (long n = 0; n < count; ++n) {
        if (n % 2 == 0) {
            for (int bit = 0; bit < 8; ++bit) {
                // The pattern shifts by one bit from one output to the next. For n = 0, bits 0, 3
                // and 6 are set: three bits of 23 ms, five of 9 ms and 101 ms at the end give 215
                // ms.
                const std::uint8_t ser = ((n >> 1) + bit) % 3 == 0 ? kSerialData : 0;
                write(ser, 3);
                write(static_cast<std::uint8_t>(ser | kShiftClockLoad), ser != 0 ? 10 : 3);
                write(ser, ser != 0 ? 10 : 3);
            }
            write(kLatch, 100);
            write(0x00, 1);
        } else {
            write(0x00, 10);
            write(kClockInhibit, 0);
            for (int bit = 0; bit < 9; ++bit) {
                write(kClock | kShiftClockLoad, 10);
                write(kShiftClockLoad, 0);
                // Nine clock pulses but eight readings: the last pulse is not followed by a read.
                if (bit < 8) {
                    const std::uint8_t select = (bit + n) % 3 == 0 ? kSerialOutput : 0;
                    sink(trace::TraceEvent{us, kStatus, static_cast<std::uint8_t>(0x67 | select),
                                           PortDirection::Read});
                }
            }
        }
    }
}

struct Written {
    std::string path;
    long accesses = 0;
    long bytes = 0;
};

// Writes the simulated transfers in one of the two formats and counts what went out. If the file
// cannot be opened, the counts stay 0.
Written writeTrace(const std::string& path, long count, bool vcd) {
    Written w{path};
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return w;
    }
    // The builder is given the two port and direction pairs that transfers() produces. It is made
    // for text too, but used only for a dump.
    trace::VcdBuilder builder({{kData, PortDirection::Write}, {kStatus, PortDirection::Read}});
    std::string out = vcd ? builder.header() : std::string();
    transfers(count, [&](const trace::TraceEvent& e) {
        ++w.accesses;
        if (vcd) {
            builder.appendEvent(e, out);
        } else {
            trace::appendTextLine(e, out);
        }
        // Text is collected and written in blocks of a little over 64 KiB, so memory stays small
        // even for the largest count. The rest, shorter than a block, goes out after the last
        // event.
        if (out.size() > (1 << 16)) {
            w.bytes += static_cast<long>(std::fwrite(out.data(), 1, out.size(), file));
            out.clear();
        }
    });
    w.bytes += static_cast<long>(std::fwrite(out.data(), 1, out.size(), file));
    std::fclose(file);
    return w;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

int main(int argc, char** argv) {
    long count = 20'000;
    if (argc > 2) {
        std::fprintf(stderr, "trace_read_bench: too many arguments (usage: trace_read_bench "
                             "[TRANSFERS])\n");
        return 2;
    }
    if (argc == 2) {
        // strtol reports overflow only through errno, which it does not clear on success, so it is
        // cleared first.
        errno = 0;
        char* end = nullptr;
        count = std::strtol(argv[1], &end, 10);
        if (end == argv[1] || *end != '\0' || errno == ERANGE || count < 1 ||
            count > kMaxTransfers) {
            std::fprintf(stderr,
                         "trace_read_bench: '%s' is no number of transfers from 1 to %ld "
                         "(usage: trace_read_bench [TRANSFERS])\n",
                         argv[1], kMaxTransfers);
            return 2;
        }
    }
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/trace_read_bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("trace_read_bench: mkdtemp");
        return 1;
    }
    std::printf("trace_read_bench: %ld transfers on LPT1\n", count);
    for (const bool vcd : {false, true}) {
        const Written w =
            writeTrace(std::string(folder) + (vcd ? "/run.vcd" : "/run.txt"), count, vcd);
        long read = 0;
        const auto start = Clock::now();
        const trace::TraceReading reading =
            trace::readTraceFile(w.path, [&](const trace::TraceEvent&) { ++read; });
        const double parse = seconds(Clock::now() - start);
        // Taken after the plain read, so the growth printed below belongs to building the view and
        // not to parsing.
        const long before = peakKb();
        const auto replayStart = Clock::now();
        // Stays alive until the line is printed, which asks it for the samples it holds. Its file
        // is removed only after that, and rmdir needs the folder empty.
        const scope::RecordedTrace recorded(w.path);
        const double replay = seconds(Clock::now() - replayStart);
        std::printf("  %-4s %9ld accesses written, %10ld bytes: read back %9ld in %7.3f s "
                    "(%5.1f M/s, %5.0f MB/s); into the view %7.3f s, holding %llu samples, "
                    "peak RSS +%ld kB%s\n",
                    vcd ? "vcd" : "text", w.accesses, w.bytes, read, parse,
                    static_cast<double>(read) / parse / 1e6,
                    static_cast<double>(w.bytes) / parse / 1e6, replay,
                    static_cast<unsigned long long>(recorded.recorder(0).held()), peakKb() - before,
                    reading.status == trace::TraceReading::Status::Whole ? "" : " (NOT WHOLE)");
        ::unlink(w.path.c_str());
    }
    ::rmdir(folder);
    return 0;
}
