// The logic view shown for a test: a virtual board on LPT1 on a clock the
// test moves, its lines recorded from the port space, the view 700 × 320.
#pragma once

#include "board/virtual_board.h"
#include "link/port_io.h"
#include "scope/samples.h"
#include "scope/ui/tlogic_view.h"

#include <QTest>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>

namespace ploketa::testing {

struct LogicViewFixture : ::testing::Test {
    static constexpr std::uint16_t kBase = 0x378;

    std::int64_t clockUs = 7'000'000;
    PortSpace space;
    std::shared_ptr<board::VirtualBoard> model =
        std::make_shared<board::VirtualBoard>([this] { return clockUs; });
    std::unique_ptr<scope::SampleRecorder> recorder;
    std::unique_ptr<TLogicView> view;

    void SetUp() override {
        space.attach(kBase, kLptSpan, model);
        recorder = std::make_unique<scope::SampleRecorder>(space, [this] { return clockUs; });
        recorder->setBase(kBase);
        recorder->seed(0x00, board::kIdleStatus);
        view = std::make_unique<TLogicView>(*recorder);
        view->resize(700, 320);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override { view.reset(); }

    // A byte to the data register, then the clock moved on by thenMs.
    void write(std::uint8_t value, int thenMs = 0) {
        space.out(kBase, value);
        clockUs += thenMs * 1000;
    }
};

} // namespace ploketa::testing
