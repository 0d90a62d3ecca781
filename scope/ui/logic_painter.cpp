/*
 * Draws one frame of the logic view from the frame's settings, the recorder's samples and the
 * decoder's labels. paint() works from back to front: the still part (background, grid, names),
 * short pulses, traces, labels, the hovered pulse, cursors and the read-out line. Between frames
 * it keeps pictures of the still part, under a key of everything that changes their look, and
 * laid-out texts, which hold for one font at a time. The order within paint() matters, since later
 * steps draw over earlier ones and labels claim room first come, first served.
 */
#include "scope/ui/logic_painter.h"

#include "scope/lines.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace ploketa::scope {

namespace {

const QColor kBackground{0x10, 0x10, 0x10};
const QColor kGrid{0x38, 0x38, 0x38};
const QColor kTrace{0x40, 0xFF, 0x40};
const QColor kSelectTrace{0xFF, 0xC0, 0x40};
const QColor kBitText{0x90, 0xE0, 0xFF};
const QColor kByteText{0xFF, 0xFF, 0x60};
const QColor kInterleave{0xFF, 0x80, 0x00};
const QColor kShort{0xFF, 0x30, 0x30};
const QColor kCursorColours[2] = {QColor(0x00, 0xE0, 0xFF), QColor(0xFF, 0x60, 0xFF)};

constexpr int kLabelRows = LogicViewport::kLabelRows;

QString q(const std::string& s) { return QString::fromStdString(s); }

// These labels are placed in the first pass, in bold, and so win the room over the others.
bool important(LabelKind k) {
    return k == LabelKind::Latch || k == LabelKind::InByte || k == LabelKind::Load ||
           k == LabelKind::Interleave;
}

// Row 0 is the one named "595 out", row 1 the one named "165 in".
int labelRow(LabelKind k) {
    return k == LabelKind::OutBit || k == LabelKind::Latch || k == LabelKind::Interleave ? 0 : 1;
}

// The size is fixed at 7 points whatever the base font's size; the family and other traits carry
// over.
QFont smallFont(const QFont& base) {
    QFont small = base;
    small.setPointSize(7);
    small.setBold(false);
    return small;
}

// The label rows come first, so a line of the board sits at row kLabelRows + line.
QRectF rowRect(const LogicViewport& v, int row) {
    const QRect plot = v.plot();
    return {static_cast<qreal>(plot.left()), static_cast<qreal>(v.rowTop(row)),
            static_cast<qreal>(plot.width()), static_cast<qreal>(v.rowHeight())};
}

// The raster image a painter draws into, if it draws into one.
const QImage* rasterTarget(QPainter& painter) {
    // Both checks are needed before the cast below: a raster engine can also draw into devices
    // that are not a QImage. A null result makes paint() draw without kept pictures.
    QPaintEngine* engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster ||
        engine->paintDevice() == nullptr || engine->paintDevice()->devType() != QInternal::Image) {
        return nullptr;
    }
    return static_cast<const QImage*>(engine->paintDevice());
}

} // namespace

// The background over `area`, and the time grid's lines.
void LogicPainter::paintBackdrop(QPainter& p, const LogicFrame& frame, const QRect& area) {
    const LogicViewport& v = frame.viewport;
    const QRect plot = v.plot();
    p.fillRect(area, kBackground);
    p.setPen(kGrid);
    const std::int64_t step = gridStepUs(v.spanUs);
    // Lines are counted back from the window's end, so they stay in place on screen while the
    // traces scroll past. The step must be above zero or the loop would not end. A span of 1000
    // with a step of 250 gives five lines, at 0, 250, 500, 750 and 1000 back.
    for (std::int64_t back = 0; back <= v.spanUs; back += step) {
        const double x = v.clampedXOf(v.endUs - back);
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
}

// The backdrop, the time grid labelled from the right edge below the plot,
// the row names at its left.
void LogicPainter::paintStill(QPainter& p, const LogicFrame& frame) {
    const LogicViewport& v = frame.viewport;
    const QRect plot = v.plot();
    paintBackdrop(p, frame, QRect(QPoint(0, 0), v.size));
    p.setFont(smallFont(frame.font));

    const std::int64_t step = gridStepUs(v.spanUs);
    for (std::int64_t back = 0; back <= v.spanUs; back += step) {
        const double x = v.clampedXOf(v.endUs - back);
        // Every second grid line is labelled, starting with the one at the right edge, which
        // leaves the texts more room.
        if ((back / step) % 2 == 0) {
            p.setPen(Qt::lightGray);
            const QString text = back == 0
                                     ? (frame.paused ? QStringLiteral("0") : QStringLiteral("now"))
                                     : gridText(-back);
            // The text at the right edge ends at its line instead of being centred on it, as half
            // of a centred box would reach 40 units past the edge.
            const QRectF box =
                back == 0 ? QRectF(x - 80, plot.bottom() + 1, 80, LogicViewport::kAxisHeight)
                          : QRectF(x - 40, plot.bottom() + 1, 80, LogicViewport::kAxisHeight);
            p.drawText(box, (back == 0 ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignVCenter,
                       text);
        }
    }

    p.setPen(Qt::lightGray);
    const int nameWidth = LogicViewport::kNameWidth - 8;
    p.drawText(QRectF(4, rowRect(v, 0).top(), nameWidth, v.rowHeight()),
               Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("595 out"));
    p.drawText(QRectF(4, rowRect(v, 1).top(), nameWidth, v.rowHeight()),
               Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("165 in"));
    for (int line = 0; line < kLineCount; ++line) {
        p.drawText(QRectF(4, rowRect(v, kLabelRows + line).top(), nameWidth, v.rowHeight()),
                   Qt::AlignVCenter | Qt::AlignLeft, QString::fromLatin1(lineName(line)));
    }
}

// With a whole pixel ratio only the strips around the plot are kept: the names at the left and the
// axis with the read-out below. A plot with left 60 and bottom 279 in a view of 800 by 300 gives
// 60 by 280 at the top left and 800 by 20 at the bottom. With a fractional ratio the strips' edges
// could fall between pixels, so the whole view is one picture.
std::vector<QRect> LogicPainter::stillParts(const LogicViewport& v, qreal ratio) {
    if (ratio != std::floor(ratio)) {
        return {QRect(QPoint(0, 0), v.size)};
    }
    const QRect plot = v.plot();
    return {QRect(0, 0, plot.left(), plot.bottom() + 1),
            QRect(0, plot.bottom() + 1, v.size.width(), v.size.height() - plot.bottom() - 1)};
}

// The rest of the view beside the parts from stillParts(): in the same example, 740 by 280
// starting at x 60. The two must be changed together, or a gap or an overlap appears.
QRect LogicPainter::outsideStrips(const LogicViewport& v) {
    const QRect plot = v.plot();
    return {plot.left(), 0, v.size.width() - plot.left(), plot.bottom() + 1};
}

// Clearing lastKey_ too means that the next frame paints directly and the one after it, if it
// looks the same, builds new pictures. The laid-out texts stay.
void LogicPainter::forget() {
    still_.clear();
    stillKey_ = {};
    lastKey_ = {};
}

// The font is not part of the lookup, so paint() has to empty the tables when it changes. Use the
// returned reference before asking for another text, as a later call may clear the table it points
// into.
const LogicPainter::Text& LogicPainter::text(const std::string& text, bool bold, const QFont& font,
                                             const QFontMetricsF& metrics) {
    auto& texts = texts_[bold ? 1 : 0];
    if (const auto it = texts.find(text); it != texts.end()) {
        return it->second;
    }
    // Bounds the memory: labels can go on bringing new texts as the record moves.
    if (texts.size() > 4096) {
        texts.clear();
    }
    return texts.emplace(text, made(q(text), font, metrics)).first->second;
}

LogicPainter::Text LogicPainter::made(const QString& text, const QFont& font,
                                      const QFontMetricsF& metrics) {
    Text made{text, metrics.horizontalAdvance(text), QStaticText(text)};
    // Without this, Qt would guess the format, and a text that looks like markup could be drawn as
    // rich text.
    made.laid.setTextFormat(Qt::PlainText);
    made.laid.setPerformanceHint(QStaticText::AggressiveCaching);
    // Does the layout now, for an untransformed painter. It is reused only if the painter has this
    // same font when the text is drawn, so callers set the font first.
    made.laid.prepare(QTransform(), font);
    return made;
}

// On a raster engine the prepared layout is placed by hand; elsewhere Qt aligns the plain text in
// the box. The manual path knows right or else left, and top or else vertically centred, so a
// horizontally centred text would come out at the left there.
void LogicPainter::drawText(QPainter& p, const QRectF& box, Qt::Alignment align, const Text& text,
                            const QFontMetricsF& metrics) const {
    const QPaintEngine* engine = p.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster) {
        p.drawText(box, static_cast<int>(align), text.text);
        return;
    }
    // Where a layout of the text in the box puts its line.
    const double x =
        (align & Qt::AlignRight) != 0 ? box.right() - text.laid.size().width() : box.left();
    // drawStaticText() takes the top left corner of the text, not its baseline: a text 10 high in
    // a box 20 high starts 5 below the box's top.
    const double y =
        (align & Qt::AlignTop) != 0 ? box.top() : box.top() + (box.height() - metrics.height()) / 2;
    p.drawStaticText(QPointF(x, y), text.laid);
}

void LogicPainter::paint(QPainter& p, const LogicFrame& frame, const SampleRecorder& recorder,
                         const Decoder& decoder, bool reuse) {
    const LogicViewport& v = frame.viewport;
    const QRect plot = v.plot();
    const int rowHeight = v.rowHeight();
    const std::int64_t end = v.endUs;
    const std::int64_t start = v.startUs();
    const auto xOf = [&](std::int64_t t) {
        return v.clampedXOf(t);
    };

    // The still part is kept from the second frame of the same look on: a
    // view that paints once (at start, or now and then) keeps no copy.
    const QImage* target = reuse ? rasterTarget(p) : nullptr;
    bool kept = false;
    // The kept pictures are made for an unscaled, unmoved painter, so a transformed one gets the
    // still part drawn afresh.
    if (target != nullptr && p.transform().isIdentity()) {
        // The window's end is left out on purpose of the key's fields: the grid is laid out by
        // distance from it, so scrolling does not make the pictures stale. The paused state is in,
        // because it changes "now" to "0".
        const Key key{v.size, v.spanUs, frame.paused, frame.font.key(), target->devicePixelRatio()};
        const bool fresh = still_.empty() || !(stillKey_ == key) ||
                           still_.front().picture.format() != target->format();
        if (fresh && lastKey_ == key) {
            const qreal ratio = target->devicePixelRatio();
            still_.clear();
            for (const QRect& part : stillParts(v, ratio)) {
                // The picture is sized in device pixels, 120 by 560 for a part of 60 by 280 at
                // ratio 2, and the ratio set on it lets the painter go on in logical units.
                QImage picture(part.size() * ratio, target->format());
                picture.setDevicePixelRatio(ratio);
                QPainter stillPainter(&picture);
                // Moves the part's corner to the picture's origin; paintStill() then draws the
                // whole view and the picture's bounds cut out the part.
                stillPainter.translate(-part.topLeft());
                paintStill(stillPainter, frame);
                still_.push_back({part.topLeft(), std::move(picture)});
            }
            stillKey_ = key;
        }
        lastKey_ = key;
        kept = !still_.empty() && stillKey_ == key &&
               still_.front().picture.format() == target->format();
        if (kept) {
            // Two parts leave the plot uncovered, so its background and grid are painted here in
            // each frame; a single picture already contains them.
            if (still_.size() > 1) {
                paintBackdrop(p, frame, outsideStrips(v));
            }
            for (const StillPart& part : still_) {
                p.drawImage(part.at, part.picture);
            }
        }
    }
    if (!kept) {
        paintStill(p, frame);
    }
    const QFont small = smallFont(frame.font);
    QFont bold = small;
    bold.setBold(true);
    p.setFont(small);

    const std::vector<const Label*> shown = labelsIn(decoder, start, end);

    // Pulses that fell short of their wait, under the traces.
    for (const Label* l : shown) {
        if (l->kind == LabelKind::Short) {
            QRectF r = rowRect(v, kLabelRows + l->line);
            const double x0 = xOf(l->startUs);
            // At least 2 units wide, so that a very brief pulse can still be seen.
            const double x1 = std::max(xOf(l->endUs), x0 + 2);
            r.setLeft(x0);
            r.setRight(x1);
            QColor fill = kShort;
            // Partly transparent, so that the grid shows through.
            fill.setAlpha(110);
            p.fillRect(r, fill);
        }
    }

    // The traces: from the last sample at or before the window's start.
    if (!recorder.empty()) {
        std::uint64_t from = recorder.upperBound(start);
        // The step back finds the sample whose levels still hold at the window's left edge. If the
        // record begins inside the window there is none, and the traces start at the first held
        // sample.
        if (from > recorder.first()) {
            --from;
        }
        const std::uint64_t to = recorder.upperBound(end);
        for (int line = 0; line < kLineCount; ++line) {
            // y grows downwards, so the high level has the smaller y; both keep 3 units from the
            // row's borders.
            const double low = plot.top() + (kLabelRows + line) * rowHeight + rowHeight - 3;
            const double hi = plot.top() + (kLabelRows + line) * rowHeight + 3;
            // Holds when the window ends before the oldest held sample; there is then no level to
            // draw.
            if (from >= to) {
                continue;
            }
            QPainterPath path;
            bool on = level(recorder.at(from), line);
            path.moveTo(std::max<double>(xOf(recorder.at(from).timeUs), plot.left()),
                        on ? hi : low);
            for (std::uint64_t n = from + 1; n < to; ++n) {
                const bool next = level(recorder.at(n), line);
                // Points are added only where the level changes, a horizontal stretch and then the
                // vertical edge, so a long run of equal samples costs no path elements.
                if (next != on) {
                    const double x = xOf(recorder.at(n).timeUs);
                    path.lineTo(x, on ? hi : low);
                    path.lineTo(x, next ? hi : low);
                    on = next;
                }
            }
            // The last level is drawn on to the window's end, but not past the present moment,
            // where it is not yet known.
            path.lineTo(std::min<double>(xOf(std::min(end, frame.nowUs)), plot.right()),
                        on ? hi : low);
            p.setPen(QPen(line == kSelect ? kSelectTrace : kTrace, 1));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
            // The status reads, as dots on the Select line.
            if (line == kSelect) {
                p.setPen(Qt::NoPen);
                p.setBrush(kSelectTrace);
                for (std::uint64_t n = from; n < to; ++n) {
                    const Sample& s = recorder.at(n);
                    // The sample at `from` may lie before the window; it gives the starting level
                    // but gets no dot.
                    if (s.read && s.timeUs >= start) {
                        p.drawEllipse(QPointF(xOf(s.timeUs), level(s, line) ? hi : low), 2, 2);
                    }
                }
                p.setBrush(Qt::NoBrush);
            }
        }
    }

    // The decoded labels: the bytes first, then the bits where they leave
    // room.
    std::vector<std::pair<double, double>> taken[kLabelRows];
    // Ranges that only touch do not collide: with 10 to 30 taken, 30 to 50 is free.
    const auto free = [&](int row, double x0, double x1) {
        return std::none_of(taken[row].begin(), taken[row].end(),
                            [&](const auto& r) { return x0 < r.second && r.first < x1; });
    };
    const QFontMetricsF smallMetrics(small);
    const QFontMetricsF boldMetrics(bold);
    // Must come before the first text() call of the frame. The bold font is derived from the small
    // one, so one key serves both tables.
    if (textsFont_ != small.key()) {
        texts_[0].clear();
        texts_[1].clear();
        textsFont_ = small.key();
    }
    for (const bool pass : {true, false}) {
        for (const Label* l : shown) {
            if (l->kind == LabelKind::Short || important(l->kind) != pass) {
                continue;
            }
            const double x = xOf(l->startUs);
            if (l->kind == LabelKind::Interleave) {
                p.setPen(QPen(kInterleave, 1, Qt::DashLine));
                p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            }
            const int row = labelRow(l->kind);
            const QRectF band = rowRect(v, row);
            double tx = x + 2;
            if (l->kind == LabelKind::InByte) {
                // Under the reading it sums up: a bar, and the byte after it.
                p.setPen(QPen(kByteText, 1));
                p.drawLine(QPointF(x, band.bottom() - 1),
                           QPointF(xOf(l->endUs), band.bottom() - 1));
                tx = xOf(l->endUs) + 2;
            } else if (l->kind == LabelKind::Load) {
                p.setPen(QPen(kBitText, 1));
                p.drawLine(QPointF(x, band.bottom() - 1),
                           QPointF(xOf(l->endUs), band.bottom() - 1));
            } else {
                p.setPen(QPen(l->kind == LabelKind::Latch ? kByteText : kBitText, 1));
                p.drawLine(QPointF(x, band.bottom() - 4), QPointF(x, band.bottom()));
            }
            const QFontMetricsF& metrics = pass ? boldMetrics : smallMetrics;
            const Text& text = this->text(l->text, pass, pass ? bold : small, metrics);
            const double width = text.width;
            // The label's mark or bar is already drawn by now, so a crowded label loses only its
            // text. The 4 extra units keep neighbours apart: a text 20 wide at 100 takes 100 to
            // 124.
            if (!free(row, tx, tx + width + 4) || tx > plot.right()) {
                continue;
            }
            taken[row].emplace_back(tx, tx + width + 4);
            p.setFont(pass ? bold : small);
            // In the second pass, labels that are not yet final are drawn darker.
            p.setPen(l->kind == LabelKind::Interleave ? kInterleave
                     : pass                           ? kByteText
                     : l->final                       ? kBitText
                                                      : kBitText.darker(140));
            drawText(p, QRectF(tx, band.top(), width + 4, band.height() - 3),
                     Qt::AlignLeft | Qt::AlignVCenter, text, metrics);
        }
    }
    p.setFont(small);

    // The pulse under the pointer, outlined.
    const bool hoverShort = frame.hoverReadout.contains(QLatin1Char('!'));
    if (frame.hover) {
        QRectF r = rowRect(v, kLabelRows + frame.hover->line);
        // An edge that was not found leaves that side open, so the outline runs to the plot's
        // border.
        r.setLeft(frame.hover->startUs ? std::max<double>(xOf(*frame.hover->startUs), plot.left())
                                       : plot.left());
        r.setRight(frame.hover->endUs ? std::min<double>(xOf(*frame.hover->endUs), plot.right())
                                      : plot.right());
        // The red depends on a '!' in the hover read-out's text, so whoever words that text
        // decides the colour here and on the read-out line.
        p.setPen(QPen(hoverShort ? kShort : QColor(Qt::white), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0, 1, 0, -1));
    }

    // Cursors.
    for (int c = 0; c < 2; ++c) {
        if (frame.cursors[c] && *frame.cursors[c] >= start && *frame.cursors[c] <= end) {
            const double x = xOf(*frame.cursors[c]);
            p.setPen(QPen(kCursorColours[c], 1));
            p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            drawText(p, QRectF(x + 2, plot.top(), 20, 12), Qt::AlignLeft | Qt::AlignTop,
                     text(c == 0 ? "C1" : "C2", false, small, smallMetrics), smallMetrics);
        }
    }

    // The read-out line: cursors, or the pulse under the pointer; and
    // whether live.
    const QRectF readout(4, v.size.height() - LogicViewport::kReadoutHeight - 1, v.size.width() - 8,
                         LogicViewport::kReadoutHeight);
    p.setPen(hoverShort ? kShort : QColor(Qt::white));
    const QString& cursors = frame.cursorReadout;
    const QString said =
        !frame.hover ? cursors
                     : (cursors.isEmpty() ? frame.hoverReadout
                                          : cursors + QStringLiteral("   ") + frame.hoverReadout);
    if (!said.isEmpty()) {
        // Kept while it reads the same: it changes with the pointer.
        if (readout_.text != said || readoutFont_ != small.key()) {
            // Kept apart from the texts_ tables, which a read-out that follows the pointer would
            // fill with strings seldom used again.
            readout_ = made(said, small, smallMetrics);
            readoutFont_ = small.key();
        }
        drawText(p, readout, Qt::AlignLeft | Qt::AlignVCenter, readout_, smallMetrics);
    }
    p.setPen(frame.paused ? kByteText : kTrace);
    // The state is laid out in bold, so the painter's font has to match before it is drawn.
    p.setFont(bold);
    drawText(p, readout, Qt::AlignRight | Qt::AlignVCenter,
             text(frame.paused ? "PAUSED" : "LIVE", true, bold, boldMetrics), boldMetrics);
}

} // namespace ploketa::scope
