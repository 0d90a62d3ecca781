/*
 * Each setPins() stores the new levels and compares them with the previous ones, so a clock held
 * high shifts nothing more.
 */
#include "link/chips.h"

namespace ploketa {

namespace {

bool rises(bool before, bool after) { return !before && after; }

} // namespace

void Hc595::setPins(const Pins& pins) {
    const Pins old = pins_;
    pins_ = pins;
    // The latch goes before the shift: if both clocks rise with shift_ at 0x01 and the old SER
    // high, the outputs get 0x01 and shift_ becomes 0x03.
    if (rises(old.rclk, pins.rclk)) {
        storage_ = shift_;
    }
    if (rises(old.srclk, pins.srclk)) {
        shift_ = static_cast<std::uint8_t>((shift_ << 1) | (old.ser ? 1 : 0));
    }
}

void Hc165::setPins(const Pins& pins) {
    const Pins old = pins_;
    pins_ = pins;
    if (!pins.shLd) {
        stages_ = inputs_;
        return;
    }
    if (old.shLd && rises(old.clk || old.clkInh, pins.clk || pins.clkInh)) {
        stages_ = static_cast<std::uint8_t>(stages_ << 1);
    }
}

void Hc165::setParallelInputs(std::uint8_t levels) {
    inputs_ = levels;
    if (!pins_.shLd) {
        stages_ = inputs_;
    }
}

} // namespace ploketa
