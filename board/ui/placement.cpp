#include "board/ui/placement.h"

#include <algorithm>
#include <array>
#include <optional>

namespace ploketa::board {

namespace {

// Only the rectangles not inside another one: the others block nothing more.
QList<QRect> outermost(const QList<QRect>& rects) {
    QList<QRect> kept;
    for (qsizetype i = 0; i < rects.size(); ++i) {
        const QRect& r = rects.at(i);
        if (r.isEmpty()) {
            continue;
        }
        bool inside = false;
        for (qsizetype j = 0; j < rects.size() && !inside; ++j) {
            // Of two equal rectangles the first is kept.
            inside = j != i && rects.at(j).contains(r) && (rects.at(j) != r || j < i);
        }
        if (!inside) {
            kept.append(r);
        }
    }
    return kept;
}

// The top left corner that puts a rectangle of `size` within `free` as near
// `target` as it can be.
QPoint nearest(const QRect& free, const QSize& size, const QPoint& target) {
    return {std::clamp(target.x(), free.left(), free.left() + free.width() - size.width()),
            std::clamp(target.y(), free.top(), free.top() + free.height() - size.height())};
}

long long distanceSquared(const QPoint& a, const QPoint& b) {
    const long long dx = a.x() - b.x();
    const long long dy = a.y() - b.y();
    return dx * dx + dy * dy;
}

// The largest frame, at least `least` and at most `most`, that fits one of
// the free rectangles, placed in it as near `anchor` as it can be; of equal
// sizes the highest on the screen, then the one nearest `rank`.
std::optional<QRect> largestFit(const QList<QRect>& free, const QSize& least, const QSize& most,
                                const QPoint& anchor, const QPoint& rank) {
    std::optional<QRect> best;
    long long bestArea = -1;
    long long bestDistance = 0;
    for (const QRect& f : free) {
        const QSize size(std::min(most.width(), f.width()), std::min(most.height(), f.height()));
        if (size.width() < least.width() || size.height() < least.height()) {
            continue;
        }
        const QRect placed(nearest(f, size, anchor), size);
        const long long area = static_cast<long long>(size.width()) * size.height();
        const long long distance = distanceSquared(placed.topLeft(), rank);
        const bool better =
            area > bestArea ||
            (area == bestArea && (placed.top() < best->top() ||
                                  (placed.top() == best->top() && distance < bestDistance)));
        if (better) {
            best = placed;
            bestArea = area;
            bestDistance = distance;
        }
    }
    return best;
}

long long coveredArea(const QRect& r, const QList<QRect>& obstacles) {
    long long covered = 0;
    for (const QRect& o : obstacles) {
        const QRect both = r.intersected(o);
        covered += static_cast<long long>(both.width()) * both.height();
    }
    return covered;
}

} // namespace

QList<QRect> freeRects(const QRect& area, const QList<QRect>& obstacles) {
    QList<QRect> blocks;
    for (const QRect& o : outermost(obstacles)) {
        if (const QRect inArea = o.intersected(area); !inArea.isEmpty()) {
            blocks.append(inArea);
        }
    }
    // Every vertical strip between two of the edges, cut by the blocks that
    // reach into it: each gap between them is a free rectangle.
    QList<int> xs{area.left(), area.left() + area.width()};
    for (const QRect& b : blocks) {
        xs << b.left() << b.left() + b.width();
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    QList<QRect> found;
    for (qsizetype i = 0; i < xs.size(); ++i) {
        for (qsizetype j = i + 1; j < xs.size(); ++j) {
            const int left = xs.at(i);
            const int right = xs.at(j);      // exclusive
            QList<std::pair<int, int>> cuts; // [top, bottom) of the blocks in the strip
            for (const QRect& b : blocks) {
                if (b.left() < right && left < b.left() + b.width()) {
                    cuts.append({b.top(), b.top() + b.height()});
                }
            }
            std::sort(cuts.begin(), cuts.end());
            int top = area.top();
            const auto gapTo = [&](int bottom) {
                if (bottom > top) {
                    found.append(QRect(left, top, right - left, bottom - top));
                }
            };
            for (const auto& [cutTop, cutBottom] : cuts) {
                gapTo(cutTop);
                top = std::max(top, cutBottom);
            }
            gapTo(area.top() + area.height());
        }
    }
    return found;
}

Placement placeBoard(const QRect& panel, const QList<QRect>& controls, const BoardSizes& sizes,
                     const QRect& area, int gap) {
    using Kind = Placement::Kind;
    const QSize full = sizes.full;
    const std::array<QPoint, 4> beside{
        QPoint(panel.right() + 1 + gap, panel.top()),            // right
        QPoint(panel.left() - gap - full.width(), panel.top()),  // left
        QPoint(panel.left(), panel.bottom() + 1 + gap),          // below
        QPoint(panel.left(), panel.top() - gap - full.height()), // above
    };
    for (const QPoint& place : beside) {
        if (area.contains(QRect(place, full))) {
            return {QRect(place, full), Kind::Beside};
        }
    }
    // Placed as near the panel's top left corner as the room allows (beside
    // it: level with its top, or below it: level with its left edge); of
    // equal room, nearest its top right corner, as the board opens right of
    // the panel where it can.
    const QPoint anchor = panel.topLeft();
    const QPoint rank(panel.right() + 1 + gap, panel.top());
    const QMargins margin(gap, gap, gap, gap);
    if (const auto fit = largestFit(freeRects(area, {panel.marginsAdded(margin)}), sizes.usable,
                                    full, anchor, rank)) {
        return {*fit, Kind::BesideSmaller};
    }
    QList<QRect> clear;
    for (const QRect& c : controls) {
        clear.append(c.marginsAdded(margin));
    }
    const QList<QRect> free = freeRects(area, clear);
    if (const auto fit = largestFit(free, sizes.usable, full, anchor, rank)) {
        return {*fit, Kind::OverMargin};
    }
    if (const auto fit = largestFit(free, sizes.smallest, full, anchor, rank)) {
        return {*fit, Kind::Scrolling};
    }
    // Nowhere clear: of the places where the smallest frame touches the
    // controls' edges or the area's corners, the one over the least of them.
    const QSize small = sizes.smallest;
    QList<int> xs{area.left(), area.left() + area.width() - small.width()};
    QList<int> ys{area.top(), area.top() + area.height() - small.height()};
    for (const QRect& c : clear) {
        xs << c.left() - small.width() << c.left() + c.width();
        ys << c.top() - small.height() << c.top() + c.height();
    }
    QRect best(QPoint(xs.at(1), ys.at(1)), small);
    long long least = coveredArea(best, clear);
    for (const int x : xs) {
        for (const int y : ys) {
            const QRect r(QPoint(x, y), small);
            if (!area.contains(r)) {
                continue;
            }
            if (const long long covered = coveredArea(r, clear); covered < least) {
                best = r;
                least = covered;
            }
        }
    }
    return {best, Kind::Covering};
}

} // namespace ploketa::board
