// Where things stand in the logic view: the plot inside the widget, its rows,
// the mapping between moments and columns, the time grid. Plain arithmetic,
// no widgets.
#pragma once

#include "scope/decoder.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

namespace ploketa::scope {

struct LogicViewport {
    // Rows from the top: the 74HC595's labels, the 74HC165's labels, then
    // one per line (scope::Line order).
    static constexpr int kLabelRows = 2;
    static constexpr int kRows = kLabelRows + 6;
    static constexpr int kNameWidth = 124;
    static constexpr int kAxisHeight = 16;
    static constexpr int kReadoutHeight = 15;

    QSize size;                 // of the widget, or of a picture of it
    std::int64_t endUs = 0;     // the moment at the right edge
    std::int64_t spanUs = 1000; // the time shown, > 0

    [[nodiscard]] std::int64_t startUs() const { return endUs - spanUs; }

    // The plot: the rows of labels and lines, right of the names, above the
    // time axis and the read-out line.
    [[nodiscard]] static QRect plotRect(QSize size);
    [[nodiscard]] QRect plot() const { return plotRect(size); }
    [[nodiscard]] int rowHeight() const { return plot().height() / kRows; }
    [[nodiscard]] int rowTop(int row) const { return plot().top() + row * rowHeight(); }
    // Where line `line`'s trace is drawn at the given level.
    [[nodiscard]] int levelY(int line, bool high) const;
    // The line whose row holds `y`, or -1.
    [[nodiscard]] int lineAt(int y) const;

    // The column of a moment, and the moment of a column.
    [[nodiscard]] double xOf(std::int64_t timeUs) const;
    [[nodiscard]] std::int64_t timeAt(double x) const;
    // As xOf, with moments far outside the window held to a span either
    // side of it, so that the painter's coordinates stay small.
    [[nodiscard]] double clampedXOf(std::int64_t timeUs) const;
};

// A pleasant step for grid lines: about a tenth of the span.
[[nodiscard]] std::int64_t gridStepUs(std::int64_t spanUs);
// A grid line's time as the axis writes it ("0", "-250 ms", "-2 s").
[[nodiscard]] QString gridText(std::int64_t us);

// The decoded labels that reach into [startUs, endUs], oldest first: found
// by time, never by walking the whole record.
[[nodiscard]] std::vector<const Label*> labelsIn(const Decoder& decoder, std::int64_t startUs,
                                                 std::int64_t endUs);

} // namespace ploketa::scope
