// The board's two shift registers at the pin level.
#include "link/chips.h"

#include <gtest/gtest.h>

using namespace ploketa;

namespace {

TEST(Hc595, ShiftsOnTheRisingShiftClockAndShowsOnlyWhatIsLatched) {
    Hc595 chip;
    // Shift 1, 0, 1: the first bit ends furthest on.
    for (const bool bit : {true, false, true}) {
        chip.setPins({.ser = bit, .srclk = false, .rclk = false});
        chip.setPins({.ser = bit, .srclk = true, .rclk = false});
    }
    EXPECT_EQ(chip.shiftRegister(), 0b101);
    EXPECT_EQ(chip.outputs(), 0x00); // not latched yet
    // A falling clock and a change of SER alone shift nothing.
    chip.setPins({.ser = false, .srclk = false, .rclk = false});
    chip.setPins({.ser = true, .srclk = false, .rclk = false});
    EXPECT_EQ(chip.shiftRegister(), 0b101);
    chip.setPins({.ser = true, .srclk = false, .rclk = true});
    EXPECT_EQ(chip.outputs(), 0b101);
    // Holding the latch clock high copies nothing more.
    chip.setPins({.ser = true, .srclk = true, .rclk = true});
    EXPECT_EQ(chip.shiftRegister(), 0b1011);
    EXPECT_EQ(chip.outputs(), 0b101);
}

TEST(Hc595, BothClocksRisingTogetherLatchTheRegisterAsItWasBeforeTheShift) {
    Hc595 chip;
    chip.setPins({.ser = true, .srclk = false, .rclk = false});
    chip.setPins({.ser = true, .srclk = true, .rclk = false});
    chip.setPins({.ser = true, .srclk = false, .rclk = false});
    chip.setPins({.ser = true, .srclk = true, .rclk = true});
    EXPECT_EQ(chip.shiftRegister(), 0b11);
    EXPECT_EQ(chip.outputs(), 0b1);
}

TEST(Hc595, SerChangingAtTheClockEdgeShiftsTheLevelHeldBeforeIt) {
    Hc595 chip;
    chip.setPins({.ser = true, .srclk = true, .rclk = false}); // rises with SER
    EXPECT_EQ(chip.shiftRegister(), 0b0);
    chip.setPins({.ser = false, .srclk = false, .rclk = false});
    chip.setPins({.ser = true, .srclk = false, .rclk = false});
    chip.setPins({.ser = false, .srclk = true, .rclk = false}); // falls with the edge
    EXPECT_EQ(chip.shiftRegister(), 0b01);
}

TEST(Hc165, LoadFollowsTheInputsForAsLongAsShLdIsLow) {
    Hc165 chip;
    chip.setParallelInputs(0x81);
    chip.setPins({.shLd = false, .clk = false, .clkInh = false});
    EXPECT_EQ(chip.stages(), 0x81);
    EXPECT_TRUE(chip.qh());
    chip.setParallelInputs(0x01); // still loading: taken at once
    EXPECT_FALSE(chip.qh());
    // Clock edges while loading shift nothing.
    chip.setPins({.shLd = false, .clk = true, .clkInh = false});
    EXPECT_EQ(chip.stages(), 0x01);
    chip.setPins({.shLd = true, .clk = false, .clkInh = false});
    chip.setParallelInputs(0xFF); // shift mode: the inputs are not looked at
    EXPECT_EQ(chip.stages(), 0x01);
}

TEST(Hc165, ShiftsOnARisingEdgeOfClockOrInhibitTowardsQh) {
    Hc165 chip;
    chip.setParallelInputs(0b0100'0000); // G set
    chip.setPins({.shLd = false, .clk = false, .clkInh = false});
    chip.setPins({.shLd = true, .clk = false, .clkInh = false});
    EXPECT_FALSE(chip.qh());
    chip.setPins({.shLd = true, .clk = true, .clkInh = false}); // CLK rises
    EXPECT_TRUE(chip.qh());
    EXPECT_EQ(chip.stages(), 0x80);
    // With CLK high, raising CLK INH is no edge of (CLK OR CLK INH).
    chip.setPins({.shLd = true, .clk = true, .clkInh = true});
    chip.setPins({.shLd = true, .clk = false, .clkInh = true});
    EXPECT_EQ(chip.stages(), 0x80);
    // Both low, then CLK INH rising alone: a shift, the serial input low.
    chip.setPins({.shLd = true, .clk = false, .clkInh = false});
    chip.setPins({.shLd = true, .clk = false, .clkInh = true});
    EXPECT_EQ(chip.stages(), 0x00);
}

TEST(Hc165, AnEdgeAtTheMomentShLdRisesStillFindsTheLoad) {
    Hc165 chip;
    chip.setParallelInputs(0x80);
    chip.setPins({.shLd = false, .clk = false, .clkInh = false});
    chip.setPins({.shLd = true, .clk = true, .clkInh = false});
    EXPECT_EQ(chip.stages(), 0x80);
}

} // namespace
