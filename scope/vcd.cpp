#include "scope/vcd.h"

#include "trace/trace_format.h"

#include <algorithm>

namespace ploketa::scope {

std::string samplesVcd(const std::vector<Sample>& samples, std::uint16_t base,
                       const std::string& version) {
    const auto status = static_cast<std::uint16_t>(base + 1);
    trace::VcdBuilder vcd({{base, PortDirection::Write}, {status, PortDirection::Read}}, {},
                          version);
    std::string body;
    if (!samples.empty()) {
        const std::int64_t first = samples.front().timeUs;
        for (const Sample& s : samples) {
            const auto micros =
                static_cast<std::uint64_t>(std::max<std::int64_t>(s.timeUs - first, 0));
            vcd.appendEvent(s.read
                                ? trace::TraceEvent{micros, status, s.status, PortDirection::Read}
                                : trace::TraceEvent{micros, base, s.data, PortDirection::Write},
                            body);
        }
    }
    return vcd.header() + body;
}

} // namespace ploketa::scope
