/*
 * Turns times into columns and lines into rows, and back, with the plot rectangle as the one base
 * for both directions, so that drawing and pointer hits agree. The free functions choose the
 * grid's step, write its times and find the labels of a window.
 */
#include "scope/ui/logic_viewport.h"

#include "scope/lines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ploketa::scope {

QRect LogicViewport::plotRect(QSize size) {
    return {kNameWidth, 2, size.width() - kNameWidth - 4,
            size.height() - kAxisHeight - kReadoutHeight - 4};
}

int LogicViewport::levelY(int line, bool high) const {
    const int top = rowTop(kLabelRows + line);
    return high ? top + 3 : top + rowHeight() - 3;
}

int LogicViewport::lineAt(int y) const {
    const QRect p = plot();
    const int h = p.height() / kRows;
    if (h <= 0 || y < p.top()) {
        return -1;
    }
    const int row = (y - p.top()) / h - kLabelRows;
    return row >= 0 && row < kLineCount ? row : -1;
}

double LogicViewport::xOf(std::int64_t timeUs) const {
    const QRect p = plot();
    return p.left() +
           static_cast<double>(timeUs - startUs()) * p.width() / static_cast<double>(spanUs);
}

double LogicViewport::clampedXOf(std::int64_t timeUs) const {
    return xOf(std::clamp(timeUs, startUs() - spanUs, endUs + spanUs));
}

std::int64_t LogicViewport::timeAt(double x) const {
    const QRect p = plot();
    return startUs() + static_cast<std::int64_t>(std::llround(
                           (x - p.left()) * static_cast<double>(spanUs) / std::max(1, p.width())));
}

std::int64_t gridStepUs(std::int64_t spanUs) {
    for (const std::int64_t step :
         {100LL, 250LL, 500LL, 1'000LL, 2'500LL, 5'000LL, 10'000LL, 25'000LL, 50'000LL, 100'000LL,
          250'000LL, 500'000LL, 1'000'000LL, 2'500'000LL, 5'000'000LL}) {
        // A span of 1'000'000 us passes over 50'000 (20 steps) and takes 100'000 (10 steps).
        if (spanUs / step <= 10) {
            return step;
        }
    }
    return 10'000'000;
}

QString gridText(std::int64_t us) {
    if (us == 0) {
        return QStringLiteral("0");
    }
    if (us % 1'000'000 == 0 || std::llabs(us) >= 10'000'000) {
        return QStringLiteral("%1 s").arg(static_cast<double>(us) / 1e6);
    }
    return QStringLiteral("%1 ms").arg(static_cast<double>(us) / 1e3);
}

std::vector<const Label*> labelsIn(const Decoder& decoder, std::int64_t startUs,
                                   std::int64_t endUs) {
    const auto& labels = decoder.labels();
    std::vector<const Label*> shown;
    auto it = std::lower_bound(labels.begin(), labels.end(), startUs,
                               [](const Label& l, std::int64_t t) { return l.endUs < t; });
    // Both the search and this stop need labels ordered by their end. Once a label ends more than
    // the longest span after the window, no later one can have started inside it.
    for (; it != labels.end() && it->endUs - decoder.longestSpanUs() <= endUs; ++it) {
        if (it->startUs <= endUs) {
            shown.push_back(&*it);
        }
    }
    return shown;
}

} // namespace ploketa::scope
