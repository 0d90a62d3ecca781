/*
 * Turns writes to a port into pin levels of two shift-register chips and reads one chip's serial
 * output back as a status bit. A write at offset 0 goes through drive(), which sets both chips
 * from the same byte, so shifts and latches come from the edges between successive writes.
 * BoardPlug keeps the shared board attached at its current base.
 */
#include "board/virtual_board.h"

#include "link/tick.h"
#include "link/wiring.h"

namespace ploketa::board {

namespace {

std::int64_t monotonicMicroseconds() { return monotonicNanoseconds() / 1000; }

} // namespace

VirtualBoard::VirtualBoard(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(monotonicMicroseconds)) {
    // Puts both chips at the levels of data 0x00, so that the first write is compared with these
    // and not with the defaults of Pins.
    drive(data_);
}

void VirtualBoard::drive(std::uint8_t data) {
    data_ = data;
    outputs_.setPins(wiring::outputChipPins(data));
    inputs_.setPins(wiring::inputChipPins(data));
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
        // Bit 4 is clear in kIdleStatus, so the OR can show both levels: 0x6F with QH low, 0x7F
        // with QH high.
        return static_cast<std::uint8_t>(kIdleStatus | (inputs_.qh() ? wiring::kSerialOutput : 0));
    default:
        return control_;
    }
}

// A number outside 1 to 8 is refused by the pattern (std::out_of_range).
bool VirtualBoard::diode(int n) const { return diodes().on(n); }

bool VirtualBoard::switchOn(int n) const { return switches_.on(n); }

void VirtualBoard::setSwitch(int n, bool on) {
    if (switches_.on(n) == on) {
        return;
    }
    switches_.set(n, on);
    inputs_.setParallelInputs(wiring::switchInputs(switches_));
}

void VirtualBoard::setSwitches(Pattern switches) {
    for (int n = 1; n <= Pattern::kCount; ++n) {
        setSwitch(n, switches.on(n));
    }
}

Pattern VirtualBoard::diodes() const { return wiring::diodesLit(outputs_.outputs()); }

BoardPlug::BoardPlug(PortSpace& space, std::shared_ptr<VirtualBoard> board, std::int32_t base)
    : space_(space), board_(std::move(board)), base_(base) {
    space_.attach(static_cast<std::uint16_t>(base_), kLptSpan, board_);
}

BoardPlug::~BoardPlug() { space_.detach(static_cast<std::uint16_t>(base_)); }

void BoardPlug::plugInto(std::int32_t base) {
    if (base == base_) {
        return;
    }
    // Detach before base_ changes, as the window is found by its base; board_ keeps the device and
    // its state alive in between.
    space_.detach(static_cast<std::uint16_t>(base_));
    base_ = base;
    space_.attach(static_cast<std::uint16_t>(base_), kLptSpan, board_);
}

} // namespace ploketa::board
