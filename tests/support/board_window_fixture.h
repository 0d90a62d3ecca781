// The virtual board's window shown for a test: a board on LPT1 on a clock
// the test moves, the port space and the panel's diode states cleared
// before, and the board detached after.
#pragma once

#include "board/ui/tvirtual_board.h"
#include "board/virtual_board.h"
#include "link/diode_states.h"
#include "link/port_io.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace ploketa::testing {

struct BoardWindowFixture : ::testing::Test {
    std::int64_t clockUs = 1'000'000; // the board's clock, which stamps the samples
    std::shared_ptr<board::VirtualBoard> model =
        std::make_shared<board::VirtualBoard>([this] { return clockUs; });
    std::unique_ptr<TVirtualBoard> window;

    void SetUp() override {
        ioSpace().detachAll();
        selectPort(kLptPorts[0].base);
        Stanje_dioda.clear();
        window = std::make_unique<TVirtualBoard>(ioSpace(), model);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
        ioSpace().detachAll();
    }
};

} // namespace ploketa::testing
