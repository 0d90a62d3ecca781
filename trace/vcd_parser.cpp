// The Value Change Dump back into port accesses.
//
// The dump holds the wires that changed, grouped under their time stamp:
// each run of changes of one register under one time stamp is one access
// (the writer moves a second access of a register within a microsecond to
// the next one). A status read that found the register as it was leaves no
// trace in the dump; such reads are put back where a reading makes them: the
// status register is read after each fall of the clock line that leaves the
// shift clock / load line high, for the first eight falls after the clock
// inhibit rose with the load line low (a reading's load). A read whose bit
// changed is in the dump wherever it happened.
#include "link/lpt_ports.h"
#include "link/wiring.h"
#include "trace/trace_parser.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_map>
#include <vector>

namespace ploketa::trace {

namespace {

// A word longer than this is none of a dump written by the program.
constexpr std::size_t kLongestWord = 4096;

// The reads of one reading.
constexpr int kReadsPerReading = 8;

struct Register {
    std::uint16_t port = 0;
    PortDirection direction = PortDirection::Write;
    std::uint8_t value = 0;
    std::uint8_t declared = 0; // the bits that have a wire; the others read 0
    std::uint8_t known = 0;    // the bits that are 0 or 1, not 'x'
    std::uint8_t changed = 0;  // the bits changed in the access being read
    // Data registers: the reading's clock falls counted since its load, and
    // a read put back but not yet handed on.
    bool everWritten = false;
    int falls = kReadsPerReading;
    bool readOwed = false;
    std::uint64_t readAt = 0;
    int status = -1; // the index of its status register, if shown
};

struct Wire {
    std::size_t reg;
    int bit;
};

// The register and bit of a wire named as the program names them:
// "lpt1_d0_latch", "port_2BC_s4_select_serial_out".
std::optional<std::pair<VcdRegister, int>> wireOf(std::string_view name) {
    std::optional<std::uint32_t> base;
    for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
        const std::string prefix = lptKey(lpt) + "_";
        if (name.substr(0, prefix.size()) == prefix) {
            base = kLptPorts.at(lpt).base;
            name.remove_prefix(prefix.size());
        }
    }
    if (!base && name.substr(0, 5) == "port_") {
        std::size_t at = 5;
        std::uint32_t value = 0;
        while (at < name.size() && at < 9 && std::isxdigit(static_cast<unsigned char>(name[at]))) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name[at])));
            value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
            ++at;
        }
        if (at >= 8 && at < name.size() && name[at] == '_') {
            base = value;
            name.remove_prefix(at + 1);
        }
    }
    if (!base || *base > 0xFFFE) {
        return std::nullopt;
    }
    for (int bit = 0; bit < 8; ++bit) {
        const auto i = static_cast<std::size_t>(bit);
        if (name == wiring::kDataNames.at(i)) {
            return std::pair{VcdRegister{static_cast<std::uint16_t>(*base), PortDirection::Write},
                             bit};
        }
        if (name == wiring::kStatusNames.at(i)) {
            return std::pair{
                VcdRegister{static_cast<std::uint16_t>(*base + 1), PortDirection::Read}, bit};
        }
    }
    return std::nullopt;
}

// Microseconds per step of the dump's time scale, as a fraction.
struct Scale {
    std::uint64_t mul = 1;
    std::uint64_t div = 1;
};

std::optional<Scale> scaleOf(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    const std::string number = text.substr(0, at);
    const std::string unit = text.substr(at);
    std::uint64_t n = 0;
    if (number == "1") {
        n = 1;
    } else if (number == "10") {
        n = 10;
    } else if (number == "100") {
        n = 100;
    } else {
        return std::nullopt;
    }
    if (unit == "s") {
        return Scale{n * 1'000'000, 1};
    }
    if (unit == "ms") {
        return Scale{n * 1'000, 1};
    }
    if (unit == "us") {
        return Scale{n, 1};
    }
    if (unit == "ns") {
        return Scale{n, 1'000};
    }
    if (unit == "ps") {
        return Scale{n, 1'000'000};
    }
    if (unit == "fs") {
        return Scale{n, 1'000'000'000};
    }
    return std::nullopt;
}

class VcdParser final : public TraceParser::Format {
public:
    explicit VcdParser(AccessSink sink) : sink_(std::move(sink)) {}

    bool feed(std::string_view piece, TraceReading& reading) override {
        for (const char c : piece) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                if (!word_.empty() && !takeWord(reading)) {
                    return false;
                }
                word_.clear();
                if (c == '\n') {
                    ++line_;
                }
                continue;
            }
            if (word_.size() >= kLongestWord) {
                return fail(reading,
                            "a word of more than " + std::to_string(kLongestWord) + " bytes");
            }
            word_.push_back(c);
        }
        return true;
    }

    void finish(TraceReading& reading) override {
        if (!word_.empty()) {
            // The writer ends every line: a file that ends inside one is cut.
            endAccess(reading);
            payOwedReads(reading, nullptr);
            reading.status = TraceReading::Status::Cut;
            reading.problem =
                "is cut short: its line " + std::to_string(line_) + " ends without an end of line";
            return;
        }
        if (!body_) {
            reading.status = reading.accesses == 0 && section_.empty() && !anySection_
                                 ? TraceReading::Status::NotATrace
                                 : TraceReading::Status::Cut;
            reading.problem = "is cut short inside its header (no $enddefinitions)";
            return;
        }
        endAccess(reading);
        payOwedReads(reading, nullptr);
        if (reading.accesses == 0) {
            reading.status = TraceReading::Status::NotATrace;
            reading.problem = "holds no port access";
        }
    }

private:
    bool fail(TraceReading& reading, const std::string& what) {
        const std::string where = "line " + std::to_string(line_) + ": " + what;
        if (!body_ || reading.accesses == 0) {
            reading.status = TraceReading::Status::NotATrace;
            reading.problem = "is no trace of ploketa: " + where;
        } else {
            reading.status = TraceReading::Status::Damaged;
            reading.problem = "is damaged: " + where;
        }
        return false;
    }

    bool takeWord(TraceReading& reading) {
        if (!section_.empty()) {
            if (word_ != "$end") {
                sectionWords_.push_back(word_);
                if (sectionWords_.size() > 64) {
                    return fail(reading, "a $" + section_ + " section that does not end");
                }
                return true;
            }
            const std::string section = std::move(section_);
            section_.clear();
            return endSection(section, reading);
        }
        if (!body_) {
            if (word_.size() < 2 || word_[0] != '$') {
                return fail(reading, "'" + word_ + "' where a $ keyword was expected");
            }
            anySection_ = true;
            section_ = word_.substr(1);
            sectionWords_.clear();
            return true;
        }
        return bodyWord(reading);
    }

    bool endSection(const std::string& section, TraceReading& reading) {
        if (section == "var") {
            // $var wire 1 ! lpt1_d0_latch $end, perhaps with a bit range.
            if (sectionWords_.size() < 4) {
                return fail(reading, "a $var with too few words");
            }
            const auto wire = wireOf(sectionWords_[3]);
            if (wire && sectionWords_[1] == "1") {
                const std::size_t reg = registerFor(wire->first);
                registers_[reg].declared |= static_cast<std::uint8_t>(1u << wire->second);
                wires_[sectionWords_[2]] = Wire{reg, wire->second};
            }
        } else if (section == "timescale") {
            std::string text;
            for (const std::string& w : sectionWords_) {
                text += w;
            }
            const auto scale = scaleOf(text);
            if (!scale) {
                return fail(reading, "a time scale of '" + text + "'");
            }
            scale_ = *scale;
        } else if (section == "enddefinitions") {
            if (wires_.empty()) {
                return fail(reading, "a Value Change Dump, but none of its wires is a port line as "
                                     "ploketa names them (lpt1_d0_latch, ...)");
            }
            body_ = true;
        }
        return true;
    }

    std::size_t registerFor(const VcdRegister& reg) {
        const auto same = [&](const Register& r) {
            return r.port == reg.port && r.direction == reg.direction;
        };
        auto found = std::find_if(registers_.begin(), registers_.end(), same);
        if (found != registers_.end()) {
            return static_cast<std::size_t>(found - registers_.begin());
        }
        registers_.push_back(Register{.port = reg.port, .direction = reg.direction});
        const std::size_t index = registers_.size() - 1;
        // A data register and its status register find each other.
        for (std::size_t i = 0; i < index; ++i) {
            Register& other = registers_[i];
            if (reg.direction == PortDirection::Read && other.direction == PortDirection::Write &&
                other.port + 1 == reg.port) {
                other.status = static_cast<int>(index);
            }
            if (reg.direction == PortDirection::Write && other.direction == PortDirection::Read &&
                reg.port + 1 == other.port) {
                registers_[index].status = static_cast<int>(i);
            }
        }
        return index;
    }

    bool bodyWord(TraceReading& reading) {
        const char c = word_[0];
        if (skipNext_) {
            skipNext_ = false; // the identifier of a vector's value
            return true;
        }
        if (c == '#') {
            endAccess(reading);
            std::uint64_t steps = 0;
            if (word_.size() < 2) {
                return fail(reading, "a time stamp without a time");
            }
            for (std::size_t i = 1; i < word_.size(); ++i) {
                if (!std::isdigit(static_cast<unsigned char>(word_[i])) ||
                    steps > std::numeric_limits<std::uint64_t>::max() / 10 - 1) {
                    return fail(reading, "a time stamp '" + word_ + "'");
                }
                steps = steps * 10 + static_cast<std::uint64_t>(word_[i] - '0');
            }
            const unsigned __int128 micros =
                static_cast<unsigned __int128>(steps) * scale_.mul / scale_.div;
            if (micros > std::numeric_limits<std::uint64_t>::max()) {
                return fail(reading, "a time stamp '" + word_ + "'");
            }
            // Times never go back: a stamp that does is taken as the time before.
            time_ = std::max(time_, static_cast<std::uint64_t>(micros));
            return true;
        }
        if (c == '$') {
            if (word_ == "$comment") {
                section_ = "comment";
                sectionWords_.clear();
            }
            // $dumpvars, $dumpall, $dumpon, $dumpoff and their $end.
            return true;
        }
        if (c == 'b' || c == 'B' || c == 'r' || c == 'R') {
            skipNext_ = true; // a vector or a real: no wire of the program's
            return true;
        }
        if (c != '0' && c != '1' && c != 'x' && c != 'X' && c != 'z' && c != 'Z') {
            return fail(reading, "'" + word_ + "' is no value change");
        }
        const auto wire = wires_.find(word_.substr(1));
        if (wire == wires_.end()) {
            return true; // a wire that is none of the ports' lines
        }
        change(wire->second, c, reading);
        return true;
    }

    void change(const Wire& wire, char value, TraceReading& reading) {
        const auto mask = static_cast<std::uint8_t>(1u << static_cast<unsigned>(wire.bit));
        if (current_ && (*current_ != wire.reg || (registers_[wire.reg].changed & mask) != 0)) {
            endAccess(reading);
        }
        current_ = wire.reg;
        Register& reg = registers_[wire.reg];
        reg.changed |= mask;
        if (value == '0' || value == '1') {
            reg.known |= mask;
            reg.value =
                static_cast<std::uint8_t>(value == '1' ? reg.value | mask : reg.value & ~mask);
        } else {
            reg.known &= static_cast<std::uint8_t>(~mask);
        }
    }

    // The access whose changes were read last, handed on.
    void endAccess(TraceReading& reading) {
        if (!current_) {
            return;
        }
        const std::size_t index = *current_;
        current_.reset();
        Register& reg = registers_[index];
        reg.changed = 0;
        if ((reg.known & reg.declared) != reg.declared) {
            return; // 'x': the register as it stood before the trace
        }
        const TraceEvent event{time_, reg.port, reg.value, reg.direction};
        payOwedReads(reading, &event);
        if (reg.direction == PortDirection::Write) {
            noteReading(reg, previousWrite(index), reg.value);
            lastWrites_[index] = reg.value;
        }
        hand(event, reading);
    }

    std::optional<std::uint8_t> previousWrite(std::size_t index) const {
        const auto found = lastWrites_.find(index);
        if (found == lastWrites_.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    // Counts a reading's clock falls on a data register, and owes the read
    // that follows each of its first eight.
    void noteReading(Register& reg, std::optional<std::uint8_t> before, std::uint8_t after) {
        using namespace wiring;
        if (!before || reg.status < 0) {
            return;
        }
        const bool loadLow = (after & kShiftClockLoad) == 0;
        if ((*before & kClockInhibit) == 0 && (after & kClockInhibit) != 0 && loadLow) {
            reg.falls = 0;
        }
        if ((*before & kClock) != 0 && (after & kClock) == 0 && !loadLow &&
            reg.falls < kReadsPerReading) {
            ++reg.falls;
            reg.readOwed = true;
            reg.readAt = time_;
        }
    }

    // Hands on the reads owed, before `next` (nullptr: at the end); a read
    // of the status register that is owed one is that read itself.
    void payOwedReads(TraceReading& reading, const TraceEvent* next) {
        for (Register& reg : registers_) {
            if (!reg.readOwed) {
                continue;
            }
            reg.readOwed = false;
            Register& status = registers_[static_cast<std::size_t>(reg.status)];
            if (next != nullptr && next->port == status.port &&
                next->direction == PortDirection::Read) {
                continue;
            }
            if ((status.known & status.declared) == status.declared) {
                hand({reg.readAt, status.port, status.value, PortDirection::Read}, reading);
            }
        }
    }

    void hand(const TraceEvent& event, TraceReading& reading) {
        ++reading.accesses;
        reading.endMicros = std::max(reading.endMicros, event.micros);
        sink_(event);
    }

    AccessSink sink_;
    std::string word_;
    std::uint64_t line_ = 1;
    bool body_ = false;
    bool anySection_ = false;
    std::string section_; // the $section being read, until its $end
    std::vector<std::string> sectionWords_;
    bool skipNext_ = false;
    Scale scale_;
    std::uint64_t time_ = 0;
    std::vector<Register> registers_;
    std::unordered_map<std::string, Wire> wires_;
    std::unordered_map<std::size_t, std::uint8_t> lastWrites_;
    std::optional<std::size_t> current_; // the register of the access being read
};

} // namespace

std::unique_ptr<TraceParser::Format> makeVcdParser(AccessSink sink) {
    return std::make_unique<VcdParser>(std::move(sink));
}

} // namespace ploketa::trace
