// The virtual board's window and the choice of board at start.
#include "board/ui/start.h"
#include "board/ui/tswitch.h"
#include "board/ui/tvirtual_board.h"
#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/transfers.h"
#include "link/wiring.h"
#include "scope/ui/tlogic_view.h"
#include "support/board_window_fixture.h"
#include "support/fake_ticks.h"

#include <QKeyEvent>

#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

using namespace ploketa;
using namespace ploketa::testing;

namespace {

struct BoardWindowTest : BoardWindowFixture {
    // The control standing in column `fromLeft` (0 at the left) of a row.
    QWidget* at(int fromLeft, int top) const {
        return window->childAt(TVirtualBoard::columnLeft(8 - fromLeft) + 24, top + 24);
    }
};

TEST_F(BoardWindowTest, ColumnsRunFromNumber8AtTheLeftToNumber1AtTheRight) {
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(at(i, TVirtualBoard::kSwitchTop), window->switchControl(8 - i));
    }
    // The diodes let mouse presses through to the board.
    EXPECT_EQ(window->diode(8)->geometry().left(), TVirtualBoard::columnLeft(8));
    EXPECT_LT(window->diode(8)->x(), window->diode(1)->x());
}

TEST_F(BoardWindowTest, ClicksAndNumberKeysFlipTheBoardsSwitches) {
    QTest::mouseClick(at(0, TVirtualBoard::kSwitchTop), Qt::LeftButton);
    EXPECT_TRUE(model->switchOn(8));
    QTest::mouseClick(window->switchControl(3), Qt::LeftButton);
    EXPECT_TRUE(model->switchOn(3));
    QTest::keyClick(window.get(), Qt::Key_5);
    EXPECT_TRUE(model->switchOn(5));
    QTest::keyClick(window.get(), Qt::Key_3);
    EXPECT_FALSE(model->switchOn(3));
    for (const int n : {1, 2, 4, 6, 7}) {
        EXPECT_FALSE(model->switchOn(n)) << n;
    }
    // A focused switch flips with the space bar, and the reading sees it.
    window->switchControl(1)->setFocus();
    QTest::keyClick(window->switchControl(1), Qt::Key_Space);
    EXPECT_TRUE(model->switchOn(1));
}

// The keys take the panel's rule: the keypad and Shift (AZERTY's digits)
// flip, Control, Alt and Meta make another command, and a held key flips
// once.
struct BoardKeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat;
    bool flips; // switch 4
};

void PrintTo(const BoardKeyCase& c, std::ostream* os) { *os << c.name; }

class BoardKeyTest : public BoardWindowTest, public ::testing::WithParamInterface<BoardKeyCase> {};

TEST_P(BoardKeyTest, FlipsSwitchFourOnlyAsThePanelsKeysPress) {
    const BoardKeyCase& c = GetParam();
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString(), c.autoRepeat);
    QApplication::sendEvent(window.get(), &press);
    EXPECT_EQ(model->switchOn(4), c.flips);
    for (const int n : {1, 2, 3, 5, 6, 7, 8}) {
        EXPECT_FALSE(model->switchOn(n)) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BoardKeyTest,
    ::testing::Values(BoardKeyCase{"Plain", Qt::Key_4, Qt::NoModifier, false, true},
                      BoardKeyCase{"Keypad", Qt::Key_4, Qt::KeypadModifier, false, true},
                      BoardKeyCase{"ShiftAsOnAzerty", Qt::Key_4, Qt::ShiftModifier, false, true},
                      BoardKeyCase{"Control", Qt::Key_4, Qt::ControlModifier, false, false},
                      BoardKeyCase{"Alt", Qt::Key_4, Qt::AltModifier, false, false},
                      BoardKeyCase{"Meta", Qt::Key_4, Qt::MetaModifier, false, false},
                      BoardKeyCase{"HeldDown", Qt::Key_4, Qt::NoModifier, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardWindowTest, AKeyHeldDownFlipsOnceThoughQtLeftItsRepeatsUnmarked) {
    // Held down, a key repeats as a release and a press with one time.
    for (const auto& [type, time] :
         {std::pair{QEvent::KeyPress, 1000ULL}, std::pair{QEvent::KeyRelease, 1660ULL},
          std::pair{QEvent::KeyPress, 1660ULL}, std::pair{QEvent::KeyRelease, 1900ULL}}) {
        QKeyEvent event(type, Qt::Key_4, Qt::NoModifier, QStringLiteral("4"));
        event.setTimestamp(time);
        QApplication::sendEvent(window.get(), &event);
    }
    EXPECT_TRUE(model->switchOn(4));
    // Let go and pressed again, it flips back.
    QKeyEvent again(QEvent::KeyPress, Qt::Key_4, Qt::NoModifier, QStringLiteral("4"));
    again.setTimestamp(2100);
    QApplication::sendEvent(window.get(), &again);
    EXPECT_FALSE(model->switchOn(4));
}

TEST_F(BoardWindowTest, DiodesShowTheLatchedOutputsOnlyWhenTheWindowCatchesUp) {
    FakeTicks ticks;
    // Latch 0xFF by hand: eight ones shifted, then the latch pulse.
    for (int i = 0; i < 8; ++i) {
        PortOut(static_cast<std::uint16_t>(Port_podataka), wiring::kSerialData);
        PortOut(static_cast<std::uint16_t>(Port_podataka),
                wiring::kSerialData | wiring::kShiftClockLoad);
    }
    PortOut(static_cast<std::uint16_t>(Port_podataka), wiring::kLatch);
    ASSERT_TRUE(model->diode(1));
    // The port path only records; no widget has changed yet.
    EXPECT_EQ(window->diode(1)->brushColor(), TVirtualBoard::kDark);
    window->refresh();
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(window->diode(n)->brushColor(), TVirtualBoard::kLit) << n;
    }
    Stanje_dioda[2] = 1;
    Stanje_dioda[7] = 1;
    Posalji_na_diode();
    window->refresh();
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(window->diode(n)->brushColor(),
                  n == 2 || n == 7 ? TVirtualBoard::kLit : TVirtualBoard::kDark)
            << n;
    }
}

TEST_F(BoardWindowTest, ThePortChoiceMovesTheBoard) {
    EXPECT_EQ(ioSpace().deviceAt(static_cast<std::uint16_t>(kLptPorts[0].base)), model);
    QTest::mouseClick(window->portButton(2), Qt::LeftButton);
    EXPECT_EQ(window->pluggedBase(), kLptPorts[2].base);
    EXPECT_EQ(ioSpace().deviceAt(static_cast<std::uint16_t>(kLptPorts[2].base)), model);
    EXPECT_EQ(ioSpace().deviceAt(static_cast<std::uint16_t>(kLptPorts[0].base)), nullptr);
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("LPT3")));
    window->portButton(1)->click();
    EXPECT_EQ(ioSpace().deviceAt(static_cast<std::uint16_t>(kLptPorts[1].base)), model);
    EXPECT_EQ(ioSpace().deviceAt(static_cast<std::uint16_t>(kLptPorts[2].base)), nullptr);
}

TEST_F(BoardWindowTest, LogicViewDrawsTheLatchLineHighAfterALatchPulse) {
    TLogicView* view = window->logicView();
    // Whether the trace of `row` is drawn at its high or low level at the
    // moment of painting: a pixel there differs from the empty background.
    const auto drawnAt = [&](int row, bool high) {
        const QImage image = view->grab().toImage();
        const int x = view->nowX();
        const QColor background = image.pixelColor(x, view->levelY(row, true) - 3);
        return image.pixelColor(x, view->levelY(row, high)) != background;
    };
    EXPECT_TRUE(drawnAt(0, false));
    EXPECT_FALSE(drawnAt(0, true));
    clockUs += 100'000;
    PortOut(static_cast<std::uint16_t>(Port_podataka), wiring::kLatch);
    clockUs += 500'000;
    EXPECT_TRUE(view->needsRepaint());
    EXPECT_TRUE(drawnAt(0, true));
    EXPECT_FALSE(drawnAt(0, false));
    // The data line stayed low.
    EXPECT_TRUE(drawnAt(1, false));
    EXPECT_FALSE(drawnAt(1, true));
    // The lines scroll until the last change has left the window; painted
    // after that, they stand still.
    EXPECT_TRUE(view->needsRepaint());
    clockUs += view->spanMs() * 1000;
    EXPECT_TRUE(view->needsRepaint());
    (void)view->grab();
    EXPECT_FALSE(view->needsRepaint());
}

TEST(PlugVirtualBoard, SwitchesOfTheCommandLineStandLeftToRightFromSwitch8) {
    ioSpace().detachAll();
    const std::unique_ptr<TVirtualBoard> window =
        board::plugVirtualBoard(ioSpace(), Pattern::fromText("10100001"));
    for (int n = 1; n <= 8; ++n) {
        const bool on = n == 8 || n == 6 || n == 1;
        EXPECT_EQ(window->board().switchOn(n), on) << n;
        EXPECT_EQ(window->switchControl(n)->isChecked(), on) << n;
    }
    EXPECT_EQ(ioSpace().deviceAt(static_cast<std::uint16_t>(kLptPorts[0].base)).get(),
              &window->board());
}

} // namespace
