#include "scope/decoder.h"

#include "link/pattern.h"
#include "link/wiring.h"
#include "scope/lines.h"

#include <algorithm>
#include <bit>

namespace ploketa::scope {

namespace {

std::string outBitText(const Label& l) {
    std::string t = std::to_string(l.value) + "\u2192";
    if (l.target == 0) {
        return t + (l.final ? "lost" : "?");
    }
    return t + "D" + std::to_string(l.target) + (l.final ? "" : "?");
}

// Whole milliseconds of the tick counter.
std::string ticksText(std::int64_t ticks) { return std::to_string(ticks) + " ms"; }

} // namespace

std::string panelByte(int byte, char prefix) {
    const Pattern pattern(static_cast<std::uint8_t>(byte));
    return pattern.text() + " " + pattern.numbersOn(prefix);
}

Label* Decoder::label(std::int64_t number) {
    if (number < 0 || static_cast<std::uint64_t>(number) < firstNumber_ ||
        static_cast<std::uint64_t>(number) >= firstNumber_ + labels_.size()) {
        return nullptr;
    }
    return &labels_[static_cast<std::size_t>(static_cast<std::uint64_t>(number) - firstNumber_)];
}

std::int64_t Decoder::add(Label l) {
    longestSpanUs_ = std::max(longestSpanUs_, l.endUs - l.startUs);
    labels_.push_back(std::move(l));
    return static_cast<std::int64_t>(firstNumber_ + labels_.size() - 1);
}

void Decoder::interleave(std::int64_t timeUs, const char* what) {
    add({.kind = LabelKind::Interleave,
         .startUs = timeUs,
         .endUs = timeUs,
         .text = std::string("interleaved: ") + what});
}

void Decoder::dropBefore(std::int64_t timeUs) {
    while (!labels_.empty() && labels_.front().endUs < timeUs) {
        labels_.pop_front();
        ++firstNumber_;
    }
}

void Decoder::feed(const Sample& s) {
    if (!started_) {
        // The levels before the first sample are unknown: it sets the chips'
        // pins without edges being counted on any line.
        started_ = true;
        prev_ = s;
        // A load that begins with the first write begins there.
        if (!s.read) {
            lastWriteUs_ = thisWriteUs_ = s.timeUs;
        }
        out_.setPins(wiring::outputChipPins(s.data));
        in_.setParallelInputs(0xFF);
        in_.setPins(wiring::inputChipPins(s.data));
        readBits_.fill(-1);
        return;
    }
    edges(s);
    outputChip(s);
    inputChip(s);
    if (s.read) {
        statusRead(s);
    }
    prev_ = s;
}

void Decoder::edges(const Sample& s) {
    for (int line = 0; line < kLineCount; ++line) {
        const bool before = level(prev_, line);
        if (before == level(s, line)) {
            continue;
        }
        const auto i = static_cast<std::size_t>(line);
        if (edgeKnown_[i] && tooShort(line, before, edgeUs_[i], s.timeUs)) {
            add({.kind = LabelKind::Short,
                 .startUs = edgeUs_[i],
                 .endUs = s.timeUs,
                 .value = before ? 1 : 0,
                 .line = line,
                 .text = std::string(lineName(line)) + (before ? " high " : " low ") +
                         ticksText(tickSpan(edgeUs_[i], s.timeUs)) + " < " +
                         ticksText(requiredMs(line, before))});
        }
        edgeUs_[i] = s.timeUs;
        edgeKnown_[i] = true;
    }
}

void Decoder::outputChip(const Sample& s) {
    const Hc595::Pins before = out_.pins();
    const Hc595::Pins after = wiring::outputChipPins(s.data);
    out_.setPins(after);
    const bool latch = !before.rclk && after.rclk;
    const bool shift = !before.srclk && after.srclk;

    // As the chip does: the latch takes the stages as they were before a
    // shift of the same moment.
    if (latch) {
        for (int p = 0; p < 8; ++p) {
            if (Label* bit = label(stages_[static_cast<std::size_t>(p)]); bit && !bit->final) {
                bit->target = wiring::diodeOnOutput(p);
                bit->final = true;
                bit->text = outBitText(*bit);
            }
        }
        const int byte = wiring::diodesLit(out_.outputs()).bits(); // bit n - 1 for diode n
        add({.kind = LabelKind::Latch,
             .startUs = s.timeUs,
             .endUs = s.timeUs,
             .value = byte,
             .text = "latch " + panelByte(byte, 'D')});
        slotShifts_ = 0;
    }
    if (shift) {
        // A rising shift clock with the read clock high is a reading's first
        // pulse, which shifts the 74HC595 in passing.
        const bool passing = (s.data & wiring::kClock) != 0;
        if (Label* out = label(stages_[7]); out && !out->final) {
            out->target = 0;
            out->final = true;
            out->text = outBitText(*out);
        }
        std::copy_backward(stages_.begin(), stages_.end() - 1, stages_.end());
        stages_[0] = kNone;
        if (passing) {
            if (slotShifts_ > 0 && slotShifts_ < 8) {
                interleave(s.timeUs, "a reading inside an output");
            }
        } else {
            ++slotShifts_;
            if (slotShifts_ == 9) {
                interleave(s.timeUs, "a ninth bit before the latch");
            }
            Label bit{.kind = LabelKind::OutBit,
                      .startUs = s.timeUs,
                      .endUs = s.timeUs,
                      .value = before.ser ? 1 : 0,
                      .target = slotShifts_ <= 8 ? slotShifts_ : 0,
                      .final = false,
                      .text = {}};
            bit.text = outBitText(bit);
            stages_[0] = add(std::move(bit));
        }
    }
}

void Decoder::inputChip(const Sample& s) {
    const Hc165::Pins before = in_.pins();
    const Hc165::Pins after = wiring::inputChipPins(s.data);
    in_.setPins(after);
    if (!s.read) {
        lastWriteUs_ = thisWriteUs_;
        thisWriteUs_ = s.timeUs;
    }
    // The load a reading makes: the chip loads for as long as SH/LD is low,
    // but a reading counts its load from its last write before raising CLK
    // INH (the output's clock may have left SH/LD low long before).
    if (!after.shLd && !before.clkInh && after.clkInh && !s.read) {
        loadStartUs_ = lastWriteUs_;
        inhibitRoseInLoad_ = true;
    }
    if (before.shLd && !after.shLd) {
        if (reading_ && readsSinceLoad_ > 0 && readBits_[0] < 0) {
            interleave(s.timeUs, "a load inside a reading");
        }
        inhibitRoseInLoad_ = false;
    } else if (!before.shLd && after.shLd) {
        if (!inhibitRoseInLoad_) {
            loadStartUs_ = lastWriteUs_;
        }
        inhibitRoseInLoad_ = false;
        // A reading releases the load with the clock held high, so that the
        // release does not shift; the output's clock releases it with the
        // clock low in passing.
        reading_ = after.clk || after.clkInh;
        if (reading_) {
            readsSinceLoad_ = 0;
            readBits_.fill(-1);
            readingStartUs_ = loadStartUs_;
            add({.kind = LabelKind::Load,
                 .startUs = loadStartUs_,
                 .endUs = s.timeUs,
                 .text = "load"});
            if (tickSpan(loadStartUs_, s.timeUs) < kPulseMs) {
                add({.kind = LabelKind::Short,
                     .startUs = loadStartUs_,
                     .endUs = s.timeUs,
                     .line = kShiftClockLoad,
                     .text = "load " + ticksText(tickSpan(loadStartUs_, s.timeUs)) + " < " +
                             ticksText(kPulseMs)});
            }
        }
    }
}

void Decoder::statusRead(const Sample& s) {
    const int bit = (s.status & wiring::kSerialOutput) != 0 ? 1 : 0;
    // The stages hold 1s where a switch's bit is and 0s shifted in behind
    // them: with k of them left, QH shows input k - 1 (H with all eight left).
    const int sw = in_.qh() ? wiring::switchOnInput(std::popcount(in_.stages()) - 1) : 0;
    add({.kind = LabelKind::InBit,
         .startUs = s.timeUs,
         .endUs = s.timeUs,
         .value = bit,
         .target = sw,
         .text = sw > 0 ? "P" + std::to_string(sw) + "=" + std::to_string(bit)
                        : std::to_string(bit) + " (no switch)"});
    if (!reading_) {
        return;
    }
    ++readsSinceLoad_;
    if (sw > 0) {
        readBits_[static_cast<std::size_t>(sw - 1)] = bit;
    }
    if (sw == 1) {
        int byte = 0;
        std::string bits;
        bool whole = true;
        for (int n = 8; n >= 1; --n) {
            const int b = readBits_[static_cast<std::size_t>(n - 1)];
            whole = whole && b >= 0;
            byte |= (b > 0 ? 1 : 0) << (n - 1);
        }
        std::string text = "read " + panelByte(byte, 'P');
        if (!whole) {
            // Switches whose read was missed show as '?'.
            for (int n = 8; n >= 1; --n) {
                if (readBits_[static_cast<std::size_t>(n - 1)] < 0) {
                    text[static_cast<std::size_t>(5 + 8 - n)] = '?';
                }
            }
        }
        add({.kind = LabelKind::InByte,
             .startUs = readingStartUs_,
             .endUs = s.timeUs,
             .value = byte,
             .text = std::move(text)});
    }
}

std::vector<Label> decode(const std::vector<Sample>& samples) {
    Decoder d;
    for (const Sample& s : samples) {
        d.feed(s);
    }
    return {d.labels().begin(), d.labels().end()};
}

} // namespace ploketa::scope
