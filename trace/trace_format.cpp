#include "trace/trace_format.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace ploketa::trace {

namespace {

void appendBits(std::uint8_t value, std::string& out) {
    for (int bit = 7; bit >= 0; --bit) {
        out.push_back(((value >> bit) & 1) != 0 ? '1' : '0');
    }
}

void appendVector(std::optional<std::uint8_t> value, const std::string& id, std::string& out) {
    out.push_back('b');
    if (value) {
        appendBits(*value, out);
    } else {
        out.append("xxxxxxxx");
    }
    out.push_back(' ');
    out.append(id);
    out.push_back('\n');
}

void appendScalar(char value, const std::string& id, std::string& out) {
    out.push_back(value);
    out.append(id);
    out.push_back('\n');
}

char bitChar(std::uint8_t value, int bit) { return ((value >> bit) & 1) != 0 ? '1' : '0'; }

std::string hexPort(std::uint16_t port) {
    char text[8];
    std::snprintf(text, sizeof text, "%03X", static_cast<unsigned>(port));
    return text;
}

} // namespace

TraceFormat formatForPath(std::string_view path) {
    constexpr std::string_view suffix = ".vcd";
    if (path.size() < suffix.size()) {
        return TraceFormat::Text;
    }
    const std::string_view end = path.substr(path.size() - suffix.size());
    const bool vcd = std::equal(end.begin(), end.end(), suffix.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    return vcd ? TraceFormat::Vcd : TraceFormat::Text;
}

void appendTextLine(const TraceEvent& event, std::string& out) {
    char line[64];
    const int n = std::snprintf(
        line, sizeof line, "%llu %c 0x%03X 0x%02X\n", static_cast<unsigned long long>(event.micros),
        event.direction == PortDirection::Write ? 'W' : 'R', static_cast<unsigned>(event.port),
        static_cast<unsigned>(event.value));
    out.append(line, static_cast<std::size_t>(n));
}

const std::array<std::string_view, 8> VcdBuilder::kLineNames{
    "d0_latch", "d1_data", "d2_shift_clock", "d3_read_clock", "d4_load", "d5", "d6", "d7"};

VcdBuilder::VcdBuilder(std::string date, std::string version)
    : date_(std::move(date)), version_(std::move(version)) {}

std::string VcdBuilder::newId() {
    // Identifiers are made of the printable characters '!' to '~'.
    constexpr std::uint32_t kDigits = '~' - '!' + 1;
    std::string id;
    std::uint32_t n = nextId_++;
    do {
        id.push_back(static_cast<char>('!' + n % kDigits));
        n /= kDigits;
    } while (n != 0);
    return id;
}

bool VcdBuilder::appendEvent(const TraceEvent& event, std::string& body) {
    const std::uint64_t time = std::max(event.micros, time_);
    if (time > time_) {
        time_ = time;
        body.push_back('#');
        body.append(std::to_string(time));
        body.push_back('\n');
    }
    PortSignals& port = ports_[event.port];
    bool headerChanged = false;
    // The first access of its kind at time 0 becomes the signal's value at #0.
    if (event.direction == PortDirection::Write) {
        if (!port.written) {
            port.written = true;
            headerChanged = true;
            port.dataId = newId();
            for (std::string& id : port.lineIds) {
                id = newId();
            }
            if (time == 0) {
                port.initialData = event.value;
                port.data = event.value;
                return headerChanged;
            }
            appendVector(event.value, port.dataId, body);
            for (int bit = 0; bit < 8; ++bit) {
                appendScalar(bitChar(event.value, bit), port.lineIds.at(bit), body);
            }
        } else {
            appendVector(event.value, port.dataId, body);
            for (int bit = 0; bit < 8; ++bit) {
                if (bitChar(event.value, bit) != bitChar(port.data, bit)) {
                    appendScalar(bitChar(event.value, bit), port.lineIds.at(bit), body);
                }
            }
        }
        port.data = event.value;
    } else {
        if (!port.read) {
            port.read = true;
            headerChanged = true;
            port.statusId = newId();
            if (time == 0) {
                port.initialStatus = event.value;
                return headerChanged;
            }
        }
        appendVector(event.value, port.statusId, body);
    }
    return headerChanged;
}

void VcdBuilder::appendEnd(std::uint64_t micros, std::string& body) const {
    if (micros > time_) {
        body.push_back('#');
        body.append(std::to_string(micros));
        body.push_back('\n');
    }
}

std::string VcdBuilder::header() const {
    std::string h;
    if (!date_.empty()) {
        h += "$date\n\t" + date_ + "\n$end\n";
    }
    if (!version_.empty()) {
        h += "$version\n\t" + version_ + "\n$end\n";
    }
    h += "$comment\n\tPort accesses, in microseconds since the trace began.\n$end\n";
    h += "$timescale 1 us $end\n";
    for (const auto& [address, port] : ports_) {
        h += "$scope module port_" + hexPort(address) + " $end\n";
        if (port.written) {
            h += "$var wire 8 " + port.dataId + " data [7:0] $end\n";
            for (std::size_t bit = 0; bit < 8; ++bit) {
                h += "$var wire 1 " + port.lineIds.at(bit) + " ";
                h += kLineNames.at(bit);
                h += " $end\n";
            }
        }
        if (port.read) {
            h += "$var wire 8 " + port.statusId + " status [7:0] $end\n";
        }
        h += "$upscope $end\n";
    }
    h += "$enddefinitions $end\n#0\n";
    if (!ports_.empty()) {
        h += "$dumpvars\n";
        for (const auto& [address, port] : ports_) {
            if (port.written) {
                appendVector(port.initialData, port.dataId, h);
                for (int bit = 0; bit < 8; ++bit) {
                    appendScalar(port.initialData ? bitChar(*port.initialData, bit) : 'x',
                                 port.lineIds.at(bit), h);
                }
            }
            if (port.read) {
                appendVector(port.initialStatus, port.statusId, h);
            }
        }
        h += "$end\n";
    }
    return h;
}

} // namespace ploketa::trace
