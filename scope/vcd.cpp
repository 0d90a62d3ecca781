#include "scope/vcd.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace ploketa::scope {

namespace {

constexpr std::array<const char*, 8> kLineNames{
    "d0_latch", "d1_data", "d2_shift_clock", "d3_read_clock", "d4_load", "d5", "d6", "d7"};

// Identifiers: the data vector '!', its lines '"' to ')', the status '*'.
constexpr char kDataId = '!';
constexpr char kStatusId = '*';
char lineId(int bit) { return static_cast<char>('"' + bit); }

void vector(std::uint8_t value, char id, std::string& out) {
    out.push_back('b');
    for (int bit = 7; bit >= 0; --bit) {
        out.push_back((value >> bit & 1) != 0 ? '1' : '0');
    }
    out.push_back(' ');
    out.push_back(id);
    out.push_back('\n');
}

void scalar(bool value, char id, std::string& out) {
    out.push_back(value ? '1' : '0');
    out.push_back(id);
    out.push_back('\n');
}

std::string hex(unsigned port) {
    char text[8];
    std::snprintf(text, sizeof text, "%03X", port);
    return text;
}

} // namespace

std::string samplesVcd(const std::vector<Sample>& samples, std::uint16_t base,
                       const std::string& version) {
    std::string out;
    if (!version.empty()) {
        out += "$version\n\t" + version + "\n$end\n";
    }
    out += "$comment\n\tThe lines held by the logic view, in microseconds from the first "
           "sample.\n$end\n";
    out += "$timescale 1 us $end\n";
    out += "$scope module port_" + hex(base) + " $end\n";
    out += std::string("$var wire 8 ") + kDataId + " data [7:0] $end\n";
    for (int bit = 0; bit < 8; ++bit) {
        out += std::string("$var wire 1 ") + lineId(bit) + " " + kLineNames.at(bit) + " $end\n";
    }
    out += "$upscope $end\n";
    out += "$scope module port_" + hex(static_cast<unsigned>(base + 1)) + " $end\n";
    out += std::string("$var wire 8 ") + kStatusId + " status [7:0] $end\n";
    out += "$upscope $end\n";
    out += "$enddefinitions $end\n#0\n$dumpvars\n";
    if (samples.empty()) {
        out += "bxxxxxxxx !\n";
        for (int bit = 0; bit < 8; ++bit) {
            out += std::string("x") + lineId(bit) + "\n";
        }
        out += "bxxxxxxxx *\n$end\n";
        return out;
    }
    const Sample& first = samples.front();
    vector(first.data, kDataId, out);
    for (int bit = 0; bit < 8; ++bit) {
        scalar((first.data >> bit & 1) != 0, lineId(bit), out);
    }
    if (first.read) {
        vector(first.status, kStatusId, out);
    } else {
        out += "bxxxxxxxx *\n";
    }
    out += "$end\n";

    std::uint8_t data = first.data;
    std::int64_t stamped = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        const std::int64_t t = std::max<std::int64_t>(s.timeUs - first.timeUs, stamped);
        std::string changes;
        if (s.read) {
            vector(s.status, kStatusId, changes);
        } else {
            vector(s.data, kDataId, changes);
            for (int bit = 0; bit < 8; ++bit) {
                if ((s.data >> bit & 1) != (data >> bit & 1)) {
                    scalar((s.data >> bit & 1) != 0, lineId(bit), changes);
                }
            }
            data = s.data;
        }
        if (t > stamped) {
            out += "#" + std::to_string(t) + "\n";
            stamped = t;
        }
        out += changes;
    }
    return out;
}

} // namespace ploketa::scope
