// The eight output states chosen on the panel.
#pragma once

#include <array>
#include <cstdint>

namespace ploketa {

// Entry n (1 to 8) belongs to diode Dn: 1 on, 0 off.
class DiodeStates {
public:
    static constexpr int kCount = 8;

    std::int32_t& operator[](int n) { return states_.at(static_cast<std::size_t>(n - 1)); }
    std::int32_t operator[](int n) const { return states_.at(static_cast<std::size_t>(n - 1)); }
    void clear() { states_.fill(0); }

private:
    std::array<std::int32_t, kCount> states_{};
};

extern DiodeStates Stanje_dioda;

} // namespace ploketa
