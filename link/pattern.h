// Eight diodes or eight switches as one byte, and the forms in which the
// program writes and reads them as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploketa {

// Bit n - 1 is number n (diode Dn, switch Pn).
class Pattern {
public:
    static constexpr int kCount = 8;

    constexpr Pattern() = default;
    constexpr explicit Pattern(std::uint8_t bits) : bits_(bits) {}

    // Eight 0s and 1s, number 8 first, as the panel shows diodes and switches
    // from left to right ("10000001": 8 and 1); nothing for anything else.
    static std::optional<Pattern> fromText(std::string_view text);

    [[nodiscard]] constexpr std::uint8_t bits() const { return bits_; }
    // Number n, 1 to 8.
    [[nodiscard]] bool on(int n) const;
    void set(int n, bool on);

    // "10000001": number 8 first.
    [[nodiscard]] std::string text() const;
    // "0x81": number 8 the high bit.
    [[nodiscard]] std::string hex() const;
    // "D8 D1" with `prefix` 'D': the numbers that are on, 8 first; "none" if
    // none is.
    [[nodiscard]] std::string numbersOn(char prefix) const;

    friend constexpr bool operator==(Pattern, Pattern) = default;

private:
    std::uint8_t bits_ = 0;
};

} // namespace ploketa
