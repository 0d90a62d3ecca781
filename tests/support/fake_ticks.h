// A tick counter for tests: every reading advances it by one step, and
// actions can be scheduled for the moment it reaches a given value.
#pragma once

#include "link/tick.h"

#include <cstdint>
#include <functional>
#include <map>

namespace ploketa::testing {

class FakeTicks {
public:
    explicit FakeTicks(std::uint32_t start = 0, std::uint32_t step = 1)
        : now_(start), step_(step), scoped_([this] { return read(); }) {}

    // The value the next reading returns, without reading.
    [[nodiscard]] std::uint32_t now() const { return now_; }
    [[nodiscard]] std::uint64_t readings() const { return readings_; }

    // Runs `action` when a reading first returns a value at or past `tick`.
    void at(std::uint32_t tick, std::function<void()> action) {
        actions_.emplace(tick, std::move(action));
    }

private:
    std::uint32_t read() {
        const std::uint32_t value = now_;
        now_ += step_;
        ++readings_;
        while (!actions_.empty() && actions_.begin()->first <= value) {
            auto action = std::move(actions_.begin()->second);
            actions_.erase(actions_.begin());
            action();
        }
        return value;
    }

    std::uint32_t now_;
    std::uint32_t step_;
    std::uint64_t readings_ = 0;
    std::multimap<std::uint32_t, std::function<void()>> actions_;
    ScopedTickSource scoped_;
};

} // namespace ploketa::testing
