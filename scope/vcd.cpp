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
        const Sample* before = nullptr;
        for (const Sample& s : samples) {
            const auto micros =
                static_cast<std::uint64_t>(std::max<std::int64_t>(s.timeUs - first, 0));
            // A sample that is no access, the data register as it was but the
            // status inputs moved (a switch flipped on the virtual board),
            // gives the status register its new value, not a write.
            const bool statusMoved = before != nullptr && !s.read && s.data == before->data &&
                                     s.status != before->status;
            vcd.appendEvent(s.read || statusMoved
                                ? trace::TraceEvent{micros, status, s.status, PortDirection::Read}
                                : trace::TraceEvent{micros, base, s.data, PortDirection::Write},
                            body);
            before = &s;
        }
    }
    return vcd.header() + body;
}

} // namespace ploketa::scope
