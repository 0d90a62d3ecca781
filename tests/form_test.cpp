// The window: its controls as laid out, the diodes, the port choice, the
// focus chain, scrolling and the first activation.
#include "link/port_io.h"
#include "panel/diode_states.h"
#include "panel/tform1.h"
#include "support/recording_port.h"

#include <QFontInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <memory>

using namespace ploketa;
using namespace ploketa::testing;

namespace {

const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kBlack(0x00, 0x00, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kMoneyGreen(0xC0, 0xDC, 0xC0);
const QColor kGreen(0x00, 0x80, 0x00);
const QColor kPurple(0x80, 0x00, 0x80);

// The controls in creation order, as the window is designed. Labels size
// themselves to their text, so only their left and top edges are fixed.
struct Control {
    const char* name;
    const char* kind; // shape kind, or the Qt class
    QRect geometry;
    const char* caption;
    int fontPixels;
    QFont::Weight weight;
    QColor text;
    QColor background; // brush of a shape, own colour of a label
};

constexpr int kNoSize = -1;
constexpr QFont::Weight kBold = QFont::Bold;
// The heading's family is a heavy face of its own, not a bold one.
constexpr QFont::Weight kBlack900 = QFont::Black;
const char* const kRect = "rect";
const char* const kCircle = "circle";
const char* const kRound = "round";
const char* const kLabel = "QLabel";

std::vector<Control> designedControls(const QColor& gradient) {
    std::vector<Control> c;
    const auto shape = [&](const char* name, const char* kind, QRect g, const QColor& brush) {
        c.push_back({name, kind, g, "", 0, QFont::Normal, QColor(), brush});
    };
    const auto label = [&](const char* name, int x, int y, const char* caption, int px,
                           QFont::Weight weight, const QColor& text, const QColor& bg) {
        c.push_back({name, kLabel, QRect(x, y, kNoSize, kNoSize), caption, px, weight, text, bg});
    };
    shape("Shape9", kRect, {24, 48, 513, 121}, gradient);
    shape("D2", kCircle, {416, 104, 49, 49}, kWhite);
    shape("D3", kCircle, {352, 104, 49, 49}, kWhite);
    shape("D4", kCircle, {288, 104, 49, 49}, kWhite);
    shape("D5", kCircle, {224, 104, 49, 49}, kWhite);
    shape("D6", kCircle, {160, 104, 49, 49}, kWhite);
    shape("D7", kCircle, {96, 104, 49, 49}, kWhite);
    shape("D8", kCircle, {32, 104, 49, 49}, kWhite);
    label("Label1", 88, 8, "PLOKETA", 21, kBlack900, kRed, kYellow);
    shape("D1", kCircle, {480, 104, 49, 49}, kWhite);
    label("Label2", 48, 80, "D8", 16, kBold, kBlack, gradient);
    label("Label3", 112, 80, "D7", 16, kBold, kBlack, gradient);
    label("Label4", 176, 80, "D6", 16, kBold, kBlack, gradient);
    label("Label5", 240, 80, "D5", 16, kBold, kBlack, gradient);
    label("Label6", 304, 80, "D4", 16, kBold, kBlack, gradient);
    label("Label7", 368, 80, "D3", 16, kBold, kBlack, gradient);
    label("Label8", 432, 80, "D2", 16, kBold, kBlack, gradient);
    label("Label9", 496, 80, "D1", 16, kBold, kBlack, gradient);
    shape("Shape10", kRect, {24, 184, 513, 137}, kMoneyGreen);
    shape("Prekidac2", kRound, {416, 240, 49, 49}, kWhite);
    shape("Prekidac3", kRound, {352, 240, 49, 49}, kWhite);
    shape("Prekidac4", kRound, {288, 240, 49, 49}, kWhite);
    shape("Prekidac5", kRound, {224, 240, 49, 49}, kWhite);
    shape("Prekidac6", kRound, {160, 240, 49, 49}, kWhite);
    shape("Prekidac7", kRound, {96, 240, 49, 49}, kWhite);
    shape("Prekidac8", kRound, {32, 240, 49, 49}, kWhite);
    shape("Prekidac1", kRound, {480, 240, 49, 49}, kWhite);
    label("Label11", 48, 216, "P8", 16, kBold, kBlack, kMoneyGreen);
    label("Label12", 112, 216, "P7", 16, kBold, kBlack, kMoneyGreen);
    label("Label13", 176, 216, "P6", 16, kBold, kBlack, kMoneyGreen);
    label("Label14", 240, 216, "P5", 16, kBold, kBlack, kMoneyGreen);
    label("Label15", 304, 216, "P4", 16, kBold, kBlack, kMoneyGreen);
    label("Label16", 368, 216, "P3", 16, kBold, kBlack, kMoneyGreen);
    label("Label17", 432, 216, "P2", 16, kBold, kBlack, kMoneyGreen);
    label("Label18", 496, 216, "P1", 16, kBold, kBlack, kMoneyGreen);
    label("Label10", 240, 56, "IZLAZI", 16, kBold, kBlue, kYellow);
    label("Label19", 248, 192, "ULAZI", 16, kBold, kBlue, kYellow);
    c.push_back({"Upisi", "QPushButton", {552, 112, 57, 25}, "Upisi", 11, kBold, {}, {}});
    c.push_back(
        {"GroupBox1", "QGroupBox", {8, 333, 113, 81}, "Adresa LPT porta", 11, kBold, kGreen, {}});
    c.push_back(
        {"RadioButton1", "TRadioButton", {8, 24, 81, 17}, "LPT1:378", 11, kBold, kPurple, {}});
    c.push_back(
        {"RadioButton2", "TRadioButton", {8, 40, 81, 17}, "LPT2:278", 11, kBold, kPurple, {}});
    c.push_back(
        {"RadioButton3", "TRadioButton", {8, 56, 81, 17}, "LPT3:3BC", 11, kBold, kPurple, {}});
    c.push_back({"Ocitaj", "QPushButton", {548, 248, 57, 25}, "Ocitaj", 11, kBold, {}, {}});
    return c;
}

QString captionOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) {
        return l->text();
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        return b->text();
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        return g->title();
    }
    return {};
}

const char* kindOf(QWidget* w) {
    if (auto* s = qobject_cast<TShape*>(w)) {
        switch (s->kind()) {
        case TShape::Kind::Rectangle:
            return kRect;
        case TShape::Kind::Circle:
            return kCircle;
        case TShape::Kind::RoundRect:
            return kRound;
        }
    }
    return w->metaObject()->className();
}

// A window per test, with a recording device on LPT1 and the port state reset.
struct FormTest : ::testing::Test {
    std::shared_ptr<RecordingPort> lpt1 = std::make_shared<RecordingPort>(0x378, [] { return 0u; });
    std::unique_ptr<TForm1> form;

    void SetUp() override {
        Port_podataka = 0;
        Port_statusa = 0;
        Stanje_dioda.clear();
        ioSpace().attach(0x378, kLptSpan, lpt1);
        form = std::make_unique<TForm1>();
    }
    void TearDown() override {
        form.reset();
        ioSpace().detachAll();
    }
    void showActive() {
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    QWidget* content() const { return form->scrollArea()->widget(); }
};

TEST_F(FormTest, EveryControlStandsAsDesigned) {
    const auto controls = designedControls(form->Shape9->brushColor());
    // The diode area's colour is the desktop's inactive-title gradient: a
    // light colour that differs from the window and from white.
    EXPECT_NE(form->Shape9->brushColor(), kYellow);
    EXPECT_NE(form->Shape9->brushColor(), kWhite);
    EXPECT_GT(form->Shape9->brushColor().lightness(), 160);

    std::vector<QString> order;
    for (QObject* child : content()->children()) {
        if (child->isWidgetType()) {
            order.push_back(child->objectName());
            for (QObject* grandChild : child->children()) {
                if (grandChild->isWidgetType()) {
                    order.push_back(grandChild->objectName());
                }
            }
        }
    }
    ASSERT_EQ(order.size(), controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Control& c = controls[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(order[i], QString::fromLatin1(c.name)) << "creation order at " << i;
        auto* w = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(kindOf(w), c.kind);
        EXPECT_EQ(w->pos(), c.geometry.topLeft());
        if (c.geometry.width() == kNoSize) {
            EXPECT_EQ(w->size(), w->sizeHint()) << "sized to its caption";
        } else {
            EXPECT_EQ(w->size(), c.geometry.size());
        }
        EXPECT_EQ(captionOf(w), QString::fromUtf8(c.caption));
        if (auto* s = qobject_cast<TShape*>(w)) {
            EXPECT_EQ(s->brushColor(), c.background);
            EXPECT_EQ(s->penWidth(), kindOf(w) == kRect ? 3 : 2);
            continue;
        }
        EXPECT_EQ(w->font().pixelSize(), c.fontPixels);
        EXPECT_EQ(w->font().weight(), c.weight);
        if (c.text.isValid()) {
            EXPECT_EQ(w->palette().color(QPalette::WindowText), c.text);
        }
        if (c.background.isValid()) {
            EXPECT_TRUE(w->autoFillBackground());
            EXPECT_EQ(w->palette().color(QPalette::Window), c.background);
        }
    }
    EXPECT_EQ(form->GroupBox1->parentWidget(), content());
    EXPECT_EQ(form->RadioButton2->parentWidget(), form->GroupBox1);
}

TEST_F(FormTest, WindowCaptionColourFontAndStart) {
    EXPECT_EQ(form->objectName(), "Form1");
    EXPECT_EQ(form->windowTitle(), "Ploketa");
    EXPECT_EQ(form->palette().color(QPalette::Window), kYellow);
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_TRUE(form->font().bold());
    EXPECT_EQ(form->size(), TForm1::kClientSize);
    EXPECT_TRUE(form->RadioButton1->isChecked());
    EXPECT_FALSE(form->RadioButton2->isChecked());
    EXPECT_FALSE(form->RadioButton3->isChecked());
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(form->diode(n)->objectName(), QStringLiteral("D%1").arg(n));
        EXPECT_EQ(form->switchIndicator(n)->objectName(), QStringLiteral("Prekidac%1").arg(n));
    }
}

TEST_F(FormTest, FontsFallBackToInstalledSubstitutes) {
    // The design's families stay first in line; where they are missing the
    // installed substitutes draw the text.
    const QString heading = QFontInfo(form->Label1->font()).family();
    const QString body = QFontInfo(form->Label10->font()).family();
    EXPECT_TRUE(heading == "Arial Black" || heading == "DejaVu Sans") << heading.toStdString();
    EXPECT_TRUE(body == "MS Sans Serif" || body == "Liberation Sans") << body.toStdString();
    EXPECT_EQ(QFontInfo(form->Label10->font()).pixelSize(), 16);
    EXPECT_TRUE(QFontInfo(form->Upisi->font()).bold());
    EXPECT_GE(QFontInfo(form->Label1->font()).weight(), QFont::Bold);
}

TEST_F(FormTest, PixelsOfTheGrabbedWindow) {
    showActive();
    QImage image = content()->grab().toImage();
    const auto at = [&](int x, int y) {
        return QColor(image.pixel(x, y));
    };
    EXPECT_EQ(at(3, 3), kYellow);                      // window background
    EXPECT_EQ(at(480 + 24, 104 + 24), kWhite);         // inside D1
    EXPECT_EQ(at(480 + 24, 104 + 1), kBlack);          // D1's outline
    EXPECT_EQ(at(30, 60), form->Shape9->brushColor()); // diode area
    EXPECT_EQ(at(30, 300), kMoneyGreen);               // switch area
    EXPECT_EQ(at(24, 100), kBlack);                    // Shape9's outline
    bool headingRed = false;
    const QRect heading = form->Label1->geometry();
    for (int x = heading.left(); x <= heading.right() && !headingRed; ++x) {
        for (int y = heading.top(); y <= heading.bottom(); ++y) {
            headingRed = headingRed || at(x, y) == kRed;
        }
    }
    EXPECT_TRUE(headingRed);

    QTest::mousePress(form->D1, Qt::LeftButton, {}, QPoint(24, 24));
    image = content()->grab().toImage();
    EXPECT_EQ(at(480 + 24, 104 + 24), kRed);
}

struct PressCase {
    const char* name;
    Qt::MouseButton button;
    QPoint where;
    bool doubleClick;
    bool endsOn;
};

class DiodePressTest : public FormTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(DiodePressTest, TogglesColourAndStateTogether) {
    const PressCase& c = GetParam();
    showActive();
    lpt1->clear();
    // Through the window, as the window system delivers them: the second
    // press of a double-click arrives as a double-click event.
    QWindow* window = form->windowHandle();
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
    ASSERT_EQ(Stanje_dioda[5], 1);
    QTest::mouseClick(form->D5, Qt::LeftButton);
    EXPECT_EQ(Stanje_dioda[5], 0);
    EXPECT_EQ(form->D5->brushColor(), kWhite);
}

TEST_F(FormTest, FirstActivationSelectsLpt1AndClearsTheDataRegisterOnce) {
    Stanje_dioda[3] = 1; // left over: the activation clears it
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
    EXPECT_TRUE(form->RadioButton2->isChecked());
    EXPECT_EQ(Port_podataka, 0x278);
    // The arrow keys still move round the group.
    QTest::keyClick(form->RadioButton2, Qt::Key_Down);
    EXPECT_TRUE(form->RadioButton3->isChecked());
}

TEST_F(FormTest, TabRunsThroughWriteSelectedPortAndRead) {
    showActive();
    EXPECT_EQ(QApplication::focusWidget(), form->Upisi);
    const auto tab = [&](Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, mods);
        return QApplication::focusWidget();
    };
    EXPECT_EQ(tab(), form->RadioButton1);
    EXPECT_EQ(tab(), form->Ocitaj);
    EXPECT_EQ(tab(), form->Upisi);

    // The selected port is the stop, even after its siblings had the focus.
    QTest::mouseClick(form->RadioButton2, Qt::LeftButton);
    QTest::keyClick(form->RadioButton2, Qt::Key_Down);
    ASSERT_TRUE(form->RadioButton3->isChecked());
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
    QTest::keyClick(form->Upisi, Qt::Key_Space);
    EXPECT_EQ(upisi.count(), 1);
}

// Keys 1 to 8 press the diodes wherever the focus is, and move no focus.
struct DigitCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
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

INSTANTIATE_TEST_SUITE_P(
    Cases, DigitKeyTest,
    ::testing::Values(DigitCase{"Key1OnUpisi", Qt::Key_1, {}, "Upisi", 1},
                      DigitCase{"Key5OnUpisi", Qt::Key_5, {}, "Upisi", 5},
                      DigitCase{"Key8OnTheSelectedPort", Qt::Key_8, {}, "RadioButton1", 8},
                      DigitCase{"Key3OnOcitaj", Qt::Key_3, {}, "Ocitaj", 3},
                      DigitCase{"Keypad4", Qt::Key_4, Qt::KeypadModifier, "Upisi", 4},
                      DigitCase{"Key9IsNoDiode", Qt::Key_9, {}, "Upisi", 0},
                      DigitCase{"Key0IsNoDiode", Qt::Key_0, {}, "Upisi", 0},
                      DigitCase{"ControlKey2IsNoPress", Qt::Key_2, Qt::ControlModifier, "Upisi", 0},
                      DigitCase{"AltKey2IsNoPress", Qt::Key_2, Qt::AltModifier, "Ocitaj", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, AHeldDigitKeyPressesItsDiodeOnce) {
    showActive();
    QKeyEvent first(QEvent::KeyPress, Qt::Key_6, Qt::NoModifier, QStringLiteral("6"));
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_6, Qt::NoModifier, QStringLiteral("6"), true);
    QApplication::sendEvent(form->Upisi, &first);
    QApplication::sendEvent(form->Upisi, &repeat);
    QApplication::sendEvent(form->Upisi, &repeat);
    EXPECT_EQ(Stanje_dioda[6], 1);
    EXPECT_EQ(form->D6->brushColor(), kRed);
}

TEST_F(FormTest, DigitKeysLeaveTheTabChainAsItWas) {
    showActive();
    QTest::keyClick(form->Upisi, Qt::Key_2);
    QTest::keyClick(form->Upisi, Qt::Key_7);
    ASSERT_EQ(Stanje_dioda[2], 1);
    std::vector<QWidget*> visited;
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
    ASSERT_TRUE(from->isChecked());
    ASSERT_EQ(Port_podataka, bases.at(static_cast<std::size_t>(c.from - 1)));
    lpt1->clear();

    QTest::keyClick(from, c.key, c.modifiers);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(radios.at(static_cast<std::size_t>(i - 1))->isChecked(), i == c.to) << i;
    }
    EXPECT_EQ(QApplication::focusWidget(), radios.at(static_cast<std::size_t>(c.to - 1)));
    EXPECT_EQ(Port_podataka, bases.at(static_cast<std::size_t>(c.to - 1)));
    EXPECT_EQ(Port_statusa, Port_podataka + 1);
    EXPECT_TRUE(lpt1->log().empty()) << "choosing a port writes nothing";
}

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
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        ports.push_back(Port_podataka);
    }
    EXPECT_EQ(ports, (std::vector<std::int32_t>{0x278, 0x3BC, 0x378, 0x278}));
    ASSERT_TRUE(form->RadioButton2->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->Ocitaj);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form->RadioButton2);
}

TEST_F(FormTest, TheTaskbarNameIsTheProgramsTitleAndTheCaptionStays) {
    EXPECT_EQ(form->windowIconText(), "Trandel");
    EXPECT_EQ(form->windowTitle(), "Ploketa");
}

TEST_F(FormTest, ScrollBarsAreDrawnInTheDesktopsColoursNotTheWindows) {
    showActive();
    form->resize(300, 200);
    QCoreApplication::processEvents();
    const std::array<QScrollBar*, 2> bars{form->scrollArea()->horizontalScrollBar(),
                                          form->scrollArea()->verticalScrollBar()};
    for (QScrollBar* bar : bars) {
        SCOPED_TRACE(bar->orientation() == Qt::Horizontal ? "horizontal" : "vertical");
        ASSERT_TRUE(bar->isVisible());
        // The same scroll bar on its own, in the application's colours.
        QScrollBar reference(bar->orientation());
        reference.setRange(bar->minimum(), bar->maximum());
        reference.setPageStep(bar->pageStep());
        reference.setValue(bar->value());
        reference.resize(bar->size());
        const QImage got = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage want = reference.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(got.size(), want.size());
        int yellow = 0;
        int different = 0;
        for (int y = 0; y < got.height(); ++y) {
            for (int x = 0; x < got.width(); ++x) {
                yellow += QColor(got.pixel(x, y)) == kYellow ? 1 : 0;
                different += got.pixel(x, y) != want.pixel(x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(yellow, 0);
        EXPECT_EQ(different, 0);
    }
    // So is the corner between them; the window itself stays yellow.
    const QImage window = form->grab().toImage();
    const QColor corner(window.pixel(form->width() - 3, form->height() - 3));
    EXPECT_NE(corner, kYellow);
    EXPECT_EQ(corner, QApplication::palette().color(QPalette::Window));
    EXPECT_EQ(QColor(window.pixel(3, 3)), kYellow);
    EXPECT_EQ(QColor(content()->grab().toImage().pixel(3, 3)), kYellow);
}

struct ScrollCase {
    const char* name;
    QSize client;
    bool horizontal;
    bool vertical;
};

class ScrollTest : public FormTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollTest, ScrollBarsOnlyBelowTheContent) {
    const ScrollCase& c = GetParam();
    showActive();
    const QList<QWidget*> before = content()->findChildren<QWidget*>();
    std::vector<QRect> geometries;
    for (QWidget* w : before) {
        geometries.push_back(w->geometry());
    }
    form->resize(c.client);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->scrollArea()->horizontalScrollBar()->isVisible(), c.horizontal);
    EXPECT_EQ(form->scrollArea()->verticalScrollBar()->isVisible(), c.vertical);
    for (int i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i]->geometry(), geometries[static_cast<std::size_t>(i)]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScrollTest,
                         ::testing::Values(ScrollCase{"Designed", {620, 422}, false, false},
                                           ScrollCase{
                                               "ExactlyTheContent", {609, 414}, false, false},
                                           ScrollCase{"OneTooNarrow", {608, 440}, true, false},
                                           ScrollCase{"OneTooLow", {640, 413}, false, true},
                                           ScrollCase{"Small", {300, 200}, true, true},
                                           ScrollCase{"Large", {1000, 800}, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
