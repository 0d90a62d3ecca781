/*
 * Paints recent line levels as six stacked traces on a time axis that ends at the moment of
 * painting. Each paint takes the board's samples, finds the one in force at the window's left edge
 * and walks forward from it once per row. It also notes the board's generation and the time, which
 * needsRepaint later compares to tell whether another paint would look different. plotRect and
 * levelY hold the geometry, so painting and the public position queries agree.
 */
#include "board/ui/tlogic_view.h"

#include "board/virtual_board.h"

#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <iterator>

using ploketa::board::LineSample;

namespace {

struct Row {
    const char* name;
    std::uint8_t mask; // of the data register; 0 for Select
};

// The output lines, then the input lines, then the line coming back.
constexpr std::array<Row, 6> kLines{{{"latch", ploketa::board::kLatchPin},
                                     {"data", ploketa::board::kSerialPin},
                                     {"clock SH/LD", ploketa::board::kShiftPin},
                                     {"CLK", ploketa::board::kInClockPin},
                                     {"CLK INH", ploketa::board::kInInhibitPin},
                                     {"Select", 0}}};

// A zero mask can match no register bit, so it marks the row whose level comes from the sample's
// separate select field.
bool level(const LineSample& s, const Row& row) {
    return row.mask == 0 ? s.select : (s.data & row.mask) != 0;
}

constexpr int kNameWidth = 84;
constexpr int kAxisHeight = 18;
const QColor kBackground{0x10, 0x10, 0x10};
const QColor kGrid{0x38, 0x38, 0x38};
const QColor kTrace{0x40, 0xFF, 0x40};
const QColor kSelectTrace{0xFF, 0xC0, 0x40};

// A pleasant step for grid lines: about a tenth of the span.
std::int64_t gridStepMs(std::int64_t span) {
    // The first step giving at most ten whole intervals wins: a span of 2000 ms rejects 100 (20
    // intervals) and takes 250 (8).
    for (const std::int64_t step : {10, 25, 50, 100, 250, 500, 1000}) {
        if (span / step <= 10) {
            return step;
        }
    }
    return 2000;
}

QRect plotRect(const QWidget& w) {
    return {kNameWidth, 2, w.width() - kNameWidth - 4, w.height() - kAxisHeight - 4};
}

} // namespace

// levelY divides the height by kRows while painting loops over kLines; unequal counts would push
// rows out of the plot or leave a gap.
static_assert(TLogicView::kRows == static_cast<int>(kLines.size()));

int TLogicView::levelY(int row, bool high) const {
    const QRect plot = plotRect(*this);
    const int top = plot.top() + row * (plot.height() / kRows);
    // Four pixels of padding at both ends keep neighbouring traces apart: a row 24 high starting
    // at 2 has its high level at 6 and its low at 22.
    return high ? top + 4 : top + plot.height() / kRows - 4;
}

int TLogicView::nowX() const { return plotRect(*this).right(); }

TLogicView::TLogicView(const ploketa::board::VirtualBoard& board, QWidget* parent)
    : QWidget(parent), board_(board) {
    // Qt no longer clears the background with this set, so paintEvent must fill the whole widget
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setToolTip(QStringLiteral("The lines over the last seconds; the mouse wheel zooms."));
}

void TLogicView::setSpanIndex(int index) {
    span_ = std::clamp(index, 0, static_cast<int>(std::size(kSpans)) - 1);
    // A new span changes neither the generation nor the painted time, so needsRepaint may miss it;
    // the repaint is requested here.
    update();
}

bool TLogicView::needsRepaint() const {
    if (board_.generation() != paintedGeneration_) {
        return true;
    }
    // Unchanged lines still scroll until the last change has left the window.
    return paintedAtUs_ - board_.lastSample().timeUs <= spanMs() * 1000;
}

void TLogicView::wheelEvent(QWheelEvent* event) {
    // One wheel notch is 120 units; turning it up lowers the index and so shortens the span.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0) {
        setSpanIndex(span_ - steps);
    }
    event->accept();
}

void TLogicView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    const std::int64_t nowUs = board_.now();
    const std::int64_t spanUs = spanMs() * 1000;
    const std::int64_t startUs = nowUs - spanUs;
    paintedGeneration_ = board_.generation();
    paintedAtUs_ = nowUs;

    const QRect plot = plotRect(*this);
    const int rowHeight = plot.height() / kRows;
    const auto xOf = [&](std::int64_t t) {
        // Clamping puts a sample older than the window on the left edge. With a 2 s span and a
        // plot 400 wide, a moment 1 s ago lands 200 pixels from the left.
        const std::int64_t clamped = std::clamp(t, startUs, nowUs);
        return plot.left() +
               static_cast<double>(clamped - startUs) * plot.width() / static_cast<double>(spanUs);
    };

    // Time grid, labelled in ms before now.
    const std::int64_t step = gridStepMs(spanMs());
    p.setFont(QFont(font().family(), 8));
    for (std::int64_t ms = 0; ms <= spanMs(); ms += step) {
        const double x = xOf(nowUs - ms * 1000);
        p.setPen(kGrid);
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        // Every second grid line is labelled: at a step of 250 ms, those at 0, 500, 1000 and so
        // on.
        if (ms % (step * 2) == 0) {
            p.setPen(Qt::lightGray);
            // The newest label ends at the right edge instead of centring.
            const QString text = ms == 0 ? QStringLiteral("0 ms") : QStringLiteral("-%1").arg(ms);
            const QRectF box = ms == 0 ? QRectF(x - 80, plot.bottom() + 2, 80, kAxisHeight)
                                       : QRectF(x - 40, plot.bottom() + 2, 80, kAxisHeight);
            p.drawText(box, (ms == 0 ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignVCenter, text);
        }
    }

    const std::vector<LineSample> samples = board_.samples();
    // The first sample that matters: the last one at or before the window.
    auto first = std::upper_bound(samples.begin(), samples.end(), startUs,
                                  [](std::int64_t t, const LineSample& s) { return t < s.timeUs; });
    // The search needs samples in time order. With the window starting at 100 and samples at 40,
    // 90 and 130, it finds 130 and steps back to 90, whose level still holds at the left edge.
    if (first != samples.begin()) {
        --first;
    }

    for (std::size_t r = 0; r < kLines.size(); ++r) {
        const Row& row = kLines[r];
        const int top = plot.top() + static_cast<int>(r) * rowHeight;
        const double high = levelY(static_cast<int>(r), true);
        const double low = levelY(static_cast<int>(r), false);
        p.setPen(Qt::lightGray);
        p.drawText(QRect(4, top, kNameWidth - 8, rowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                   QString::fromLatin1(row.name));
        // Without samples a row shows its name and no trace.
        if (first == samples.end()) {
            continue;
        }
        QPainterPath path;
        bool on = level(*first, row);
        path.moveTo(xOf(first->timeUs), on ? high : low);
        for (auto it = std::next(first); it != samples.end(); ++it) {
            const bool next = level(*it, row);
            // A sample carries all lines, so many leave this row unchanged; only a change adds
            // points, one ending the old level and one making the vertical edge.
            if (next != on) {
                const double x = xOf(it->timeUs);
                path.lineTo(x, on ? high : low);
                path.lineTo(x, next ? high : low);
                on = next;
            }
        }
        // The last known level holds until now.
        path.lineTo(plot.right(), on ? high : low);
        p.setPen(QPen(row.mask == 0 ? kSelectTrace : kTrace, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
}
