// What the trace recorder's tests share: a scratch folder with the
// recorder's diagnostics captured, the file's bytes as read back, a bounded
// wait for the writer thread, and the names of the dump's wires and scopes.
#pragma once

#include "link/lpt_ports.h"
#include "link/port_io.h"
#include "trace/trace_recorder.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace ploketa::testing {

// The file's bytes; its name taken as bytes too.
inline std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::string bits(std::uint8_t value) { return std::bitset<8>(value).to_string(); }

// Waits for `done` while the writer thread works; the deadline only guards
// against a hang.
template <typename Done> bool eventually(Done done) {
    QDeadlineTimer deadline(60'000);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

// Captures what the recorder reports.
struct Diagnostics {
    std::FILE* file = std::tmpfile();
    ~Diagnostics() { std::fclose(file); }
    std::string text() const {
        std::fflush(file);
        std::rewind(file);
        std::string s;
        for (int c; (c = std::fgetc(file)) != EOF;) {
            s.push_back(static_cast<char>(c));
        }
        return s;
    }
};

struct TraceTest : ::testing::Test {
    QTemporaryDir dir;
    Diagnostics diagnostics;
    std::uint64_t micros = 0;

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    std::unique_ptr<trace::TraceRecorder> open(PortSpace& space, const std::string& file,
                                               trace::TraceRecorder::Clock clock = {}) {
        trace::TraceRecorder::Settings settings;
        settings.clock = clock ? std::move(clock) : [this] {
            return micros;
        };
        settings.diagnostics = diagnostics.file;
        auto opened = trace::TraceRecorder::open(space, file, settings);
        EXPECT_TRUE(opened.recorder) << opened.error;
        if (opened.recorder) {
            opened.recorder->begin();
        }
        return std::move(opened.recorder);
    }
};

// The wires of a port's registers, bit 0 first: each name says the port.
inline std::vector<std::string> wires(const std::string& lpt,
                                      const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        names.push_back(lpt + "_" + line);
    }
    return names;
}
inline const std::vector<std::string> kDataLines{
    "d0_latch", "d1_serial_data", "d2_shift_clock_load", "d3_clock", "d4_clock_inhibit", "d5", "d6",
    "d7"};
inline const std::vector<std::string> kStatusBits{
    "s0", "s1", "s2", "s3_error", "s4_select_serial_out", "s5_paper_out", "s6_ack", "s7_busy"};
inline const std::vector<std::string> kLines = wires("lpt1", kDataLines);
inline const std::vector<std::string> kStatusLines = wires("lpt1", kStatusBits);

// Everything a FIFO's reader can take now, waiting up to `millis` for the first.
inline std::string readAvailable(int fd, int millis) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, got.empty() ? millis : 0) > 0) {
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// Two scopes a port, its data and status register, in the table's order.
inline const std::vector<std::string> kLptScopes = [] {
    std::vector<std::string> scopes;
    for (const LptPort& port : kLptPorts) {
        for (const std::uint32_t reg : {port.base + 0U, port.base + 1U}) {
            scopes.push_back("port_" + hexAddress(reg).substr(2));
        }
    }
    return scopes;
}();

} // namespace ploketa::testing
