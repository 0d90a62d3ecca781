// The start-up's choices: which board answers, and the commands that script
// the board without a display.
#include "app/board_choice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace ploketa;

namespace {

struct ChoiceCase {
    const char* name;
    BoardChoice board;
    int realPorts;
    bool switches;
    bool virtualBoard;
    const char* says; // a word the message must hold; "" for none
};

class BoardChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(BoardChoiceTest, PicksTheBoardAndSaysWhy) {
    const ChoiceCase& c = GetParam();
    Options options;
    options.board = c.board;
    if (c.switches) {
        options.switches = std::array<bool, 8>{};
    }
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* err = open_memstream(&text, &size);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(wantVirtualBoard(options, c.realPorts, err), c.virtualBoard);
    std::fclose(err);
    const std::string said(text, size);
    std::free(text);
    if (std::string(c.says).empty()) {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardChoiceTest,
    ::testing::Values(
        ChoiceCase{"AutoWithoutPorts", BoardChoice::Auto, 0, false, true, "virtual"},
        ChoiceCase{"AutoWithAPort", BoardChoice::Auto, 1, false, false, "real"},
        ChoiceCase{"Virtual", BoardChoice::Virtual, 0, true, true, ""},
        ChoiceCase{"HardwareWithoutPorts", BoardChoice::Hardware, 0, false, false, ""},
        ChoiceCase{"HardwareWithSwitches", BoardChoice::Hardware, 2, true, false, "--switches"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
