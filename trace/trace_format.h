// The two forms of a trace of port accesses: plain text, one line per access,
// and a Value Change Dump for waveform viewers (GTKWave, PulseView,
// sigrok-cli).
#pragma once

#include "link/port_io.h"

#include <array>
#include <cstdint>
#include <optional>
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
    bool operator==(const TraceEvent&) const = default;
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

// The registers of the parallel ports, in the table's order: the data
// register at the base, the status register after it.
std::vector<VcdRegister> lptRegisters();

// Builds a Value Change Dump as accesses come in. Each register shown gets a
// scope named after its address (port_378) with one single-bit wire per line,
// named after its port and its line (link/wiring.h): lpt1_d0_latch,
// lpt1_d1_serial_data, ..., lpt1_s4_select_serial_out, so that each name is
// unique in the file also where a tool flattens the scopes. Each wire holds
// the bit as the register has it. An access writes the wires of its register
// that changed, with its time stamp before them; an access that changes
// nothing writes nothing. Accesses that change one register less than a
// microsecond apart (a read clock's gap around a status read) go to
// successive microseconds, so that the order of their changes, and every
// pulse, still show; so does a write that changes a register less than a
// microsecond after a read changed another (the clock's rise right after a
// status read): tools take changes under one time stamp for simultaneous,
// and a decoder that samples the line read before each clock rise would take
// the one before it. The times of such a burst run late by as many
// microseconds as it has accesses.
//
// The registers are all declared in the header, which therefore never
// changes: a file holding the header and any number of whole lines of the
// body is a valid dump, and the dump can go to a pipe as well as to a file.
// Accesses to other registers are left out. Every wire is 'x' at #0 (the
// register held whatever was last put there before the trace began, which
// nobody knows; viewers draw 'x' as a marked band), and takes its value at
// the register's first access. Times must not go backwards; an event stamped earlier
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

    // The name of a register's wire: "lpt1_d2_shift_clock_load".
    [[nodiscard]] static std::string wireName(const VcdRegister& reg, int bit);

private:
    struct Shown {
        VcdRegister reg;
        std::array<std::string, 8> ids;
        int value = -1;                  // the byte the wires show; -1 while they are 'x'
        std::optional<std::uint64_t> at; // the time stamp of its last change
    };

    std::string newId();

    std::string date_;
    std::string version_;
    std::vector<Shown> shown_;
    std::uint32_t nextId_ = 0;
    std::uint64_t time_ = 0;
    std::optional<std::uint64_t> lastRead_; // the time stamp of the last change a read made
};

} // namespace ploketa::trace
