// Where the virtual board's window opens, as arithmetic over rectangles: on
// every screen from 1024 x 768 to 3840 x 2160 at 100 % to 200 %, framed by a
// window manager or not, beside the panel or with the panel maximised, the
// board's frame meets none of the panel's controls; and its layout at each
// size it can take.
#include "board/ui/board_layout.h"
#include "board/ui/placement.h"
#include "board/ui/start.h"
#include "board/ui/tvirtual_board.h"
#include "panel/tform1.h"

#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ploketa::board;

namespace {

constexpr int kGap = 8;

struct Screen {
    int width;
    int height;
};
const std::vector<Screen> kScreens{{1024, 768},  {1280, 800},  {1280, 1024}, {1366, 768},
                                   {1440, 900},  {1600, 900},  {1680, 1050}, {1920, 1080},
                                   {1920, 1200}, {2560, 1440}, {2560, 1600}, {3840, 2160}};
const std::vector<int> kScalesPercent{100, 125, 150, 200};

// The panel's controls within its content area, as the window lays them out.
const std::vector<QRect>& panelControls() {
    static const std::vector<QRect> rects = [] {
        TForm1 form;
        std::vector<QRect> r;
        for (QWidget* c : form.controls()) {
            r.push_back(c->geometry());
        }
        return r;
    }();
    return rects;
}

struct Desktop {
    QRect area;        // the screen less the taskbar, in device-independent pixels
    QMargins frame;    // the window manager's frame, the same for both windows
    QRect panelClient; // the panel's content area on the screen
    [[nodiscard]] QRect panelOuter() const { return panelClient.marginsAdded(frame); }
    [[nodiscard]] QRect titleBar() const {
        const QRect outer = panelOuter();
        return {outer.left(), outer.top(), outer.width(), frame.top()};
    }
    // The controls on the screen, as far as the panel's content area shows them.
    [[nodiscard]] QList<QRect> controls() const {
        QList<QRect> list;
        for (const QRect& c : panelControls()) {
            list.append(c.translated(panelClient.topLeft()).intersected(panelClient));
        }
        list.append(titleBar());
        return list;
    }
    [[nodiscard]] BoardSizes sizes() const {
        return {BoardLayout::kFull.grownBy(frame), BoardLayout::kUsable.grownBy(frame),
                BoardLayout::kSmallest.grownBy(frame)};
    }
};

// The desktop of a screen of `screen` device pixels at `percent` %: a
// window manager's frame (drawn in device pixels) and a taskbar of 32 of
// them at the bottom, or neither; the panel at its designed place with its
// designed client size, or maximised.
Desktop desktopOf(Screen screen, int percent, bool framed, bool maximised) {
    const auto logical = [percent](int device) {
        return device * 100 / percent;
    };
    Desktop d;
    d.area = QRect(0, 0, logical(screen.width), logical(screen.height - (framed ? 32 : 0)));
    d.frame = framed ? QMargins(logical(1), logical(22), logical(1), logical(5)) : QMargins();
    if (maximised) {
        d.panelClient = d.area.marginsRemoved(d.frame);
    } else {
        // The frame's top left corner at the designed place, where there is
        // a window manager; the content's where there is none.
        const QPoint client = TForm1::kDesignedPosition + QPoint(d.frame.left(), d.frame.top());
        d.panelClient = QRect(client, TForm1::kClientSize);
    }
    return d;
}

struct Case {
    Screen screen;
    int percent;
    bool framed;
    bool maximised;
};

std::string nameOf(const Case& c) {
    return std::to_string(c.screen.width) + "x" + std::to_string(c.screen.height) + "_at_" +
           std::to_string(c.percent) + (c.framed ? "_framed" : "_bare") +
           (c.maximised ? "_maximised" : "");
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const Screen& s : kScreens) {
        for (const int percent : kScalesPercent) {
            for (const bool framed : {true, false}) {
                cases.push_back({s, percent, framed, false});
            }
            cases.push_back({s, percent, true, true});
        }
    }
    return cases;
}

class PlacementTable : public ::testing::TestWithParam<Case> {};

TEST_P(PlacementTable, TheBoardCoversNoControlOfThePanel) {
    const Case& c = GetParam();
    const Desktop d = desktopOf(c.screen, c.percent, c.framed, c.maximised);
    const Placement placed = placeBoard(d.panelOuter(), d.controls(), d.sizes(), d.area, kGap);
    SCOPED_TRACE(::testing::Message() << "board at " << placed.outer.x() << "," << placed.outer.y()
                                      << " " << placed.outer.width() << "x" << placed.outer.height()
                                      << ", kind " << static_cast<int>(placed.kind));
    // Only a maximised panel on a screen smaller than its content leaves no
    // clear place at all.
    const bool noRoom = c.maximised && (d.panelClient.width() < TForm1::kContentSize.width() ||
                                        d.panelClient.height() < TForm1::kContentSize.height());
    if (noRoom) {
        EXPECT_EQ(placed.kind, Placement::Kind::Covering);
    } else {
        ASSERT_NE(placed.kind, Placement::Kind::Covering);
        for (const QRect& control : d.controls()) {
            EXPECT_FALSE(placed.outer.intersects(control))
                << "covers " << control.x() << "," << control.y() << " " << control.width() << "x"
                << control.height();
        }
    }
    EXPECT_TRUE(d.area.contains(placed.outer)) << "on the screen, clear of the taskbar";
    const BoardSizes sizes = d.sizes();
    EXPECT_LE(placed.outer.width(), sizes.full.width());
    EXPECT_LE(placed.outer.height(), sizes.full.height());
    EXPECT_GE(placed.outer.width(), sizes.smallest.width());
    EXPECT_GE(placed.outer.height(), sizes.smallest.height());
    switch (placed.kind) {
    case Placement::Kind::Beside:
        EXPECT_EQ(placed.outer.size(), sizes.full);
        [[fallthrough]];
    case Placement::Kind::BesideSmaller:
        EXPECT_FALSE(
            placed.outer.intersects(d.panelOuter().marginsAdded({kGap, kGap, kGap, kGap})));
        [[fallthrough]];
    case Placement::Kind::OverMargin:
        EXPECT_GE(placed.outer.width(), sizes.usable.width());
        EXPECT_GE(placed.outer.height(), sizes.usable.height());
        break;
    case Placement::Kind::Scrolling:
    case Placement::Kind::Covering:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, PlacementTable, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return nameOf(info.param); });

// Representative places, as a user sees them.
TEST(Placement, RightOfThePanelWhereItFitsElseBelowElseSmallerElseOverTheMargin) {
    const auto right = [](const Desktop& d) {
        return QPoint(d.panelOuter().right() + 1 + kGap, d.panelOuter().top());
    };
    const auto below = [](const Desktop& d) {
        return QPoint(d.panelOuter().left(), d.panelOuter().bottom() + 1 + kGap);
    };
    // Right of the maximised panel's controls (Upisi the rightmost) and
    // below its title bar.
    const auto rightOfControls = [](const Desktop& d) {
        return QPoint(d.panelClient.left() + 609 + kGap, d.frame.top() + kGap);
    };
    struct Expected {
        Case c;
        Placement::Kind kind;
        QPoint (*topLeft)(const Desktop&); // of the board's frame
        QSize size;                        // of the board's content
    };
    const Expected expected[]{
        {{{1920, 1080}, 100, true, false}, Placement::Kind::Beside, right, BoardLayout::kFull},
        {{{1280, 1600}, 100, true, false}, Placement::Kind::Beside, below, BoardLayout::kFull},
        // 1280 x 720: to the right, narrower (the screen's 1280 less the
        // panel's right edge and the gap), at full height.
        {{{1920, 1080}, 150, false, false},
         Placement::Kind::BesideSmaller,
         right,
         {1280 - (192 + 620 + kGap), BoardLayout::kFull.height()}},
        {{{1920, 1080}, 100, true, true},
         Placement::Kind::OverMargin,
         rightOfControls,
         BoardLayout::kFull},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(nameOf(e.c));
        const Desktop d = desktopOf(e.c.screen, e.c.percent, e.c.framed, e.c.maximised);
        const Placement placed = placeBoard(d.panelOuter(), d.controls(), d.sizes(), d.area, kGap);
        EXPECT_EQ(placed.kind, e.kind);
        EXPECT_EQ(placed.outer.topLeft(), e.topLeft(d));
        EXPECT_EQ(placed.outer.size(), e.size.grownBy(d.frame));
    }
}

TEST(FreeRects, AreTheGapsBetweenTheObstacles) {
    const QRect area(0, 0, 100, 100);
    const QList<QRect> free = freeRects(area, {QRect(40, 0, 20, 50)});
    // Left of it, right of it, below it, and the whole area's width below it.
    for (const QRect& expected :
         {QRect(0, 0, 40, 100), QRect(60, 0, 40, 100), QRect(0, 50, 100, 50)}) {
        EXPECT_TRUE(free.contains(expected)) << expected.x() << "," << expected.y();
    }
    for (const QRect& f : free) {
        EXPECT_FALSE(f.intersects(QRect(40, 0, 20, 50)));
        EXPECT_TRUE(area.contains(f));
    }
    EXPECT_EQ(freeRects(area, {area}), QList<QRect>());
}

// --- The board's layout at the sizes it can take -----------------------------

TEST(BoardLayoutTest, AtFullSizeTheControlsStandAtTheirFixedPlaces) {
    const BoardLayout l = boardLayout(BoardLayout::kFull);
    EXPECT_EQ(BoardLayout::kFull, TVirtualBoard::kSize);
    for (int n = 1; n <= 8; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        EXPECT_EQ(l.diodes.at(i),
                  QRect(TVirtualBoard::columnLeft(n), TVirtualBoard::kDiodeTop, 49, 49));
        EXPECT_EQ(l.switches.at(i),
                  QRect(QPoint(TVirtualBoard::columnLeft(n), TVirtualBoard::kSwitchTop),
                        TVirtualBoard::kSwitchSize));
    }
    EXPECT_EQ(l.portBox, QRect(16, 186, 513, 50));
    EXPECT_EQ(l.logicView, QRect(16, 246, 513, 204));
}

TEST(BoardLayoutTest, NarrowerAndShorterKeepEveryControlUsableAndApart) {
    for (int width = BoardLayout::kUsable.width(); width <= 700; width += 7) {
        for (int height = BoardLayout::kUsable.height(); height <= 600; height += 23) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
            const QRect content(QPoint(0, 0), QSize(width, height));
            const BoardLayout l = boardLayout(content.size());
            QList<QRect> placed{l.portBox, l.logicView};
            for (std::size_t i = 0; i < 8; ++i) {
                EXPECT_GE(l.diodes.at(i).width(), 31);
                EXPECT_GE(l.switches.at(i).width(), 31);
                EXPECT_GE(l.switches.at(i).height(), 40);
                placed << l.diodes.at(i) << l.switches.at(i) << l.diodeCaptions.at(i)
                       << l.switchCaptions.at(i);
            }
            EXPECT_GE(l.logicView.height(), BoardLayout::kLeastLogicHeight);
            for (qsizetype a = 0; a < placed.size(); ++a) {
                EXPECT_TRUE(content.contains(placed.at(a))) << a;
                for (qsizetype b = a + 1; b < placed.size(); ++b) {
                    EXPECT_FALSE(placed.at(a).intersects(placed.at(b))) << a << " and " << b;
                }
            }
            for (const QRect& port : l.ports) {
                EXPECT_TRUE(QRect(QPoint(0, 0), l.portBox.size()).contains(port));
                EXPECT_GE(port.width(), 80) << "room for its caption";
            }
        }
    }
}

TEST(BoardLayoutTest, TheWindowScrollsWhatDoesNotFit) {
    auto model = std::make_shared<VirtualBoard>();
    TVirtualBoard board(ploketa::ioSpace(), model);
    board.resize(BoardLayout::kSmallest);
    board.show();
    EXPECT_EQ(board.size(), BoardLayout::kSmallest);
    EXPECT_EQ(board.scrollArea()->widget()->size(), BoardLayout::kUsable);
    board.resize(BoardLayout::kFull);
    EXPECT_EQ(board.diode(8)->geometry().topLeft(),
              QPoint(TVirtualBoard::columnLeft(8), TVirtualBoard::kDiodeTop));
}

TEST(BoardLayoutTest, ThePlacingEndsOnceTheBoardStandsBesideThePanel) {
    QWidget panel;
    panel.resize(560, 360);
    panel.show();
    auto model = std::make_shared<VirtualBoard>();
    TVirtualBoard board(ploketa::ioSpace(), model);
    const auto helpers = [&] {
        return board.findChildren<QObject*>(Qt::FindDirectChildrenOnly);
    };
    const auto before = helpers();

    showBeside(board, panel, {});
    ASSERT_NE(helpers(), before) << "the placing waits for the windows beside the board";
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.isVisible(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return helpers() == before; }, 5000))
        << "the board's placing outlives its work";
}

} // namespace
