// The table of the ports and the eight-bit pattern, as the rest of the
// program takes them.
#include "link/lpt_ports.h"
#include "link/pattern.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

using namespace ploketa;

namespace {

// The one place that pins the addresses: the ports a PC has had since the
// first printer cards, in the order the panel offers them.
TEST(LptPorts, AreTheThreeStandardPortsInTheirOrder) {
    // A fatal check, unlike those below it: kLptPorts[2] may be indexed only once the table is
    // known to hold three rows.
    ASSERT_EQ(kLptCount, 3u);
    EXPECT_EQ(kLptPorts[0].base, 0x378);
    EXPECT_EQ(kLptPorts[1].base, 0x278);
    EXPECT_EQ(kLptPorts[2].base, 0x3BC);
    EXPECT_EQ(kLptPorts[2].caption, "LPT3:3BC");
    EXPECT_EQ(lptNameList("or"), "LPT1, LPT2 or LPT3");
    EXPECT_EQ(lptBaseList("or"), "0x378, 0x278 or 0x3BC");
    EXPECT_EQ(lptNamesJoined("|"), "LPT1|LPT2|LPT3");
}

// Whatever the table holds, each row agrees with itself and with the others.
TEST(LptPorts, EachRowIsNumberedNamedAndCaptionedAfterItself) {
    // Gathers the address of each register of each port. insert() gives false in .second when the
    // address is already there, so a register shared by two ports fails the test and names the
    // later port.
    std::set<std::uint16_t> bases;
    for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
        const LptPort& port = kLptPorts.at(lpt);
        EXPECT_EQ(port.number, static_cast<int>(lpt) + 1);
        EXPECT_EQ(port.name, "LPT" + std::to_string(port.number));
        // The caption carries the address without its leading 0x: 0x378 becomes 378, which makes
        // LPT1:378.
        std::string hex = hexAddress(port.base).substr(2);
        EXPECT_EQ(port.caption, std::string(port.name) + ":" + hex);
        // Three registers each, no two ports overlapping.
        for (std::uint16_t r = 0; r < kLptSpan; ++r) {
            EXPECT_TRUE(bases.insert(static_cast<std::uint16_t>(port.base + r)).second)
                << port.name;
        }
        EXPECT_EQ(lptAt(port.base), lpt);
        EXPECT_EQ(lptNamed(port.name), lpt);
        std::string lower(port.name);
        for (char& c : lower) {
            // std::tolower is undefined for a negative char, hence the passage through unsigned
            // char.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(lptNamed(lower), lpt);
        EXPECT_EQ(lptKey(lpt), lower);
        EXPECT_EQ(lptLabel(lpt), std::string(port.name) + " (" + hexAddress(port.base) + ")");
    }
}

TEST(LptPorts, NothingElseIsAPort) {
    EXPECT_EQ(lptAt(0), std::nullopt);
    EXPECT_EQ(lptAt(kLptPorts[0].base + 1u), std::nullopt); // a status register
    EXPECT_EQ(lptAt(0xD010), std::nullopt);                 // a PCIe card
    // LPT10 begins with a real name and the spaced ones contain one, so lptNamed() has to match
    // the whole text, not a prefix or a trimmed form.
    for (const char* name :
         {"", "LPT", "LPT0", "LPT10", "LPT1 ", " LPT1", "COM1", "LPT\xef\xbc\x91"}) {
        EXPECT_EQ(lptNamed(name), std::nullopt) << name;
    }
}

TEST(LptPorts, ListsNameEveryPortInOrder) {
    const std::string names = lptNameList("or");
    const std::string bases = lptBaseList("and");
    std::size_t nameAt = 0;
    std::size_t baseAt = 0;
    for (const LptPort& port : kLptPorts) {
        // The search starts at the previous hit, so a name out of order is not found. In "LPT1,
        // LPT2 or LPT3" the hits are 0, 6 and 14. After a miss the next search starts at npos and
        // misses too.
        nameAt = names.find(port.name, nameAt);
        baseAt = bases.find(hexAddress(port.base), baseAt);
        EXPECT_NE(nameAt, std::string::npos) << names;
        EXPECT_NE(baseAt, std::string::npos) << bases;
    }
    EXPECT_NE(names.find(" or "), std::string::npos) << names;
    EXPECT_NE(bases.find(" and "), std::string::npos) << bases;
}

struct PatternCase {
    const char* text;
    std::uint8_t bits;
    const char* hex;
    const char* diodes;
};

class PatternText : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternText, ReadsAndWritesNumberEightFirst) {
    const PatternCase& c = GetParam();
    const std::optional<Pattern> read = Pattern::fromText(c.text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->bits(), c.bits);
    EXPECT_EQ(Pattern(c.bits).text(), c.text);
    EXPECT_EQ(Pattern(c.bits).hex(), c.hex);
    EXPECT_EQ(Pattern(c.bits).numbersOn('D'), c.diodes);
    for (int n = 1; n <= Pattern::kCount; ++n) {
        // Number 8 is the leftmost character and number 1 the last, so number n stands at index 8
        // - n. In 00001010, number 4 is at index 4 and number 2 at index 6.
        EXPECT_EQ(read->on(n), c.text[8 - n] == '1') << n;
    }
}

// 10000001 reads the same from either end; the lopsided rows 00000001, 10000000 and 00001010 are
// the ones that expose a reversed order.
INSTANTIATE_TEST_SUITE_P(Cases, PatternText,
                         ::testing::Values(PatternCase{"10000001", 0x81, "0x81", "D8 D1"},
                                           PatternCase{"00000001", 0x01, "0x01", "D1"},
                                           PatternCase{"10000000", 0x80, "0x80", "D8"},
                                           PatternCase{"00000000", 0x00, "0x00", "none"},
                                           PatternCase{"11111111", 0xFF, "0xff",
                                                       "D8 D7 D6 D5 D4 D3 D2 D1"},
                                           PatternCase{"00001010", 0x0A, "0x0a", "D4 D2"}));

TEST(Pattern, RefusesAnythingButEightZerosAndOnes) {
    // The entries are C strings, so the one ending in \x00 arrives as seven characters and tests
    // the length. A NUL as the eighth character needs the explicit length used below.
    for (const char* text : {"", "0101", "000000001", "0000000x", "0000000 ", " 0000000",
                             "0000000\xc2\xb9", "1000000\x00", "2000000"}) {
        EXPECT_EQ(Pattern::fromText(text), std::nullopt) << text;
    }
    // A NUL inside the eight characters is not a 0.
    EXPECT_EQ(Pattern::fromText(std::string_view("1000000\0", 8)), std::nullopt);
}

TEST(Pattern, SetsOneNumberAtATimeAndOnlyOneToEight) {
    Pattern p;
    p.set(3, true);
    p.set(8, true);
    // Number 3 is bit 2 and number 8 is bit 7: 0x04 + 0x80 = 0x84, written 10000100. Clearing 3
    // then has to leave 0x80, with number 8 untouched.
    EXPECT_EQ(p.text(), "10000100");
    p.set(3, false);
    EXPECT_EQ(p, Pattern(0x80));
    EXPECT_THROW(p.set(0, true), std::out_of_range);
    EXPECT_THROW(static_cast<void>(p.on(9)), std::out_of_range);
}

} // namespace
