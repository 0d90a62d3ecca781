/*
 * Keeps eight flags in a byte and converts them to and from text, going from number 8 down so that
 * the leftmost character is the high bit. on() and set() find their bit through bitOf(), which
 * throws for a number outside 1 to 8 before anything changes.
 */
#include "link/pattern.h"

#include <cstdio>
#include <stdexcept>

namespace ploketa {

namespace {

std::uint8_t bitOf(int n) {
    if (n < 1 || n > Pattern::kCount) {
        throw std::out_of_range("a pattern has eight numbers, 1 to 8");
    }
    return static_cast<std::uint8_t>(1U << (n - 1));
}

} // namespace

std::optional<Pattern> Pattern::fromText(std::string_view text) {
    if (text.size() != kCount) {
        return std::nullopt;
    }
    Pattern pattern;
    for (int n = kCount; n >= 1; --n) {
        // Number 8 is character 0 and number 1 is character 7, so "10000001" sets 0x80 and 0x01,
        // together 0x81.
        const char c = text.at(static_cast<std::size_t>(kCount - n));
        if (c != '0' && c != '1') {
            return std::nullopt;
        }
        pattern.set(n, c == '1');
    }
    return pattern;
}

bool Pattern::on(int n) const { return (bits_ & bitOf(n)) != 0; }

void Pattern::set(int n, bool on) {
    const std::uint8_t bit = bitOf(n);
    bits_ = static_cast<std::uint8_t>(on ? bits_ | bit : bits_ & ~bit);
}

std::string Pattern::text() const {
    std::string text;
    for (int n = kCount; n >= 1; --n) {
        text += on(n) ? '1' : '0';
    }
    return text;
}

std::string Pattern::hex() const {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(bits_));
    return text;
}

std::string Pattern::numbersOn(char prefix) const {
    std::string names;
    for (int n = kCount; n >= 1; --n) {
        if (on(n)) {
            // The space goes before every name but the first.
            names += (names.empty() ? "" : " ") + std::string(1, prefix) + std::to_string(n);
        }
    }
    return names.empty() ? std::string("none") : names;
}

} // namespace ploketa
