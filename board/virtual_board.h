// A board of eight diodes and eight switches, with the parallel port it hangs
// on, as one device of the port space. The port's data register drives the
// two shift registers (a 74HC595 for the diodes, a 74HC165 for the switches);
// the 74HC165's serial output comes back on the status register's Select bit,
// as link/wiring.h has it.
#pragma once

#include "link/chips.h"
#include "link/pattern.h"
#include "link/port_io.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace ploketa::board {

// The status register with nothing on its other inputs: the pins float high
// (Busy, bit 7, reads inverted as 0); bits 0 to 2 have no pin and read 1.
inline constexpr std::uint8_t kIdleStatus = 0x6F;

class VirtualBoard : public PortDevice {
public:
    using Clock = std::function<std::int64_t()>; // microseconds, monotonic

    // The clock of the board's lines, which a logic view records by; by
    // default the monotonic clock.
    explicit VirtualBoard(Clock clock = {});

    // Port registers: offset 0 data (write, reads back), 1 status (read),
    // 2 control (kept, unwired).
    void write(std::uint16_t offset, std::uint8_t value) override;
    std::uint8_t read(std::uint16_t offset) override;

    // Diode n (1 to 8) lit, on the 74HC595's output that link/wiring.h gives
    // it.
    [[nodiscard]] bool diode(int n) const;
    // Switch n (1 to 8), on the 74HC165's input that link/wiring.h gives it.
    [[nodiscard]] bool switchOn(int n) const;
    void setSwitch(int n, bool on);
    void setSwitches(Pattern switches);
    // The diodes lit, diode n as number n.
    [[nodiscard]] Pattern diodes() const;

    [[nodiscard]] std::uint8_t dataRegister() const { return data_; }
    [[nodiscard]] std::int64_t now() const { return clock_(); }

private:
    void drive(std::uint8_t data);

    Clock clock_;
    std::uint8_t data_ = 0x00;
    std::uint8_t control_ = 0x00;
    Pattern switches_;
    Hc595 outputs_;
    Hc165 inputs_;
};

// Where the board is plugged in: one of the parallel port addresses of a
// port space. The port goes with the board (its data register
// keeps its level), as when a port card is set to another address.
class BoardPlug {
public:
    BoardPlug(PortSpace& space, std::shared_ptr<VirtualBoard> board, std::int32_t base);
    ~BoardPlug();
    BoardPlug(const BoardPlug&) = delete;
    BoardPlug& operator=(const BoardPlug&) = delete;

    void plugInto(std::int32_t base);
    [[nodiscard]] std::int32_t base() const { return base_; }
    [[nodiscard]] VirtualBoard& board() const { return *board_; }

private:
    PortSpace& space_;
    std::shared_ptr<VirtualBoard> board_;
    std::int32_t base_;
};

} // namespace ploketa::board
