#include "board/virtual_board.h"

#include "link/tick.h"
#include "link/wiring.h"

#include <stdexcept>

namespace ploketa::board {

namespace {

std::int64_t monotonicMicroseconds() { return monotonicNanoseconds() / 1000; }

std::uint8_t bitOf(int n) {
    if (n < 1 || n > 8) {
        throw std::out_of_range("the board has eight diodes and eight switches, 1 to 8");
    }
    return static_cast<std::uint8_t>(1u << (n - 1));
}

} // namespace

VirtualBoard::VirtualBoard(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(monotonicMicroseconds)) {
    drive(data_);
}

void VirtualBoard::drive(std::uint8_t data) {
    data_ = data;
    outputs_.setPins({.ser = (data & wiring::kSerialData) != 0,
                      .srclk = (data & wiring::kShiftClockLoad) != 0,
                      .rclk = (data & wiring::kLatch) != 0});
    inputs_.setPins({.shLd = (data & wiring::kShiftClockLoad) != 0,
                     .clk = (data & wiring::kClock) != 0,
                     .clkInh = (data & wiring::kClockInhibit) != 0});
}

void VirtualBoard::write(std::uint16_t offset, std::uint8_t value) {
    if (offset == 0) {
        drive(value);
    } else if (offset == 2) {
        control_ = value;
    }
}

std::uint8_t VirtualBoard::read(std::uint16_t offset) {
    switch (offset) {
    case 0:
        return data_;
    case 1:
        return static_cast<std::uint8_t>(kIdleStatus | (inputs_.qh() ? wiring::kSerialOutput : 0));
    default:
        return control_;
    }
}

bool VirtualBoard::diode(int n) const {
    // Diode 1 on QH (bit 7) down to diode 8 on QA (bit 0). n is checked
    // first: 9 - n overflows for the most negative n.
    static_cast<void>(bitOf(n));
    return (outputs_.outputs() & bitOf(9 - n)) != 0;
}

bool VirtualBoard::switchOn(int n) const { return (switches_ & bitOf(n)) != 0; }

void VirtualBoard::setSwitch(int n, bool on) {
    const std::uint8_t bit = bitOf(n);
    const auto levels = static_cast<std::uint8_t>(on ? (switches_ | bit) : (switches_ & ~bit));
    if (levels == switches_) {
        return;
    }
    switches_ = levels;
    inputs_.setParallelInputs(switches_);
}

void VirtualBoard::setSwitches(Pattern switches) {
    for (int n = 1; n <= Pattern::kCount; ++n) {
        setSwitch(n, switches.on(n));
    }
}

Pattern VirtualBoard::diodes() const {
    Pattern lit;
    for (int n = 1; n <= Pattern::kCount; ++n) {
        lit.set(n, diode(n));
    }
    return lit;
}

BoardPlug::BoardPlug(PortSpace& space, std::shared_ptr<VirtualBoard> board, std::int32_t base)
    : space_(space), board_(std::move(board)), base_(base) {
    space_.attach(static_cast<std::uint16_t>(base_), kLptSpan, board_);
}

BoardPlug::~BoardPlug() { space_.detach(static_cast<std::uint16_t>(base_)); }

void BoardPlug::plugInto(std::int32_t base) {
    if (base == base_) {
        return;
    }
    space_.detach(static_cast<std::uint16_t>(base_));
    base_ = base;
    space_.attach(static_cast<std::uint16_t>(base_), kLptSpan, board_);
}

} // namespace ploketa::board
