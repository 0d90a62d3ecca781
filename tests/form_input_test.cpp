// The window at work: the diodes pressed by mouse and digit keys, the port
// chosen by mouse and arrow keys, the focus chain, and the first activation.
#include "link/diode_states.h"
#include "panel/tform1.h"
#include "support/form_fixture.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

using namespace ploketa;
using namespace ploketa::testing;

namespace {

// Drives the form with mouse, key and focus events and checks that what the widgets show, the
// diode and port globals, and the writes recorded on LPT1 agree. The tests first make the window
// active, because the first activation clears the diodes, selects LPT1 and writes one 0x00; where
// a test demands a silent port, it clears the log after that. The parameterised tests take their
// input and the expected end state from a table of cases, and start from all diodes off, so a
// diode's state shows whether it was pressed an odd or even number of times.
struct PressCase {
    const char* name;
    Qt::MouseButton button;
    // Relative to the diode's own top left corner; the test maps it to window coordinates before
    // sending.
    QPoint where;
    bool doubleClick;
    // The state after the whole gesture, starting from off: one press gives on, the two presses of
    // a double-click give off again.
    bool endsOn;
};

class DiodePressTest : public FormTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(DiodePressTest, TogglesColourAndStateTogether) {
    const PressCase& c = GetParam();
    showActive();
    // Drops the 0x00 that the activation wrote; otherwise the check for an empty log at the end
    // would fail.
    lpt1->clear();
    // Through the window, as the window system delivers them: the second
    // press of a double-click arrives as a double-click event.
    QWindow* window = form->windowHandle();
    // The events go to the native window, not to D5, so Qt itself must find the widget under this
    // point. The window handle exists only once the form has been shown, hence the activation
    // first.
    const QPoint at = form->D5->mapTo(form.get(), c.where);
    if (c.doubleClick) {
        QTest::mouseDClick(window, c.button, {}, at);
    } else {
        QTest::mousePress(window, c.button, {}, at);
        QTest::mouseRelease(window, c.button, {}, at);
    }
    EXPECT_EQ(Stanje_dioda[5], c.endsOn ? 1 : 0);
    EXPECT_EQ(form->D5->brushColor(), c.endsOn ? kRed : kWhite);
    for (int n : {1, 2, 3, 4, 6, 7, 8}) {
        EXPECT_EQ(Stanje_dioda[n], 0);
    }
    EXPECT_TRUE(lpt1->log().empty()) << "a diode press writes nothing to the port";
}

// Left, right and middle buttons all toggle, the back button does not. The press at {1, 47} lies
// outside the drawn circle and still counts, so the whole widget rectangle is sensitive.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiodePressTest,
    ::testing::Values(PressCase{"Left", Qt::LeftButton, {24, 24}, false, true},
                      PressCase{"Right", Qt::RightButton, {24, 24}, false, true},
                      PressCase{"Middle", Qt::MiddleButton, {24, 24}, false, true},
                      PressCase{"CornerOutsideTheCircle", Qt::LeftButton, {1, 47}, false, true},
                      PressCase{"DoubleClickTogglesTwice", Qt::LeftButton, {24, 24}, true, false},
                      PressCase{"BackButtonDoesNothing", Qt::BackButton, {24, 24}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, SecondPressTurnsTheDiodeOffAgain) {
    showActive();
    QTest::mouseClick(form->D5, Qt::LeftButton);
    // Without this check in the middle, a diode that ignored both clicks would pass, since it also
    // ends at 0.
    ASSERT_EQ(Stanje_dioda[5], 1);
    QTest::mouseClick(form->D5, Qt::LeftButton);
    EXPECT_EQ(Stanje_dioda[5], 0);
    EXPECT_EQ(form->D5->brushColor(), kWhite);
}

TEST_F(FormTest, FirstActivationSelectsLpt1AndClearsTheDataRegisterOnce) {
    Stanje_dioda[3] = 1; // left over: the activation clears it
    // No port is selected before the window becomes active, so the 0x378 found afterwards is the
    // activation's doing.
    EXPECT_EQ(Port_podataka, 0);
    showActive();
    EXPECT_EQ(Port_podataka, 0x378);
    EXPECT_EQ(Port_statusa, 0x379);
    EXPECT_EQ(Stanje_dioda[3], 0);
    ASSERT_EQ(lpt1->log().size(), 1u);
    EXPECT_EQ(lpt1->log()[0].port, 0x378);
    EXPECT_EQ(lpt1->log()[0].value, 0x00);

    // Another window takes the focus, then this one gets it back: no new start.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Two changes that a repeated start would undo: it would clear D2, go back from 0x3BC to
    // 0x378, and add a second 0x00 to the log. The checks below look for each of the three.
    QTest::mouseClick(form->D2, Qt::LeftButton);
    selectPort(kLptPorts[2].base);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(lpt1->log().size(), 1u);
    EXPECT_EQ(Port_podataka, kLptPorts[2].base);
    EXPECT_EQ(Stanje_dioda[2], 1);
}

TEST_F(FormTest, RadioButtonsChooseThePortByMouseAndArrowKeys) {
    showActive();
    QTest::mouseClick(form->RadioButton2, Qt::LeftButton);
    EXPECT_TRUE(form->RadioButton2->isChecked());
    EXPECT_EQ(Port_podataka, 0x278);
    EXPECT_EQ(Port_statusa, 0x279);

    QTest::keyClick(form->RadioButton2, Qt::Key_Down);
    EXPECT_TRUE(form->RadioButton3->isChecked());
    EXPECT_EQ(Port_podataka, 0x3BC);
    EXPECT_EQ(Port_statusa, 0x3BD);

    QTest::keyClick(form->RadioButton3, Qt::Key_Up);
    EXPECT_TRUE(form->RadioButton2->isChecked());
    EXPECT_EQ(Port_podataka, 0x278);

    QTest::mouseClick(form->RadioButton1, Qt::LeftButton);
    EXPECT_EQ(Port_podataka, 0x378);

    // Pressing the one already selected raises nothing.
    selectPort(0x1234);
    // 0x1234 belongs to no radio button. If this click on the checked button ran the selection
    // again, the value would be back at 0x378.
    QTest::mouseClick(form->RadioButton1, Qt::LeftButton);
    EXPECT_EQ(Port_podataka, 0x1234);
    EXPECT_EQ(lpt1->log().size(), 1u) << "only the activation's write";
}

// A click anywhere in a radio button's 81 x 17 rectangle selects it, the
// right end past its caption included; just outside it, nothing is chosen.
TEST_F(FormTest, RadioButtonsReactOverTheirWholeArea) {
    showActive();
    struct Case {
        int button;   // 1 .. 3
        QPoint place; // within the button
    };
    // Each case picks another button than the one before it, starting from LPT1 as selected by the
    // activation, so a click that missed would leave the wrong button checked. The points reach
    // the last column and row, 80 and 16, of the 81 x 17 area. The list must end on button 2,
    // which the checks after the loop rely on.
    const Case cases[] = {{2, {80, 8}}, {3, {80, 0}}, {1, {80, 16}}, {2, {72, 16}},
                          {3, {0, 0}},  {1, {70, 8}}, {3, {79, 12}}, {2, {0, 16}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        SCOPED_TRACE(c.place.x());
        QRadioButton* button =
            form->findChild<QRadioButton*>(QStringLiteral("RadioButton%1").arg(c.button));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, c.place);
        EXPECT_TRUE(button->isChecked());
        EXPECT_EQ(Port_podataka, kLptPorts.at(static_cast<std::size_t>(c.button - 1)).base);
    }
    // Right of RadioButton3, in the group box: the choice stays LPT2.
    QTest::mouseClick(form->GroupBox1, Qt::LeftButton, {}, QPoint(8 + 81 + 2, 56 + 8));
    // The click at (91, 64) was level with RadioButton3 but past its last column, 8 + 80 = 88.
    EXPECT_TRUE(form->RadioButton2->isChecked());
    EXPECT_EQ(Port_podataka, 0x278);
    // The arrow keys still move round the group.
    QTest::keyClick(form->RadioButton2, Qt::Key_Down);
    EXPECT_TRUE(form->RadioButton3->isChecked());
}

TEST_F(FormTest, TabRunsThroughWriteSelectedPortAndRead) {
    showActive();
    EXPECT_EQ(QApplication::focusWidget(), form->Upisi);
    // Sends Tab to whatever holds the focus now and returns the widget that holds it afterwards,
    // so successive calls walk along the chain.
    const auto tab = [&](Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, mods);
        return QApplication::focusWidget();
    };
    // The three radio buttons make one stop, the checked one, and the diodes make none, so three
    // Tabs come back to the start.
    EXPECT_EQ(tab(), form->RadioButton1);
    EXPECT_EQ(tab(), form->Ocitaj);
    EXPECT_EQ(tab(), form->Upisi);

    // The selected port is the stop, even after its siblings had the focus.
    QTest::mouseClick(form->RadioButton2, Qt::LeftButton);
    QTest::keyClick(form->RadioButton2, Qt::Key_Down);
    ASSERT_TRUE(form->RadioButton3->isChecked());
    // Gives an unchecked radio button the focus without selecting it. The next Tab into the group
    // must still land on the checked RadioButton3, not on the one focused last.
    form->RadioButton1->setFocus();
    form->Upisi->setFocus();
    EXPECT_EQ(tab(), form->RadioButton3);
    EXPECT_EQ(tab(Qt::ShiftModifier), form->Upisi);
    EXPECT_EQ(tab(Qt::ShiftModifier), form->Ocitaj);
    EXPECT_EQ(tab(Qt::ShiftModifier), form->RadioButton3);
}

TEST_F(FormTest, SpaceOnTheFocusedButtonClicksIt) {
    showActive();
    QSignalSpy upisi(form->Upisi, &QPushButton::clicked);
    // A push button emits clicked when Space is released; keyClick sends both the press and the
    // release, so one stroke gives one signal.
    QTest::keyClick(form->Upisi, Qt::Key_Space);
    EXPECT_EQ(upisi.count(), 1);
}

// Keys 1 to 8 press the diodes wherever the focus is, and move no focus.
struct DigitCase {
    const char* name;
    // The key as the layout reports it: Shift with the 1 key is Key_1 on some layouts and
    // Key_Exclam on others, and only the former is a digit.
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // An object name, resolved with findChild; a name that matches no widget stops the test at the
    // assertion before any key is sent.
    const char* focus; // the control with the focus when the key comes
    int diode;         // the diode pressed, 0 for none
};

class DigitKeyTest : public FormTest, public ::testing::WithParamInterface<DigitCase> {};

TEST_P(DigitKeyTest, PressesTheDiodeOfItsNumberAsAMousePressDoes) {
    const DigitCase& c = GetParam();
    showActive();
    QWidget* focus = form->findChild<QWidget*>(QString::fromLatin1(c.focus));
    ASSERT_NE(focus, nullptr);
    focus->setFocus();
    lpt1->clear();
    QTest::keyClick(focus, c.key, c.modifiers);
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        // When the expected diode is 0, no n from 1 to 8 matches, so the same line demands that
        // all eight stay off.
        EXPECT_EQ(Stanje_dioda[n], n == c.diode ? 1 : 0);
        EXPECT_EQ(form->diode(n)->brushColor(), n == c.diode ? kRed : kWhite);
    }
    EXPECT_EQ(QApplication::focusWidget(), focus) << "the focus stays where it was";
    EXPECT_TRUE(lpt1->log().empty()) << "a diode key writes nothing to the port";
    // The same key again turns it off, as a second press does.
    QTest::keyClick(focus, c.key, c.modifiers);
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(Stanje_dioda[n], 0) << n;
        EXPECT_EQ(form->diode(n)->brushColor(), kWhite) << n;
    }
}

// Digits 1 to 8 count alone, with Shift, from the keypad, or with both. Control, Alt or Meta rules
// the press out, and adding Shift to Control or Alt does not bring it back.
INSTANTIATE_TEST_SUITE_P(
    Cases, DigitKeyTest,
    ::testing::Values(
        DigitCase{"Key1OnUpisi", Qt::Key_1, {}, "Upisi", 1},
        DigitCase{"Key5OnUpisi", Qt::Key_5, {}, "Upisi", 5},
        DigitCase{"Key8OnTheSelectedPort", Qt::Key_8, {}, "RadioButton1", 8},
        DigitCase{"Key3OnOcitaj", Qt::Key_3, {}, "Ocitaj", 3},
        DigitCase{"Keypad4", Qt::Key_4, Qt::KeypadModifier, "Upisi", 4},
        DigitCase{"Key9IsNoDiode", Qt::Key_9, {}, "Upisi", 0},
        DigitCase{"Key0IsNoDiode", Qt::Key_0, {}, "Upisi", 0},
        DigitCase{"ControlKey2IsNoPress", Qt::Key_2, Qt::ControlModifier, "Upisi", 0},
        DigitCase{"AltKey2IsNoPress", Qt::Key_2, Qt::AltModifier, "Ocitaj", 0},
        DigitCase{"MetaKey2IsNoPress", Qt::Key_2, Qt::MetaModifier, "Upisi", 0},
        // The top row's digits need Shift on AZERTY layouts.
        DigitCase{"ShiftKey1", Qt::Key_1, Qt::ShiftModifier, "Upisi", 1},
        DigitCase{"ShiftKey8OnTheSelectedPort", Qt::Key_8, Qt::ShiftModifier, "RadioButton1", 8},
        DigitCase{"ShiftKeypad6", Qt::Key_6, Qt::ShiftModifier | Qt::KeypadModifier, "Ocitaj", 6},
        // Shift+1 on a US layout is another key.
        DigitCase{"ShiftedOneOnUsIsNoDigit", Qt::Key_Exclam, Qt::ShiftModifier, "Upisi", 0},
        DigitCase{"ControlShiftKey4IsNoPress", Qt::Key_4, Qt::ControlModifier | Qt::ShiftModifier,
                  "Upisi", 0},
        DigitCase{"AltShiftKey5IsNoPress", Qt::Key_5, Qt::AltModifier | Qt::ShiftModifier, "Ocitaj",
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, AHeldDigitKeyPressesItsDiodeOnce) {
    showActive();
    QKeyEvent first(QEvent::KeyPress, Qt::Key_6, Qt::NoModifier, QStringLiteral("6"));
    // The final true marks the event as an automatic repeat, the ordinary way in which Qt reports
    // a held key.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_6, Qt::NoModifier, QStringLiteral("6"), true);
    QApplication::sendEvent(form->Upisi, &first);
    QApplication::sendEvent(form->Upisi, &repeat);
    QApplication::sendEvent(form->Upisi, &repeat);
    EXPECT_EQ(Stanje_dioda[6], 1);
    EXPECT_EQ(form->D6->brushColor(), kRed);
}

// A key held down repeats as a release and a press with one time. Where Qt
// has not yet read the press when it handles the release, neither comes
// marked as a repeat; the time still tells it.
struct KeyStroke {
    QEvent::Type type;
    Qt::Key key;
    // In milliseconds. A press with the same key and the same time as the release before it
    // continues the old press; 0 means that no time is known, and then equal times prove nothing.
    quint64 time;
    bool marked = false; // a repeat as Qt marks it
};

struct HeldCase {
    const char* name;
    std::vector<KeyStroke> strokes;
    // How often each key really went down, repeats not counted; the test checks only whether the
    // number is odd or even.
    std::array<int, 8> presses; // of diodes 1 to 8
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of raw
// bytes, so it must stay in the namespace of HeldCase.
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

// Builds the event by hand because a case needs its own timestamp and repeat mark. The text comes
// from the distance to Key_0, Key_3 giving "3", so it suits digit keys only.
void send(QWidget* to, const KeyStroke& k) {
    const QString text = QString::number(k.key - Qt::Key_0);
    QKeyEvent event(k.type, k.key, Qt::NoModifier, text, k.marked);
    event.setTimestamp(k.time);
    QApplication::sendEvent(to, &event);
}

constexpr QEvent::Type kDown = QEvent::KeyPress;
constexpr QEvent::Type kUp = QEvent::KeyRelease;

class HeldKeyTest : public FormTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldKeyTest, PressesTheDiodeOnceForEachTimeTheKeyWentDown) {
    const HeldCase& c = GetParam();
    showActive();
    // All strokes go to one widget in the order listed, since whether a press is a repeat depends
    // on the release that came before it.
    for (const KeyStroke& k : c.strokes) {
        send(form->Upisi, k);
    }
    for (int n = 1; n <= 8; ++n) {
        // Each press toggles, so the remainder gives the final state: 3 presses leave the diode
        // red, 2 leave it white.
        const int pressed = c.presses.at(static_cast<std::size_t>(n - 1)) % 2;
        EXPECT_EQ(Stanje_dioda[n], pressed) << "D" << n;
        EXPECT_EQ(form->diode(n)->brushColor(), pressed ? kRed : kWhite) << "D" << n;
    }
}

// Release and press of Key_3 both at 1660 are a repeat, so D3 stays on; release at 1100 and press
// at 1101 are a new press. The key must match as well: Key_5 going down at the moment Key_3 comes
// up is a press of its own. With two keys held, the repeat of Key_5 at 1860 must not hide that
// Key_3, released at 1900, goes down anew at 2000, which gives D3 two presses and D5 one.
INSTANTIATE_TEST_SUITE_P(
    Strokes, HeldKeyTest,
    ::testing::Values(HeldCase{"ARepeatUnmarked",
                               {{kDown, Qt::Key_3, 1000},
                                {kUp, Qt::Key_3, 1660},
                                {kDown, Qt::Key_3, 1660},
                                {kUp, Qt::Key_3, 1950}},
                               {0, 0, 1, 0, 0, 0, 0, 0}},
                      HeldCase{"RepeatsSomeMarked",
                               {{kDown, Qt::Key_3, 1000},
                                {kUp, Qt::Key_3, 1660, true},
                                {kDown, Qt::Key_3, 1660, true},
                                {kUp, Qt::Key_3, 1700},
                                {kDown, Qt::Key_3, 1700},
                                {kUp, Qt::Key_3, 1950}},
                               {0, 0, 1, 0, 0, 0, 0, 0}},
                      HeldCase{"PressedAgainAfterTheRelease",
                               {{kDown, Qt::Key_3, 1000},
                                {kUp, Qt::Key_3, 1100},
                                {kDown, Qt::Key_3, 1101},
                                {kUp, Qt::Key_3, 1200},
                                {kDown, Qt::Key_3, 1300}},
                               {0, 0, 3, 0, 0, 0, 0, 0}},
                      HeldCase{"AnotherKeyInTheSameMillisecond",
                               {{kDown, Qt::Key_3, 1000},
                                {kUp, Qt::Key_3, 1100},
                                {kDown, Qt::Key_5, 1100},
                                {kUp, Qt::Key_5, 1200}},
                               {0, 0, 1, 0, 1, 0, 0, 0}},
                      HeldCase{"ARepeatOfTheSecondOfTwoHeldKeys",
                               {{kDown, Qt::Key_3, 1000},
                                {kDown, Qt::Key_5, 1200},
                                {kUp, Qt::Key_5, 1860},
                                {kDown, Qt::Key_5, 1860},
                                {kUp, Qt::Key_3, 1900},
                                {kUp, Qt::Key_5, 1950},
                                {kDown, Qt::Key_3, 2000}},
                               {0, 0, 2, 0, 1, 0, 0, 0}},
                      // Events made up by a program carry no time: each press is a press.
                      HeldCase{"NoTimes",
                               {{kDown, Qt::Key_3, 0}, {kUp, Qt::Key_3, 0}, {kDown, Qt::Key_3, 0}},
                               {0, 0, 2, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, DigitKeysLeaveTheTabChainAsItWas) {
    showActive();
    QTest::keyClick(form->Upisi, Qt::Key_2);
    QTest::keyClick(form->Upisi, Qt::Key_7);
    // Shows that the digit keys did reach the form, so an unchanged chain is not merely the result
    // of ignored keys.
    ASSERT_EQ(Stanje_dioda[2], 1);
    std::vector<QWidget*> visited;
    // Three Tabs go once round the whole chain; a diode that had become a stop through its key
    // would show up here.
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, (std::vector<QWidget*>{form->RadioButton1, form->Ocitaj, form->Upisi}));
}

// The arrow keys move round the port group as the classic toolkit's radio
// groups do: wrapping, and selecting (so choosing the port) as they move.
struct ArrowCase {
    const char* name;
    int from; // the selected and focused radio button, 1 to 3
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int to; // the one selected and focused after the key
};

class PortArrowTest : public FormTest, public ::testing::WithParamInterface<ArrowCase> {};

TEST_P(PortArrowTest, MovesRoundTheGroupAndChoosesThePort) {
    const ArrowCase& c = GetParam();
    const std::array<QRadioButton*, 3> radios{form->RadioButton1, form->RadioButton2,
                                              form->RadioButton3};
    // RadioButton1 .. 3 choose the first three ports of the table.
    const std::array<std::int32_t, 3> bases{kLptPorts[0].base, kLptPorts[1].base,
                                            kLptPorts[2].base};
    showActive();
    QRadioButton* from = radios.at(static_cast<std::size_t>(c.from - 1));
    QTest::mouseClick(from, Qt::LeftButton);
    from->setFocus();
    // These two checks fix the starting point, so a mismatch after the key is due to the key and
    // not to the click that set up the case.
    ASSERT_TRUE(from->isChecked());
    ASSERT_EQ(Port_podataka, bases.at(static_cast<std::size_t>(c.from - 1)));
    lpt1->clear();

    QTest::keyClick(from, c.key, c.modifiers);
    for (int i = 1; i <= 3; ++i) {
        // Compares all three buttons, so exactly one may be checked after the move.
        EXPECT_EQ(radios.at(static_cast<std::size_t>(i - 1))->isChecked(), i == c.to) << i;
    }
    // Focus has to follow the selection; otherwise the next arrow key would start from the old
    // button.
    EXPECT_EQ(QApplication::focusWidget(), radios.at(static_cast<std::size_t>(c.to - 1)));
    EXPECT_EQ(Port_podataka, bases.at(static_cast<std::size_t>(c.to - 1)));
    EXPECT_EQ(Port_statusa, Port_podataka + 1);
    EXPECT_TRUE(lpt1->log().empty()) << "choosing a port writes nothing";
}

// Down and Right go one forward, Up and Left one back, counted round three buttons: forward from 3
// is 1, back from 1 is 3. The keypad modifier changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortArrowTest,
    ::testing::Values(ArrowCase{"DownFrom1", 1, Qt::Key_Down, {}, 2},
                      ArrowCase{"RightFrom2", 2, Qt::Key_Right, {}, 3},
                      ArrowCase{"DownWrapsFrom3To1", 3, Qt::Key_Down, {}, 1},
                      ArrowCase{"RightWrapsFrom3To1", 3, Qt::Key_Right, {}, 1},
                      ArrowCase{"UpFrom3", 3, Qt::Key_Up, {}, 2},
                      ArrowCase{"LeftFrom2", 2, Qt::Key_Left, {}, 1},
                      ArrowCase{"UpWrapsFrom1To3", 1, Qt::Key_Up, {}, 3},
                      ArrowCase{"LeftWrapsFrom1To3", 1, Qt::Key_Left, {}, 3},
                      ArrowCase{"KeypadDown", 2, Qt::Key_Down, Qt::KeypadModifier, 3},
                      ArrowCase{"KeypadLeftWraps", 1, Qt::Key_Left, Qt::KeypadModifier, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, ArrowsWalkTheWholeGroupAndTabFindsTheNewSelection) {
    showActive();
    form->RadioButton1->setFocus();
    std::vector<std::int32_t> ports;
    // Each key goes to whichever button has the focus by then. From button 1, four steps reach 2,
    // 3, 1 and 2, so the walk wraps once and ends away from where it began.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        ports.push_back(Port_podataka);
    }
    EXPECT_EQ(ports, (std::vector<std::int32_t>{0x278, 0x3BC, 0x378, 0x278}));
    ASSERT_TRUE(form->RadioButton2->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->Ocitaj);
    // Going back into the group must find RadioButton2, which the arrows selected, rather than
    // RadioButton1, where the walk started.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->RadioButton2);
}

} // namespace
