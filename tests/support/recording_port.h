// A device for the port space that logs every access with the tick counter's
// value at that moment and answers reads from a script.
#pragma once

#include "link/port_io.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace ploketa::testing {

struct RecordedAccess {
    PortDirection direction;
    std::uint16_t port;
    std::uint8_t value;
    std::uint32_t tick;
    bool operator==(const RecordedAccess&) const = default;
};

class RecordingPort : public PortDevice {
public:
    // `base` is where the device will be attached; `clock` gives the time to
    // log (without disturbing a fake counter).
    RecordingPort(std::uint16_t base, std::function<std::uint32_t()> clock)
        : base_(base), clock_(std::move(clock)) {}

    void write(std::uint16_t offset, std::uint8_t value) override {
        log_.push_back(
            {PortDirection::Write, static_cast<std::uint16_t>(base_ + offset), value, clock_()});
    }

    std::uint8_t read(std::uint16_t offset) override {
        std::uint8_t value = idle_;
        if (!script_.empty()) {
            value = script_.front();
            script_.pop_front();
        }
        log_.push_back(
            {PortDirection::Read, static_cast<std::uint16_t>(base_ + offset), value, clock_()});
        return value;
    }

    // Reads return these values in turn, then `idle`.
    void script(std::vector<std::uint8_t> values, std::uint8_t idle = 0x00) {
        script_.assign(values.begin(), values.end());
        idle_ = idle;
    }

    [[nodiscard]] const std::vector<RecordedAccess>& log() const { return log_; }
    void clear() { log_.clear(); }

    [[nodiscard]] std::vector<std::uint8_t> written() const {
        std::vector<std::uint8_t> bytes;
        for (const auto& a : log_) {
            if (a.direction == PortDirection::Write) {
                bytes.push_back(a.value);
            }
        }
        return bytes;
    }

private:
    std::uint16_t base_;
    std::function<std::uint32_t()> clock_;
    std::deque<std::uint8_t> script_;
    std::uint8_t idle_ = 0x00;
    std::vector<RecordedAccess> log_;
};

} // namespace ploketa::testing
