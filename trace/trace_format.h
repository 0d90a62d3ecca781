// The two forms of a trace of port accesses: plain text, one line per access,
// and a Value Change Dump for waveform viewers (GTKWave, PulseView,
// sigrok-cli).
#pragma once

#include "link/port_io.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ploketa::trace {

// One port access, stamped with microseconds since the trace began.
struct TraceEvent {
    std::uint64_t micros;
    std::uint16_t port;
    std::uint8_t value;
    PortDirection direction;
};

enum class TraceFormat { Text, Vcd };

// A file whose name ends in ".vcd" (any case) gets a Value Change Dump,
// every other file plain text.
TraceFormat formatForPath(std::string_view path);

// "1523 W 0x378 0x06": microseconds, W or R, the port, the byte.
void appendTextLine(const TraceEvent& event, std::string& out);

// A register that a Value Change Dump shows: a data register that is written,
// or a status register that is read.
struct VcdRegister {
    std::uint16_t port;
    PortDirection direction;
};

// The registers of the three standard parallel ports, LPT1 first: the data
// register at the base, the status register after it.
std::vector<VcdRegister> lptRegisters();

// Builds a Value Change Dump as accesses come in. Each register shown gets a
// scope named after its address (port_378) with one single-bit wire per line:
// the data register's lines named after their role on the board (d0_latch,
// d1_data, ...), the status register's after the port's inputs (s3_error,
// s4_select, ...), each holding the bit as the register has it. Every
// access gives the register's eight wires their value at its time, also
// where it repeats, so that each access is seen.
//
// The registers are all declared in the header, which therefore never
// changes: a file holding the header and any number of whole lines of the
// body is a valid dump, and the dump can go to a pipe as well as to a file.
// Accesses to other registers are left out. Every wire is 'x' at #0 (the
// register held whatever was last put there before the trace began, which
// nobody knows; viewers draw 'x' as a marked band), and takes its value at
// the first access. Times must not go backwards; an event stamped earlier
// than the one before it is taken to happen at the same time.
//
// Only single-bit wires, and nothing but value changes between
// $enddefinitions and the first time stamp: libsigrok 0.5.2 (Debian 12's
// PulseView and sigrok-cli) reads nothing else.
class VcdBuilder {
public:
    explicit VcdBuilder(std::vector<VcdRegister> registers = lptRegisters(), std::string date = {},
                        std::string version = {});

    // Appends the value changes of `event` to `body`. Returns false, leaving
    // `body` alone, for an access to a register that is not shown.
    bool appendEvent(const TraceEvent& event, std::string& body);

    // The closing time stamp, if the trace ends after its last change.
    void appendEnd(std::uint64_t micros, std::string& body) const;

    // Declarations, #0 and the initial values.
    [[nodiscard]] std::string header() const;

    [[nodiscard]] std::uint64_t lastTime() const { return time_; }

    // Names of the data register's lines, bit 0 first.
    static const std::array<std::string_view, 8> kLineNames;
    // Names of the status register's bits, bit 0 first.
    static const std::array<std::string_view, 8> kStatusNames;

private:
    struct Shown {
        VcdRegister reg;
        std::array<std::string, 8> ids;
    };

    std::string newId();

    std::string date_;
    std::string version_;
    std::vector<Shown> shown_;
    std::uint32_t nextId_ = 0;
    std::uint64_t time_ = 0;
};

} // namespace ploketa::trace
