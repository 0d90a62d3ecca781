// A trace file replayed into the logic view's sample recorders, one for each
// port, as if the view had watched the run: the same samples, and so the same
// decoding, cursors, measurements and saving as live. No port is touched.
//
// Memory stays bounded whatever the trace's length: each port's recorder
// keeps its newest SampleRecorder::kCapacity samples, so a trace of millions
// of accesses shows its last part.
#pragma once

#include "link/lpt_ports.h"
#include "link/port_io.h"
#include "scope/samples.h"
#include "trace/trace_file.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ploketa::scope {

class RecordedTrace {
public:
    // Reads the file at `path` (bytes, as given).
    explicit RecordedTrace(const std::string& path, const trace::TraceFileSettings& settings = {});
    RecordedTrace(const RecordedTrace&) = delete;
    RecordedTrace& operator=(const RecordedTrace&) = delete;

    [[nodiscard]] const trace::TraceReading& reading() const { return reading_; }

    // A port's samples; their clock stands at the trace's last access.
    [[nodiscard]] SampleRecorder& recorder(std::size_t lpt) const { return *recorders_.at(lpt); }
    // The accesses to a port's data and status registers in the whole trace
    // (its recorder holds the last of them).
    [[nodiscard]] std::uint64_t accesses(std::size_t lpt) const { return accesses_.at(lpt); }
    // The port accessed first, if any of the table's was.
    [[nodiscard]] std::optional<std::size_t> firstPortWithTraffic() const { return first_; }

private:
    PortSpace unused_; // the recorders watch it, but the trace is replayed into them
    std::int64_t nowUs_ = 0;
    PerLpt<std::unique_ptr<SampleRecorder>> recorders_;
    PerLpt<std::uint64_t> accesses_{};
    std::optional<std::size_t> first_;
    trace::TraceReading reading_;
};

} // namespace ploketa::scope
