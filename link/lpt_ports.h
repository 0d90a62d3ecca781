// The parallel ports the program offers, in the order it offers them: each
// one's number, base address, caption and name. Every list of the ports,
// every array kept per port and every text that names the ports is made from
// this table; a port is referred to by its row (0 for the first).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ploketa {

struct LptPort {
    int number;               // n of LPTn
    std::uint16_t base;       // the data register; the status register follows it
    std::string_view caption; // as the panel offers it: "LPT1:378"
    std::string_view name;    // "LPT1"
};

inline constexpr std::array<LptPort, 3> kLptPorts{{
    {1, 0x378, "LPT1:378", "LPT1"},
    {2, 0x278, "LPT2:278", "LPT2"},
    {3, 0x3BC, "LPT3:3BC", "LPT3"},
}};

inline constexpr std::size_t kLptCount = kLptPorts.size();

// Registers a port answers at: data, status, control.
inline constexpr std::uint16_t kLptSpan = 3;

// Something kept for each port, in the table's order.
template <typename T> using PerLpt = std::array<T, kLptCount>;

// `value` for every port.
template <typename T> constexpr PerLpt<T> everyLpt(const T& value) {
    PerLpt<T> each{};
    each.fill(value);
    return each;
}

// The row of the port whose base address is `base`.
std::optional<std::size_t> lptAt(std::uint32_t base);

// The row of the port named `name` ("LPT2"; upper or lower case).
std::optional<std::size_t> lptNamed(std::string_view name);

// An address as messages give it: "0x3BC".
std::string hexAddress(std::uint32_t address);

// "LPT1 (0x378)", as messages name a port.
std::string lptLabel(std::size_t lpt);

// Every port's name (or the first `count` ports'), or its base address,
// listed for a message: "LPT1, LPT2 or LPT3" with `last` "or",
// "0x378, 0x278 and 0x3BC" with "and".
std::string lptNameList(std::string_view last, std::size_t count = kLptCount);
std::string lptBaseList(std::string_view last);

// The port's name in lower case, "lpt1": its device option (--lpt1) and the
// prefix of its wires in a dump.
std::string lptKey(std::size_t lpt);

// "or --lpt2, --lpt3": the device options of every port but the first, for a
// hint behind "--lpt1=DEVICE".
std::string otherLptOptions();

// The names joined by `separator`: "LPT1|LPT2|LPT3".
std::string lptNamesJoined(std::string_view separator);

} // namespace ploketa
