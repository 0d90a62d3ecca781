// A virtual board on a port space of its own with the logic view's recorder
// watching it, for the tests of the view's parts without widgets.
#pragma once

#include "board/virtual_board.h"
#include "link/lpt_ports.h"
#include "link/pattern.h"
#include "link/port_io.h"
#include "scope/decoder.h"
#include "scope/samples.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace ploketa::testing {

// A virtual board on a port space of its own, a recorder watching it, and
// the transfers' byte sequences written with exact waits on a test clock.
struct Rig {
    static constexpr std::uint16_t kBase = 0x378;

    std::int64_t clockUs = 5'000'000;
    PortSpace space;
    std::shared_ptr<board::VirtualBoard> board =
        std::make_shared<board::VirtualBoard>([this] { return clockUs; });
    std::unique_ptr<scope::SampleRecorder> recorder;

    Rig() {
        space.attach(kBase, kLptSpan, board);
        recorder = std::make_unique<scope::SampleRecorder>(space, [this] { return clockUs; });
        recorder->setBase(kBase);
    }
    void waitMs(double ms) { clockUs += static_cast<std::int64_t>(ms * 1000); }
    void write(std::uint8_t value, double thenMs = 0) {
        space.out(kBase, value);
        waitMs(thenMs);
    }
    void read() { (void)space.in(kBase + 1); }

    // Bits `from` .. `to` - 1 of an output transfer (pattern D1 first).
    void outputBits(const std::string& pattern, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (pattern.at(i) == '1') {
                write(0x02, 3), write(0x06, 10), write(0x02, 10);
            } else {
                write(0x00, 3), write(0x04, 3), write(0x00, 3);
            }
        }
    }
    void latch(double ms = 100) { write(0x01, ms), write(0x00); }
    void output(const std::string& pattern) {
        outputBits(pattern, 0, 8);
        latch();
    }
    void pulse(double ms = 10) { write(0x0C, ms), write(0x04); }
    // A reading: load, then pulses with a read after each of the first
    // `from` .. `to` - 1 (of 8), the ninth pulse when it gets to the end.
    void readingStart(double loadMs = 10) { write(0x00, loadMs), write(0x10); }
    void readingPulses(int from, int to) {
        for (int k = from; k < to; ++k) {
            pulse();
            read();
        }
        if (to == 8) {
            pulse();
        }
    }
    void reading() {
        readingStart();
        readingPulses(0, 8);
    }
    // Switches as the panel shows them, 8 first.
    void setSwitches(const std::string& leftToRight) {
        board->setSwitches(Pattern::fromText(leftToRight).value());
    }

    [[nodiscard]] std::vector<scope::Label> labels() const {
        return scope::decode(recorder->copy());
    }
    [[nodiscard]] std::vector<std::string>
    texts(std::initializer_list<scope::LabelKind> kinds) const {
        std::vector<std::string> out;
        for (const scope::Label& l : labels()) {
            if (std::find(kinds.begin(), kinds.end(), l.kind) != kinds.end()) {
                out.push_back(l.text);
            }
        }
        return out;
    }
};

} // namespace ploketa::testing
