// The two forms of a trace of port accesses: plain text, one line per access,
// and a Value Change Dump for waveform viewers (GTKWave, PulseView).
#pragma once

#include "link/port_io.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

// Builds a Value Change Dump as accesses come in. Each port used gets a scope
// named after its address (port_378). A port that is written has the byte as
// an 8-bit vector `data` and one wire per line, named after its role on the
// board (d0_latch, d1_data, ...); a port that is read has the bytes read as an
// 8-bit vector `status`, dumped at every read, also when it repeats.
//
// Every signal has a value at #0: the value of an access made at time 0, else
// 'x'. A port's register holds whatever was last put there before the trace
// began, which nobody knows; viewers draw 'x' as a marked band, so the first
// access stands out as the moment the value became known.
//
// The body grows by appendEvent(); the header (declarations and the values at
// #0) can change while it does, because a port seen for the first time adds a
// scope. Times must not go backwards; an event stamped earlier than the one
// before it is taken to happen at the same time.
class VcdBuilder {
public:
    explicit VcdBuilder(std::string date = {}, std::string version = {});

    // Appends the value changes of `event` to `body`. Returns true when the
    // header has changed.
    bool appendEvent(const TraceEvent& event, std::string& body);

    // The closing time stamp, if the trace ends after its last change.
    void appendEnd(std::uint64_t micros, std::string& body) const;

    // Declarations, #0 and the initial values.
    [[nodiscard]] std::string header() const;

    [[nodiscard]] std::uint64_t lastTime() const { return time_; }

    // Names of the data register's lines, bit 0 first.
    static const std::array<std::string_view, 8> kLineNames;

private:
    struct PortSignals {
        bool written = false;
        bool read = false;
        std::string dataId;
        std::array<std::string, 8> lineIds;
        std::string statusId;
        std::uint8_t data = 0; // the last byte written, once written
        std::optional<std::uint8_t> initialData;
        std::optional<std::uint8_t> initialStatus;
    };

    std::string newId();

    std::string date_;
    std::string version_;
    std::map<std::uint16_t, PortSignals> ports_;
    std::uint32_t nextId_ = 0;
    std::uint64_t time_ = 0;
};

} // namespace ploketa::trace
