/*
 * Replays a trace file through one recorder per port, driving their shared clock from the stamps
 * of the events.
 */
#include "scope/recorded_trace.h"

namespace ploketa::scope {

RecordedTrace::RecordedTrace(const std::string& path, const trace::TraceFileSettings& settings) {
    for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
        recorders_.at(lpt) = std::make_unique<SampleRecorder>(unused_, [this] { return nowUs_; });
        recorders_.at(lpt)->setBase(kLptPorts.at(lpt).base);
    }
    reading_ = trace::readTraceFile(
        path,
        [this](const trace::TraceEvent& event) {
            // Set before portAccessed(), because the recorder's clock returns this value when it
            // stamps the sample.
            nowUs_ = static_cast<std::int64_t>(event.micros);
            // A read is taken to be of a status register, one above its base: 0x379 belongs to
            // 0x378.
            const std::uint16_t base = event.direction == PortDirection::Write
                                           ? event.port
                                           : static_cast<std::uint16_t>(event.port - 1);
            const auto lpt = lptAt(base);
            // Accesses that match no port of the table are neither counted nor replayed.
            if (!lpt) {
                return;
            }
            if (!first_) {
                first_ = lpt;
            }
            ++accesses_.at(*lpt);
            recorders_.at(*lpt)->portAccessed({event.direction, event.port, event.value});
        },
        settings);
    for (auto& recorder : recorders_) {
        recorder->close();
    }
}

} // namespace ploketa::scope
