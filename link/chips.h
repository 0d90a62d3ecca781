// The board's two shift-register chips at the pin level: each input level is
// set as a whole, and the chip acts on the edges between the old and the new
// levels as its datasheet describes.
//
// Where a clock edge and a change of another input come in the same update,
// the chip sees the other input at its old level: a level that changes at the
// very edge misses the setup time, and the level held before it counts.
#pragma once

#include <cstdint>

namespace ploketa {

// 74HC595: 8-bit serial-in shift register with an output (storage) register.
// /OE is tied low and /SRCLR high. Bit 0 of the registers is QA, bit 7 QH.
class Hc595 {
public:
    struct Pins {
        bool ser = false;   // serial data
        bool srclk = false; // shift clock
        bool rclk = false;  // storage (latch) clock
        bool operator==(const Pins&) const = default;
    };

    // Applies new input levels: a rising SRCLK shifts SER into QA and every
    // stage one on towards QH; a rising RCLK copies the shift register to the
    // outputs. When both rise together the outputs get the shift register as
    // it was before that shift (the storage register stays one clock behind).
    void setPins(const Pins& pins);

    [[nodiscard]] const Pins& pins() const { return pins_; }
    [[nodiscard]] std::uint8_t shiftRegister() const { return shift_; }
    [[nodiscard]] std::uint8_t outputs() const { return storage_; }

private:
    Pins pins_;
    std::uint8_t shift_ = 0;
    std::uint8_t storage_ = 0;
};

// 74HC165: 8-bit parallel-load shift register. SER is tied low. Parallel
// inputs A .. H are bits 0 .. 7; QH is the last stage.
class Hc165 {
public:
    struct Pins {
        bool shLd = true;    // SH/LD: low loads A .. H, high shifts
        bool clk = false;    // CLK
        bool clkInh = false; // CLK INH
        bool operator==(const Pins&) const = default;
    };

    // Applies new control levels. While SH/LD is low the stages follow the
    // parallel inputs (asynchronous load). With SH/LD high before the update,
    // a rising edge of (CLK OR CLK INH) shifts each stage one on towards QH
    // and the tied-low serial input into A.
    void setPins(const Pins& pins);

    // New levels of the parallel inputs; taken at once while loading.
    void setParallelInputs(std::uint8_t levels);

    [[nodiscard]] const Pins& pins() const { return pins_; }
    [[nodiscard]] std::uint8_t stages() const { return stages_; }
    [[nodiscard]] bool qh() const { return (stages_ & 0x80) != 0; }

private:
    Pins pins_;
    std::uint8_t inputs_ = 0;
    std::uint8_t stages_ = 0;
};

} // namespace ploketa
