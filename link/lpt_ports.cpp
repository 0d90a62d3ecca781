/*
 * Finds rows of kLptPorts by base address or name, and builds from the rows the texts that name
 * the ports. A lookup that finds nothing gives nullopt, while a row or count beyond the table
 * makes at() throw std::out_of_range.
 */
#include "link/lpt_ports.h"

#include <algorithm>
#include <cstdio>

namespace ploketa {

namespace {

// "a, b or c" of the table's first `count` rows, each as `text` gives it.
template <typename Text> std::string listed(std::string_view last, std::size_t count, Text text) {
    std::string list;
    for (std::size_t lpt = 0; lpt < count; ++lpt) {
        if (lpt > 0) {
            // The separator goes in front of each item but the first: with "or", three rows add
            // "LPT1", ", LPT2" and " or LPT3", and two rows give "LPT1 or LPT2" without a comma.
            list += lpt + 1 == count ? " " + std::string(last) + " " : std::string(", ");
        }
        list += text(kLptPorts.at(lpt));
    }
    return list;
}

// Changes ASCII letters only, whatever the locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

std::optional<std::size_t> lptAt(std::uint32_t base) {
    for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
        // Only the base itself matches: 0x379, the first port's status register, finds no row.
        if (kLptPorts.at(lpt).base == base) {
            return lpt;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> lptNamed(std::string_view name) {
    for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
        const std::string_view own = kLptPorts.at(lpt).name;
        // Only the caller's letters are raised, so the names in the table must be in upper case.
        // The sizes are compared first because std::equal() reads as many characters of `own` as
        // `name` has.
        if (name.size() == own.size() && std::equal(name.begin(), name.end(), own.begin(),
                                                    [](char a, char b) { return upper(a) == b; })) {
            return lpt;
        }
    }
    return std::nullopt;
}

std::string hexAddress(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(address));
    return text;
}

std::string lptLabel(std::size_t lpt) {
    const LptPort& port = kLptPorts.at(lpt);
    return std::string(port.name) + " (" + hexAddress(port.base) + ")";
}

std::string lptKey(std::size_t lpt) {
    std::string name(kLptPorts.at(lpt).name);
    for (char& c : name) {
        c = lower(c);
    }
    return name;
}

std::string otherLptOptions() {
    std::string options;
    for (std::size_t lpt = 1; lpt < kLptCount; ++lpt) {
        // `options` is empty only on the first pass, which therefore gets "or --" in place of the
        // comma.
        options += (options.empty() ? "or --" : ", --") + lptKey(lpt);
    }
    return options;
}

std::string lptNameList(std::string_view last, std::size_t count) {
    return listed(last, count, [](const LptPort& port) { return std::string(port.name); });
}

std::string lptBaseList(std::string_view last) {
    return listed(last, kLptCount, [](const LptPort& port) { return hexAddress(port.base); });
}

std::string lptNamesJoined(std::string_view separator) {
    std::string joined;
    for (const LptPort& port : kLptPorts) {
        joined +=
            (joined.empty() ? std::string() : std::string(separator)) + std::string(port.name);
    }
    return joined;
}

} // namespace ploketa
