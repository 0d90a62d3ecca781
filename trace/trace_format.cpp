/*
 * Turns port accesses into trace text, either one line per access or a VCD waveform, with the
 * file's suffix choosing between them. For VCD, a builder gives each bit of its registers an
 * identifier at construction; the header declares these, and the body refers to them, so the
 * header must come first. The builder remembers each register's last value and the latest time
 * written, which lets it record changes only and keep time from running backwards. Events must
 * therefore arrive in order, with the end mark last.
 */
#include "trace/trace_format.h"

#include "link/wiring.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace ploketa::trace {

namespace {

void appendScalar(char value, const std::string& id, std::string& out) {
    out.push_back(value);
    out.append(id);
    out.push_back('\n');
}

char bitChar(std::uint8_t value, int bit) { return ((value >> bit) & 1) != 0 ? '1' : '0'; }

// Pads to at least three digits, so 0x378 gives "378", while 0xFFFF still fits as four.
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
        // The cast matters: tolower() is undefined for a negative char, which a non-ASCII byte in
        // a path can be.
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

std::vector<VcdRegister> lptRegisters() {
    std::vector<VcdRegister> registers;
    for (const LptPort& lpt : kLptPorts) {
        registers.push_back({lpt.base, PortDirection::Write});
        registers.push_back({static_cast<std::uint16_t>(lpt.base + 1), PortDirection::Read});
    }
    return registers;
}

std::string VcdBuilder::wireName(const VcdRegister& reg, int bit) {
    const bool data = reg.direction == PortDirection::Write;
    // A status register sits one above its port's base, so reading 0x379 is named after 0x378.
    // Signed arithmetic lets port 0 give -1 instead of failing to fit.
    const std::int32_t base = data ? reg.port : reg.port - 1;
    std::string name;
    if (const auto lpt = lptAt(static_cast<std::uint32_t>(base))) {
        name = lptKey(*lpt);
    } else {
        name = "port_" + hexPort(static_cast<std::uint16_t>(base));
    }
    name.push_back('_');
    name.append(
        (data ? wiring::kDataNames : wiring::kStatusNames).at(static_cast<std::size_t>(bit)));
    return name;
}

VcdBuilder::VcdBuilder(std::vector<VcdRegister> registers, std::string date, std::string version)
    : date_(std::move(date)), version_(std::move(version)) {
    for (const VcdRegister& reg : registers) {
        // -1 equals no byte, so it marks a register whose value is still unknown.
        Shown shown{reg, {}, -1, std::nullopt};
        for (std::string& id : shown.ids) {
            id = newId();
        }
        shown_.push_back(std::move(shown));
    }
}

std::string VcdBuilder::newId() {
    // Identifiers are made of the printable characters '!' to '~'.
    constexpr std::uint32_t kDigits = '~' - '!' + 1;
    std::string id;
    std::uint32_t n = nextId_++;
    // Base 94, lowest digit first: 0 gives "!", 93 gives "~" and 94 gives "!" followed by a double
    // quote. Testing at the end gives 0 its one character.
    do {
        id.push_back(static_cast<char>('!' + n % kDigits));
        n /= kDigits;
    } while (n != 0);
    return id;
}

bool VcdBuilder::appendEvent(const TraceEvent& event, std::string& body) {
    const auto shown = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) {
        return s.reg.port == event.port && s.reg.direction == event.direction;
    });
    if (shown == shown_.end()) {
        return false;
    }
    // The first access writes all eight bits, replacing the header's x. Later ones write only bits
    // that differ: 0x0F to 0x0E leaves 0x01, a single line for bit 0.
    const int changed = shown->value < 0 ? 0xFF : (shown->value ^ event.value);
    if (changed == 0) {
        return true;
    }
    shown->value = event.value;
    std::uint64_t time = std::max(event.micros, time_);
    // Two changes of one register at the same time would hide the first, so the later moves on:
    // three at 7 become 7, 8 and 9.
    if (shown->at && time <= *shown->at) {
        time = *shown->at + 1;
    }
    const bool read = event.direction == PortDirection::Read;
    // A write that follows a read must show after it: both at 5 puts the write at 6. A read may
    // share the time of a write before it.
    if (!read && lastRead_ && time <= *lastRead_) {
        time = *lastRead_ + 1;
    }
    shown->at = time;
    if (read) {
        lastRead_ = time;
    }
    // Changes at the time already written go under its existing mark.
    if (time > time_) {
        time_ = time;
        body.push_back('#');
        body.append(std::to_string(time));
        body.push_back('\n');
    }
    for (int bit = 0; bit < 8; ++bit) {
        if ((changed >> bit & 1) != 0) {
            appendScalar(bitChar(event.value, bit), shown->ids.at(static_cast<std::size_t>(bit)),
                         body);
        }
    }
    return true;
}

// Stretches the last values to the end of the trace. Nothing is added if shifted events already
// reached `micros`, and the builder's time does not advance.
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
    for (const Shown& shown : shown_) {
        h += "$scope module port_" + hexPort(shown.reg.port) + " $end\n";
        for (int bit = 0; bit < 8; ++bit) {
            h += "$var wire 1 " + shown.ids.at(static_cast<std::size_t>(bit)) + " " +
                 wireName(shown.reg, bit) + " $end\n";
        }
        h += "$upscope $end\n";
    }
    h += "$enddefinitions $end\n#0\n";
    if (!shown_.empty()) {
        h += "$dumpvars\n";
        for (const Shown& shown : shown_) {
            for (const std::string& id : shown.ids) {
                appendScalar('x', id, h);
            }
        }
        h += "$end\n";
    }
    return h;
}

} // namespace ploketa::trace
