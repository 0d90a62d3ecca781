// What the traffic on the lines means, as the board's two chips see it: the
// bits the 74HC595 shifts in and the byte it latches, the loads of the
// 74HC165 and the bits read out of it, where two transfers interleave, and
// the pulses shorter than the transfers' waits.
//
// The decode follows the lines, not any program's intent: the chips' own
// models take the data register's levels, and a bit is named after the stage
// it stands in when the latch rises, a switch after the stage the Select line
// shows when the status register is read.
#pragma once

#include "link/chips.h"
#include "scope/samples.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace ploketa::scope {

enum class LabelKind {
    OutBit,     // a bit shifted into the 74HC595, with the diode it goes to
    Latch,      // the byte latched onto the diodes
    Load,       // the switches loaded into the 74HC165 to begin a reading
    InBit,      // a status read: the bit on Select and the switch it belongs to
    InByte,     // the eight switches of a reading
    Interleave, // where one transfer runs inside another
    Short,      // a pulse or gap shorter than the wait the transfers keep
};

struct Label {
    LabelKind kind = LabelKind::OutBit;
    std::int64_t startUs = 0; // where it begins on the lines
    std::int64_t endUs = 0;   // where it ends: the moment it became known
    int value = 0;            // the bit, or the byte (bit n - 1 for diode or switch n)
    int target = 0;           // the diode or switch (1 to 8); 0 for none known
    int line = -1;            // Short: the line
    bool final = true;        // OutBit: false while no latch has placed the bit
    std::string text;
};

class Decoder {
public:
    // Takes the next sample; stamps must not go backwards.
    void feed(const Sample& sample);

    // The labels, in the order they became known (by endUs), numbered from
    // firstNumber() on.
    [[nodiscard]] const std::deque<Label>& labels() const { return labels_; }
    [[nodiscard]] std::uint64_t firstNumber() const { return firstNumber_; }
    // The longest span of any label so far, for searching by time.
    [[nodiscard]] std::int64_t longestSpanUs() const { return longestSpanUs_; }

    // Forgets the labels that ended before `timeUs`.
    void dropBefore(std::int64_t timeUs);

private:
    static constexpr std::int64_t kNone = -1;

    void edges(const Sample& s);
    void outputChip(const Sample& s);
    void inputChip(const Sample& s);
    void statusRead(const Sample& s);
    Label* label(std::int64_t number);
    std::int64_t add(Label label);
    void interleave(std::int64_t timeUs, const char* what);

    bool started_ = false;
    Sample prev_;
    std::array<std::int64_t, 6> edgeUs_{};
    std::array<bool, 6> edgeKnown_{};

    Hc595 out_;
    // The label number of the bit in each stage of the 74HC595 (bit 0 QA).
    std::array<std::int64_t, 8> stages_{kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    int slotShifts_ = 0; // bits shifted by the output's clock since the last latch

    Hc165 in_; // parallel inputs all high: a stage's bit tells whether it holds a switch
    std::int64_t loadStartUs_ = 0; // where the label of the load begins
    std::int64_t lastWriteUs_ = 0; // the write before the sample in hand
    std::int64_t thisWriteUs_ = 0;
    bool inhibitRoseInLoad_ = false;
    bool reading_ = false;
    int readsSinceLoad_ = 0;
    std::int64_t readingStartUs_ = 0;
    std::array<int, 8> readBits_{}; // switch n - 1: -1 not read, else the bit

    std::deque<Label> labels_;
    std::uint64_t firstNumber_ = 0;
    std::int64_t longestSpanUs_ = 0;
};

// The labels of a whole run of samples.
std::vector<Label> decode(const std::vector<Sample>& samples);

// "10000001 D8 D1": a byte as the panel shows it (bit n - 1 for number n,
// 8 at the left) and the numbers whose bit is set ("none" if none).
std::string panelByte(int byte, char prefix);

} // namespace ploketa::scope
