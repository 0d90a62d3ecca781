// The window as it looks: its controls as laid out, its caption, colours and
// fonts, the pixels drawn, the taskbar's name, and its scroll bars.
#include "panel/tform1.h"
#include "support/form_fixture.h"

#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPicture>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

using namespace ploketa;
using namespace ploketa::testing;

namespace {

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

// A shape's look on screen is drawn once and reused; it is the same picture,
// pixel for pixel within one step of rounding at the smoothed edge, as the
// shape drawn straight onto its background (as on a vector target), and it
// follows the shape's colour, size and pen.
TEST(ShapeLook, IsTheShapeDrawnStraightOntoItsBackground) {
    struct Case {
        TShape::Kind kind;
        QSize size;
        int pen;
        QColor brush;
    };
    const Case cases[] = {
        {TShape::Kind::Circle, {49, 49}, 1, Qt::white},
        {TShape::Kind::Circle, {49, 49}, 1, Qt::red},
        {TShape::Kind::Circle, {30, 44}, 3, Qt::blue},
        {TShape::Kind::Circle, {40, 49}, 1, Qt::white},
        {TShape::Kind::Circle, {49, 40}, 1, Qt::white},
        {TShape::Kind::RoundRect, {49, 49}, 1, Qt::white},
        {TShape::Kind::Circle, {49, 49}, 0, Qt::red},
        {TShape::Kind::RoundRect, {90, 40}, 2, Qt::green},
        {TShape::Kind::Rectangle, {40, 30}, 1, Qt::cyan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("kind %1, %2x%3, pen %4, %5")
                         .arg(static_cast<int>(c.kind))
                         .arg(c.size.width())
                         .arg(c.size.height())
                         .arg(c.pen)
                         .arg(c.brush.name())
                         .toStdString());
        QWidget parent;
        parent.setStyleSheet(QStringLiteral("background: #ffff00"));
        auto* shape = new TShape(c.kind, &parent);
        shape->setGeometry(QRect(QPoint(3, 3), c.size));
        shape->setPenWidth(c.pen);
        // Drawn once in another colour first: the look must follow the change.
        shape->setBrushColor(Qt::darkGray);
        (void)parent.grab();
        shape->setBrushColor(c.brush);
        const QImage onScreen =
            parent.grab(shape->geometry()).toImage().convertToFormat(QImage::Format_RGB32);

        QPicture straight;
        {
            QPainter p(&straight);
            shape->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        QImage expected(c.size, QImage::Format_RGB32);
        expected.fill(QColor(0xff, 0xff, 0x00));
        {
            QPainter p(&expected);
            straight.play(&p);
        }
        int worst = 0;
        int shapePixels = 0;
        for (int y = 0; y < c.size.height(); ++y) {
            for (int x = 0; x < c.size.width(); ++x) {
                const QColor a(onScreen.pixel(x, y));
                const QColor b(expected.pixel(x, y));
                worst = std::max({worst, std::abs(a.red() - b.red()),
                                  std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
                shapePixels += a == c.brush ? 1 : 0;
            }
        }
        EXPECT_LE(worst, 1);
        EXPECT_GT(shapePixels, c.size.width() * c.size.height() / 4);
    }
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
