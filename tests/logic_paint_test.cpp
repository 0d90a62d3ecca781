// The logic view's arithmetic (no widgets), and its cheaper painting: the
// frames it paints reusing what stands still are, pixel for pixel, what a
// full drawing of the same moment gives, through changes of span, size,
// pause, cursors and pointer.
#include "board/virtual_board.h"
#include "link/port_io.h"
#include "scope/lines.h"
#include "scope/samples.h"
#include "scope/ui/logic_viewport.h"
#include "scope/ui/tlogic_view.h"
#include "support/logic_view_fixture.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace ploketa;
using namespace ploketa::testing;
using scope::LogicViewport;

namespace {

// --- The arithmetic ----------------------------------------------------------

TEST(LogicViewport, MapsMomentsToColumnsAndBack) {
    const LogicViewport v{QSize(700, 320), 5'000'000, 2'000'000};
    const QRect plot = v.plot();
    EXPECT_EQ(plot, QRect(LogicViewport::kNameWidth, 2, 700 - LogicViewport::kNameWidth - 4,
                          320 - LogicViewport::kAxisHeight - LogicViewport::kReadoutHeight - 4));
    struct Case {
        std::int64_t us;
        double x;
    };
    const Case cases[] = {
        {3'000'000, 1.0 * plot.left()},                  // the window's start
        {5'000'000, 1.0 * (plot.left() + plot.width())}, // its end, the present
        {4'000'000, plot.left() + plot.width() / 2.0},   // the middle
        {1'000'000, 1.0 * (plot.left() - plot.width())}, // a span before: left of the plot
        {9'000'000, plot.left() + 3.0 * plot.width()},   // unclamped beyond the end
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(v.xOf(c.us), c.x) << c.us;
        EXPECT_NEAR(static_cast<double>(v.timeAt(c.x)), static_cast<double>(c.us), 1) << c.us;
    }
    // The painter's coordinates stay within a span either side.
    EXPECT_DOUBLE_EQ(v.clampedXOf(-100'000'000), v.xOf(1'000'000));
    EXPECT_DOUBLE_EQ(v.clampedXOf(100'000'000), v.xOf(7'000'000));
}

TEST(LogicViewport, FindsTheLineUnderARow) {
    const LogicViewport v{QSize(700, 320), 0, 1'000'000};
    const int h = v.rowHeight();
    ASSERT_GT(h, 6);
    EXPECT_EQ(v.lineAt(v.plot().top() - 1), -1);
    EXPECT_EQ(v.lineAt(v.rowTop(0)), -1); // a row of labels, not a line
    EXPECT_EQ(v.lineAt(v.rowTop(LogicViewport::kLabelRows - 1) + h - 1), -1);
    for (int line = 0; line < scope::kLineCount; ++line) {
        EXPECT_EQ(v.lineAt(v.levelY(line, true)), line);
        EXPECT_EQ(v.lineAt(v.levelY(line, false)), line);
        EXPECT_LT(v.levelY(line, true), v.levelY(line, false)) << "high is drawn above low";
    }
    EXPECT_EQ(v.lineAt(v.rowTop(LogicViewport::kRows)), -1); // below the last line
    // A picture too small for rows has no lines.
    EXPECT_EQ((LogicViewport{QSize(100, 30), 0, 1000}).lineAt(10), -1);
}

TEST(LogicViewport, GridStepsAreAboutATenthOfTheSpan) {
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {1'000, 100},         {2'000'000, 250'000},     {2'500'000, 250'000},
        {2'750'000, 500'000}, {60'000'000, 10'000'000}, {100'000'000, 10'000'000}};
    for (const auto& [span, step] : cases) {
        EXPECT_EQ(scope::gridStepUs(span), step) << span;
    }
    EXPECT_EQ(scope::gridText(0), QStringLiteral("0"));
    EXPECT_EQ(scope::gridText(-250'000), QStringLiteral("-250 ms"));
    EXPECT_EQ(scope::gridText(-2'000'000), QStringLiteral("-2 s"));
    EXPECT_EQ(scope::gridText(-12'500'000), QStringLiteral("-12.5 s"));
}

TEST(LogicViewport, FindsTheLabelsThatReachIntoTheWindow) {
    // A latch pulse of 10 ms at 1 s, short of its wait: a label spanning it.
    std::int64_t clockUs = 1'000'000;
    PortSpace space;
    space.attach(0x378, kLptSpan, std::make_shared<board::VirtualBoard>([&] { return clockUs; }));
    scope::SampleRecorder recorder(space, [&] { return clockUs; });
    recorder.setBase(0x378);
    recorder.seed(0x00, board::kIdleStatus);
    scope::Decoder decoder;
    clockUs += 50'000;
    space.out(0x378, 0x01);
    clockUs += 10'000;
    space.out(0x378, 0x00);
    clockUs += 50'000;
    space.out(0x378, 0x01);
    for (std::uint64_t n = recorder.first(); n < recorder.end(); ++n) {
        decoder.feed(recorder.at(n));
    }
    const auto isShort = [](const scope::Label& l) {
        return l.kind == scope::LabelKind::Short;
    };
    const auto found = std::find_if(decoder.labels().begin(), decoder.labels().end(), isShort);
    ASSERT_NE(found, decoder.labels().end());
    const scope::Label& latch = *found;
    ASSERT_EQ(latch.endUs - latch.startUs, 10'000);
    struct Case {
        std::int64_t start, end;
        bool found;
    };
    const Case cases[] = {
        {latch.startUs - 10, latch.startUs + 10, true}, // only its beginning in the window
        {latch.endUs - 10, latch.endUs + 10, true},     // only its end
        {latch.startUs + 1, latch.endUs - 1, true},     // the window inside it
        {latch.endUs + 1, latch.endUs + 1'000, false},  // after it (before the next edge)
        {0, latch.startUs - 1, false},                  // before it
    };
    for (const Case& c : cases) {
        const auto shown = scope::labelsIn(decoder, c.start, c.end);
        const bool found = std::find(shown.begin(), shown.end(), &latch) != shown.end();
        EXPECT_EQ(found, c.found) << c.start << ".." << c.end;
    }
}

// --- The painting ------------------------------------------------------------

struct PaintTest : LogicViewFixture {
    // Bits shifted out, a latch, and a reading of the status register.
    void traffic(bool bit) {
        write(bit ? 0x02 : 0x00, 3), write(bit ? 0x06 : 0x04, 10), write(0x00, 3);
        write(0x01, 100), write(0x00, 7);
        (void)space.in(0x379);
        clockUs += 5'000;
    }

    // The widget painted as it paints itself (reusing what it kept), and the
    // same moment drawn in full into a picture of the same format.
    void expectSamePixels(const char* when) {
        const QImage painted = view->grab().toImage();
        QImage full(painted.size(), painted.format());
        full.setDevicePixelRatio(painted.devicePixelRatio());
        full.fill(Qt::black);
        {
            QPainter p(&full);
            view->render(p, view->size());
        }
        ASSERT_EQ(painted.size(), full.size()) << when;
        int differing = 0;
        QPoint first;
        for (int y = 0; y < full.height(); ++y) {
            for (int x = 0; x < full.width(); ++x) {
                if (painted.pixel(x, y) != full.pixel(x, y) && differing++ == 0) {
                    first = QPoint(x, y);
                }
            }
        }
        EXPECT_EQ(differing, 0) << when << ": first at " << first.x() << "," << first.y();
    }
};

TEST_F(PaintTest, CheaperFramesGiveTheSamePixelsAsAFullDrawing) {
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"first frame",
         [] {
         }},
        {"after traffic",
         [&] {
             traffic(true);
         }},
        {"scrolled on",
         [&] {
             clockUs += 37'000;
         }},
        {"more traffic",
         [&] {
             traffic(false), traffic(true);
         }},
        {"span changed",
         [&] {
             view->setSpanUs(730'000);
         }},
        {"paused",
         [&] {
             view->setPaused(true);
         }},
        {"cursors",
         [&] {
             view->placeCursor(1, clockUs - 200'000, false);
             view->placeCursor(2, clockUs - 50'000, true);
         }},
        {"pointer over a line",
         [&] {
             QTest::mouseMove(view.get(), QPoint(view->plotRect().center().x(),
                                                 view->levelY(scope::kLatch, false)));
         }},
        {"live again",
         [&] {
             view->setPaused(false), clockUs += 11'000;
         }},
        {"resized",
         [&] {
             view->resize(640, 300);
         }},
        {"font changed",
         [&] {
             QFont f = view->font();
             f.setPointSize(f.pointSize() + 3);
             view->setFont(f);
         }},
        {"lines settled",
         [&] {
             clockUs += 3 * view->spanUs();
         }},
    };
    for (const auto& [when, step] : steps) {
        step();
        // Twice: the first may draw the still part afresh, the second reuses it.
        expectSamePixels(when);
        expectSamePixels(when);
    }
}

} // namespace
