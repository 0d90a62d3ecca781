#include "scope/ui/tlogic_view.h"

#include "scope/lines.h"
#include "scope/measure.h"
#include "scope/vcd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace ploketa;
using scope::Label;
using scope::LabelKind;

namespace {

constexpr int kNameWidth = 84;
constexpr int kAxisHeight = 16;
constexpr int kReadoutHeight = 15;
const QColor kBackground{0x10, 0x10, 0x10};
const QColor kGrid{0x38, 0x38, 0x38};
const QColor kTrace{0x40, 0xFF, 0x40};
const QColor kSelectTrace{0xFF, 0xC0, 0x40};
const QColor kBitText{0x90, 0xE0, 0xFF};
const QColor kByteText{0xFF, 0xFF, 0x60};
const QColor kInterleave{0xFF, 0x80, 0x00};
const QColor kShort{0xFF, 0x30, 0x30};
const QColor kCursorColours[2] = {QColor(0x00, 0xE0, 0xFF), QColor(0xFF, 0x60, 0xFF)};

// A pleasant step for grid lines: about a tenth of the span.
std::int64_t gridStepUs(std::int64_t spanUs) {
    for (const std::int64_t step :
         {100LL, 250LL, 500LL, 1'000LL, 2'500LL, 5'000LL, 10'000LL, 25'000LL, 50'000LL, 100'000LL,
          250'000LL, 500'000LL, 1'000'000LL, 2'500'000LL, 5'000'000LL}) {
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

QString q(const std::string& s) { return QString::fromStdString(s); }

bool important(LabelKind k) {
    return k == LabelKind::Latch || k == LabelKind::InByte || k == LabelKind::Load ||
           k == LabelKind::Interleave;
}

int labelRow(LabelKind k) {
    return k == LabelKind::OutBit || k == LabelKind::Latch || k == LabelKind::Interleave ? 0 : 1;
}

} // namespace

TLogicView::TLogicView(scope::SampleRecorder& recorder, QWidget* parent)
    : QWidget(parent), recorder_(recorder), decoder_(std::make_unique<scope::Decoder>()) {
    setObjectName(QStringLiteral("LogicView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(QStringLiteral(
        "Space pauses; wheel or +/- zooms; drag, arrows or shift+wheel scroll; F fits the last "
        "transfer; End returns to live.\nClick: cursor 1; shift-click or right button: cursor 2; "
        "Esc clears them.\n"
        "Ctrl+S saves a picture (.png, .svg), the samples (.vcd) or the labels (.txt)."));
    setAccessibleName(QStringLiteral("Logic view"));
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &TLogicView::tick);
    // Called on the port path: post and return.
    recorder_.setWakeHandler(
        [this] { QMetaObject::invokeMethod(this, &TLogicView::wake, Qt::QueuedConnection); });
    catchUp();
    if (quiet(recorder_.now())) {
        settle();
    } else {
        timer_->start();
    }
}

TLogicView::~TLogicView() { recorder_.setWakeHandler({}); }

bool TLogicView::quiet(std::int64_t nowUs) const {
    if (recorder_.held() < 2) {
        return true; // no edge yet, only the lines as they stood
    }
    // Live, the lines scroll until the last sample has left the window;
    // paused, only the board's window needs the frames, while traffic runs.
    const std::int64_t still = paused_ ? 2 * kRefreshMs * 1000 : spanUs_;
    return nowUs - recorder_.last().timeUs > still;
}

void TLogicView::settle() {
    timer_->stop();
    recorder_.armWake();
}

void TLogicView::wake() {
    catchUp();
    emit advanced();
    update();
    if (quiet(recorder_.now())) {
        settle();
    } else if (!timer_->isActive()) {
        timer_->start();
    }
}

void TLogicView::tick() {
    catchUp();
    emit advanced();
    if (!paused_) {
        update();
    }
    if (quiet(recorder_.now())) {
        settle();
    }
}

bool TLogicView::awake() const { return timer_->isActive(); }

void TLogicView::catchUp() {
    if (decoded_ < recorder_.first()) {
        // Samples were lost to the ring before being decoded: start afresh
        // from the oldest held.
        decoder_ = std::make_unique<scope::Decoder>();
        decoded_ = recorder_.first();
    }
    const bool fresh = decoded_ < recorder_.end();
    for (; decoded_ < recorder_.end(); ++decoded_) {
        decoder_->feed(recorder_.at(decoded_));
    }
    if (fresh) {
        // The last byte latched or read, for screen readers.
        const auto& labels = decoder_->labels();
        const auto last = std::find_if(labels.rbegin(), labels.rend(), [](const Label& l) {
            return l.kind == LabelKind::Latch || l.kind == LabelKind::InByte;
        });
        if (last != labels.rend() && accessibleDescription() != q(last->text)) {
            setAccessibleDescription(q(last->text));
        }
    }
    if (!recorder_.empty()) {
        decoder_->dropBefore(recorder_.at(recorder_.first()).timeUs);
    }
}

const scope::Decoder& TLogicView::decoder() {
    catchUp();
    return *decoder_;
}

std::int64_t TLogicView::originUs() const { return recorder_.originUs(); }

// --- The time window ---------------------------------------------------------

void TLogicView::setSpanUs(std::int64_t spanUs) {
    spanUs_ = std::clamp(spanUs, kMinSpanUs, kMaxSpanUs);
    if (!paused_ && !quiet(recorder_.now()) && !timer_->isActive()) {
        timer_->start();
    }
    update();
}

void TLogicView::zoom(double factor, std::optional<double> x) {
    const std::int64_t span =
        std::clamp(static_cast<std::int64_t>(std::llround(static_cast<double>(spanUs_) * factor)),
                   kMinSpanUs, kMaxSpanUs);
    if (paused_ && x) {
        const QRect plot = plotRect();
        const double frac = std::clamp((*x - plot.left()) / std::max(1, plot.width()), 0.0, 1.0);
        const std::int64_t anchor = timeAt(*x);
        spanUs_ = span;
        scrollTo(anchor + static_cast<std::int64_t>((1.0 - frac) * static_cast<double>(span)));
        return;
    }
    setSpanUs(span);
}

std::int64_t TLogicView::endUs() const { return paused_ ? pausedEndUs_ : recorder_.now(); }

void TLogicView::scrollBy(std::int64_t us) { scrollTo(endUs() + us); }

void TLogicView::scrollTo(std::int64_t end) {
    const std::int64_t now = recorder_.now();
    const std::int64_t oldest = recorder_.empty() ? now : recorder_.at(recorder_.first()).timeUs;
    end = std::min(end, now);
    end = std::max(end, std::min(now, oldest + spanUs_ / 10));
    pausedEndUs_ = end;
    if (!paused_) {
        paused_ = true;
        emit pausedChanged(true);
    }
    update();
}

bool TLogicView::fitLastTransfer() {
    catchUp();
    const auto& labels = decoder_->labels();
    auto last = std::find_if(labels.rbegin(), labels.rend(), [](const Label& l) {
        return l.kind == LabelKind::Latch || l.kind == LabelKind::InByte;
    });
    if (last == labels.rend()) {
        return false;
    }
    std::int64_t first = last->startUs;
    std::int64_t end = last->endUs;
    if (last->kind == LabelKind::Latch) {
        // Back to the first bit shifted since the latch before, and on to
        // the end of the latch pulse.
        for (auto it = std::next(last); it != labels.rend() && it->kind != LabelKind::Latch; ++it) {
            if (it->kind == LabelKind::OutBit) {
                first = std::min(first, it->startUs);
            }
        }
        const auto pulse = scope::pulseAt(recorder_, scope::kLatch, last->endUs, kMaxSpanUs);
        end = pulse && pulse->endUs ? *pulse->endUs : end + scope::kLatchMs * 1000;
    }
    const std::int64_t margin = std::max<std::int64_t>((end - first) / 12, 2'000);
    setPaused(true);
    spanUs_ = std::clamp(end - first + 2 * margin, kMinSpanUs, kMaxSpanUs);
    scrollTo(end + margin);
    return true;
}

void TLogicView::setPaused(bool paused) {
    if (paused == paused_) {
        return;
    }
    if (paused) {
        pausedEndUs_ = recorder_.now();
    }
    paused_ = paused;
    if (!paused_ && !quiet(recorder_.now()) && !timer_->isActive()) {
        timer_->start();
    }
    emit pausedChanged(paused_);
    update();
}

// --- Geometry ----------------------------------------------------------------

QRect TLogicView::plotRect(QSize size) {
    return {kNameWidth, 2, size.width() - kNameWidth - 4,
            size.height() - kAxisHeight - kReadoutHeight - 4};
}

int TLogicView::rowTop(int row) const {
    const QRect plot = plotRect();
    return plot.top() + row * (plot.height() / kRows);
}

int TLogicView::levelY(int line, bool high) const {
    const int top = rowTop(kLabelRows + line);
    const int h = plotRect().height() / kRows;
    return high ? top + 3 : top + h - 3;
}

double TLogicView::xOf(std::int64_t timeUs) const {
    const QRect plot = plotRect();
    const std::int64_t start = endUs() - spanUs_;
    return plot.left() +
           static_cast<double>(timeUs - start) * plot.width() / static_cast<double>(spanUs_);
}

std::int64_t TLogicView::timeAt(double x) const {
    const QRect plot = plotRect();
    const std::int64_t start = endUs() - spanUs_;
    return start +
           static_cast<std::int64_t>(std::llround((x - plot.left()) * static_cast<double>(spanUs_) /
                                                  std::max(1, plot.width())));
}

int TLogicView::lineAt(int y) const {
    const QRect plot = plotRect();
    const int h = plot.height() / kRows;
    if (h <= 0 || y < plot.top()) {
        return -1;
    }
    const int row = (y - plot.top()) / h - kLabelRows;
    return row >= 0 && row < scope::kLineCount ? row : -1;
}

// --- Cursors and read-outs ---------------------------------------------------

void TLogicView::placeCursor(int which, std::int64_t timeUs, bool snap, int line) {
    if (which != 1 && which != 2) {
        return;
    }
    std::optional<std::int64_t> at;
    if (snap) {
        const std::int64_t within =
            kSnapPixels * spanUs_ / std::max<std::int64_t>(1, plotRect().width());
        at = scope::nearestEdge(recorder_, timeUs, within, line);
        if (!at && line >= 0) {
            at = scope::nearestEdge(recorder_, timeUs, within, -1);
        }
    }
    cursors_[which - 1] = at.value_or(timeUs);
    update();
}

void TLogicView::clearCursors() {
    cursors_[0].reset();
    cursors_[1].reset();
    update();
}

std::optional<std::int64_t> TLogicView::cursor(int which) const {
    return which == 1 || which == 2 ? cursors_[which - 1] : std::nullopt;
}

QString TLogicView::cursorReadout() const {
    return q(scope::cursorReadout(cursors_[0], cursors_[1], originUs()));
}

QString TLogicView::hoverReadout() const {
    if (!hover_ || !plotRect().contains(*hover_)) {
        return {};
    }
    const int line = lineAt(hover_->y());
    if (line < 0) {
        return {};
    }
    const auto pulse =
        scope::pulseAt(recorder_, line, timeAt(hover_->x()), std::max(spanUs_ * 10, kMaxSpanUs));
    if (!pulse) {
        return {};
    }
    QString text = QString::fromLatin1(scope::kLineNames.at(static_cast<std::size_t>(line)));
    text += pulse->high ? QStringLiteral(" high ") : QStringLiteral(" low ");
    const auto width = pulse->widthUs();
    text += width ? q(scope::formatDuration(*width)) : QStringLiteral("(edge not held)");
    if (width && scope::tooShort(line, pulse->high, *pulse->startUs, *pulse->endUs)) {
        text += QStringLiteral(" < %1 ms!").arg(scope::requiredMs(line, pulse->high));
    }
    if (const auto gap = pulse->gapUs()) {
        text += QStringLiteral(", then %1 %2")
                    .arg(pulse->high ? QStringLiteral("low") : QStringLiteral("high"),
                         q(scope::formatDuration(*gap)));
        if (scope::tooShort(line, !pulse->high, *pulse->endUs, *pulse->nextUs)) {
            text += QStringLiteral(" < %1 ms!").arg(scope::requiredMs(line, !pulse->high));
        }
    }
    return text;
}

QStringList TLogicView::visibleLabels() {
    catchUp();
    const std::int64_t end = endUs();
    const std::int64_t start = end - spanUs_;
    QStringList out;
    const auto& labels = decoder_->labels();
    auto it = std::lower_bound(labels.begin(), labels.end(), start,
                               [](const Label& l, std::int64_t t) { return l.endUs < t; });
    for (; it != labels.end() && it->endUs - decoder_->longestSpanUs() <= end; ++it) {
        if (it->startUs <= end) {
            out << QStringLiteral("%1\t%2").arg(q(scope::formatDuration(it->startUs - originUs())),
                                                q(it->text));
        }
    }
    return out;
}

bool TLogicView::needsRepaint() const {
    if (recorder_.end() != paintedEnd_) {
        return true;
    }
    return !paused_ && !recorder_.empty() && paintedAtUs_ - recorder_.last().timeUs <= spanUs_;
}

// --- Drawing -----------------------------------------------------------------

void TLogicView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    render(p, size());
}

void TLogicView::render(QPainter& p, QSize size) {
    catchUp();
    const QRect plot = plotRect(size);
    const int rowHeight = plot.height() / kRows;
    const std::int64_t end = endUs();
    const std::int64_t start = end - spanUs_;
    paintedEnd_ = recorder_.end();
    paintedAtUs_ = end;
    const auto xOf = [&](std::int64_t t) {
        const std::int64_t clamped = std::clamp(t, start - spanUs_, end + spanUs_);
        return plot.left() +
               static_cast<double>(clamped - start) * plot.width() / static_cast<double>(spanUs_);
    };
    const auto rowRect = [&](int row) {
        return QRectF(plot.left(), plot.top() + row * rowHeight, plot.width(), rowHeight);
    };

    p.fillRect(QRect(QPoint(0, 0), size), kBackground);
    QFont small = font();
    small.setPointSize(7);
    small.setBold(false);
    QFont bold = small;
    bold.setBold(true);
    p.setFont(small);

    // Time grid, labelled from the right edge.
    const std::int64_t step = gridStepUs(spanUs_);
    for (std::int64_t back = 0; back <= spanUs_; back += step) {
        const double x = xOf(end - back);
        p.setPen(kGrid);
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        if ((back / step) % 2 == 0) {
            p.setPen(Qt::lightGray);
            const QString text = back == 0 ? (paused_ ? QStringLiteral("0") : QStringLiteral("now"))
                                           : gridText(-back);
            const QRectF box = back == 0 ? QRectF(x - 80, plot.bottom() + 1, 80, kAxisHeight)
                                         : QRectF(x - 40, plot.bottom() + 1, 80, kAxisHeight);
            p.drawText(box, (back == 0 ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignVCenter,
                       text);
        }
    }

    // Row names.
    p.setPen(Qt::lightGray);
    p.drawText(QRectF(4, rowRect(0).top(), kNameWidth - 8, rowHeight),
               Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("595 out"));
    p.drawText(QRectF(4, rowRect(1).top(), kNameWidth - 8, rowHeight),
               Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("165 in"));
    for (int line = 0; line < scope::kLineCount; ++line) {
        p.drawText(QRectF(4, rowRect(kLabelRows + line).top(), kNameWidth - 8, rowHeight),
                   Qt::AlignVCenter | Qt::AlignLeft,
                   QString::fromLatin1(scope::kLineNames.at(static_cast<std::size_t>(line))));
    }

    // The labels that reach into the window: found by time, never by
    // walking the whole record.
    const auto& labels = decoder_->labels();
    std::vector<const Label*> shown;
    {
        auto it = std::lower_bound(labels.begin(), labels.end(), start,
                                   [](const Label& l, std::int64_t t) { return l.endUs < t; });
        for (; it != labels.end() && it->endUs - decoder_->longestSpanUs() <= end; ++it) {
            if (it->startUs <= end) {
                shown.push_back(&*it);
            }
        }
    }

    // Pulses that fell short of their wait, under the traces.
    for (const Label* l : shown) {
        if (l->kind == LabelKind::Short) {
            QRectF r = rowRect(kLabelRows + l->line);
            const double x0 = xOf(l->startUs);
            const double x1 = std::max(xOf(l->endUs), x0 + 2);
            r.setLeft(x0);
            r.setRight(x1);
            QColor fill = kShort;
            fill.setAlpha(110);
            p.fillRect(r, fill);
        }
    }

    // The traces: from the last sample at or before the window's start.
    if (!recorder_.empty()) {
        std::uint64_t from = recorder_.upperBound(start);
        if (from > recorder_.first()) {
            --from;
        }
        const std::uint64_t to = recorder_.upperBound(end);
        for (int line = 0; line < scope::kLineCount; ++line) {
            const double low = plot.top() + (kLabelRows + line) * rowHeight + rowHeight - 3;
            const double hi = plot.top() + (kLabelRows + line) * rowHeight + 3;
            if (from >= to) {
                continue;
            }
            QPainterPath path;
            bool on = scope::level(recorder_.at(from), line);
            path.moveTo(std::max<double>(xOf(recorder_.at(from).timeUs), plot.left()),
                        on ? hi : low);
            for (std::uint64_t n = from + 1; n < to; ++n) {
                const bool next = scope::level(recorder_.at(n), line);
                if (next != on) {
                    const double x = xOf(recorder_.at(n).timeUs);
                    path.lineTo(x, on ? hi : low);
                    path.lineTo(x, next ? hi : low);
                    on = next;
                }
            }
            path.lineTo(std::min<double>(xOf(std::min(end, recorder_.now())), plot.right()),
                        on ? hi : low);
            p.setPen(QPen(line == scope::kSelect ? kSelectTrace : kTrace, 1));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
            // The status reads, as dots on the Select line.
            if (line == scope::kSelect) {
                p.setPen(Qt::NoPen);
                p.setBrush(kSelectTrace);
                for (std::uint64_t n = from; n < to; ++n) {
                    const scope::Sample& s = recorder_.at(n);
                    if (s.read && s.timeUs >= start) {
                        p.drawEllipse(QPointF(xOf(s.timeUs), scope::level(s, line) ? hi : low), 2,
                                      2);
                    }
                }
                p.setBrush(Qt::NoBrush);
            }
        }
    }

    // The decoded labels: the bytes first, then the bits where they leave
    // room.
    std::vector<std::pair<double, double>> taken[kLabelRows];
    const auto free = [&](int row, double x0, double x1) {
        return std::none_of(taken[row].begin(), taken[row].end(),
                            [&](const auto& r) { return x0 < r.second && r.first < x1; });
    };
    const QFontMetricsF smallMetrics(small);
    const QFontMetricsF boldMetrics(bold);
    for (const bool pass : {true, false}) {
        for (const Label* l : shown) {
            if (l->kind == LabelKind::Short || important(l->kind) != pass) {
                continue;
            }
            const QString text = q(l->text);
            const double x = xOf(l->startUs);
            if (l->kind == LabelKind::Interleave) {
                p.setPen(QPen(kInterleave, 1, Qt::DashLine));
                p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            }
            const int row = labelRow(l->kind);
            const QRectF band = rowRect(row);
            const QFontMetricsF& m = pass ? boldMetrics : smallMetrics;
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
            const double width = m.horizontalAdvance(text);
            if (!free(row, tx, tx + width + 4) || tx > plot.right()) {
                continue;
            }
            taken[row].emplace_back(tx, tx + width + 4);
            p.setFont(pass ? bold : small);
            p.setPen(l->kind == LabelKind::Interleave ? kInterleave
                     : pass                           ? kByteText
                     : l->final                       ? kBitText
                                                      : kBitText.darker(140));
            p.drawText(QRectF(tx, band.top(), width + 4, band.height() - 3),
                       Qt::AlignLeft | Qt::AlignVCenter, text);
        }
    }
    p.setFont(small);

    // The pulse under the pointer, outlined, with its read-out.
    const QString hover = hoverReadout();
    if (!hover.isEmpty() && size == this->size()) {
        const int line = lineAt(hover_->y());
        if (const auto pulse = scope::pulseAt(recorder_, line, timeAt(hover_->x()),
                                              std::max(spanUs_ * 10, kMaxSpanUs))) {
            QRectF r = rowRect(kLabelRows + line);
            r.setLeft(pulse->startUs ? std::max<double>(xOf(*pulse->startUs), plot.left())
                                     : plot.left());
            r.setRight(pulse->endUs ? std::min<double>(xOf(*pulse->endUs), plot.right())
                                    : plot.right());
            const bool isShort = hover.contains(QLatin1Char('!'));
            p.setPen(QPen(isShort ? kShort : QColor(Qt::white), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(r.adjusted(0, 1, 0, -1));
        }
    }

    // Cursors.
    for (int c = 0; c < 2; ++c) {
        if (cursors_[c] && *cursors_[c] >= start && *cursors_[c] <= end) {
            const double x = xOf(*cursors_[c]);
            p.setPen(QPen(kCursorColours[c], 1));
            p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            p.drawText(QRectF(x + 2, plot.top(), 20, 12), Qt::AlignLeft | Qt::AlignTop,
                       QStringLiteral("C%1").arg(c + 1));
        }
    }

    // The read-out line: cursors, or the pulse under the pointer; and
    // whether live.
    const QRectF readout(4, size.height() - kReadoutHeight - 1, size.width() - 8, kReadoutHeight);
    p.setPen(hover.contains(QLatin1Char('!')) ? kShort : QColor(Qt::white));
    const QString cursors = cursorReadout();
    p.drawText(readout, Qt::AlignLeft | Qt::AlignVCenter,
               hover.isEmpty() || size != this->size()
                   ? cursors
                   : (cursors.isEmpty() ? hover : cursors + QStringLiteral("   ") + hover));
    p.setPen(paused_ ? kByteText : kTrace);
    p.setFont(bold);
    p.drawText(readout, Qt::AlignRight | Qt::AlignVCenter,
               paused_ ? QStringLiteral("PAUSED") : QStringLiteral("LIVE"));
}

// --- Input -------------------------------------------------------------------

void TLogicView::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    const bool horizontal = std::abs(delta.x()) > std::abs(delta.y());
    const double steps = (horizontal ? delta.x() : delta.y()) / 120.0;
    if (horizontal || (event->modifiers() & Qt::ShiftModifier) != 0) {
        scrollBy(static_cast<std::int64_t>(-steps * static_cast<double>(spanUs_) / 10));
    } else if (steps != 0) {
        zoom(std::pow(1.25, -steps), event->position().x());
    }
    event->accept();
}

void TLogicView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const QPointF pos = event->position();
    if (event->button() == Qt::RightButton) {
        placeCursor(2, timeAt(pos.x()), true, lineAt(static_cast<int>(pos.y())));
    } else if (event->button() == Qt::LeftButton) {
        pressAt_ = pos.toPoint();
        pressEndUs_ = endUs();
        dragging_ = false;
    }
    event->accept();
}

void TLogicView::mouseMoveEvent(QMouseEvent* event) {
    hover_ = event->position().toPoint();
    if (pressAt_ && (event->buttons() & Qt::LeftButton) != 0) {
        const int dx = hover_->x() - pressAt_->x();
        if (!dragging_ && std::abs(dx) > 4) {
            dragging_ = true;
        }
        if (dragging_) {
            const double usPerPixel =
                static_cast<double>(spanUs_) / std::max(1, plotRect().width());
            scrollTo(pressEndUs_ - static_cast<std::int64_t>(dx * usPerPixel));
        }
    }
    update();
}

void TLogicView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressAt_) {
        if (!dragging_) {
            const QPointF pos = event->position();
            const bool second = (event->modifiers() & Qt::ShiftModifier) != 0;
            placeCursor(second ? 2 : 1, timeAt(pos.x()), true, lineAt(static_cast<int>(pos.y())));
        }
        pressAt_.reset();
        dragging_ = false;
    }
    event->accept();
}

void TLogicView::leaveEvent(QEvent*) {
    hover_.reset();
    update();
}

void TLogicView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Save)) {
        saveDialog();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Space:
        setPaused(!paused_);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoom(0.8);
        break;
    case Qt::Key_Minus:
        zoom(1.25);
        break;
    case Qt::Key_Left:
        scrollBy(-spanUs_ / 10);
        break;
    case Qt::Key_Right:
        scrollBy(spanUs_ / 10);
        break;
    case Qt::Key_Home:
        scrollTo(recorder_.empty() ? 0 : recorder_.at(recorder_.first()).timeUs + spanUs_);
        break;
    case Qt::Key_End:
        setPaused(false);
        break;
    case Qt::Key_F:
        fitLastTransfer();
        break;
    case Qt::Key_Escape:
        clearCursors();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// --- Saving ------------------------------------------------------------------

bool TLogicView::saveAs(const QString& path, QString* error) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    const auto fail = [&](const QString& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg") &&
        suffix != QLatin1String("vcd") && suffix != QLatin1String("txt")) {
        return fail(QStringLiteral("cannot save '%1': name it .png or .svg for a picture, .vcd "
                                   "for the samples, .txt for the labels")
                        .arg(path));
    }
    // Written aside and put in place whole, so that a failure leaves an
    // existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return fail(QStringLiteral("cannot write '%1': %2; choose a folder you can write to")
                        .arg(path, file.errorString()));
    }
    bool written = false;
    if (suffix == QLatin1String("png")) {
        QImage image(size(), QImage::Format_RGB32);
        {
            QPainter p(&image);
            render(p, size());
        }
        written = image.save(&file, "PNG");
    } else if (suffix == QLatin1String("svg")) {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size());
        svg.setViewBox(QRect(QPoint(0, 0), size()));
        svg.setTitle(QStringLiteral("Ploketa logic view"));
        svg.setDescription(QStringLiteral("The board's lines and what they carry"));
        QPainter p;
        written = p.begin(&svg);
        if (written) {
            render(p, size());
            written = p.end();
        }
    } else if (suffix == QLatin1String("vcd")) {
        const std::string vcd =
            scope::samplesVcd(recorder_.copy(), recorder_.watchedBase(),
                              QCoreApplication::applicationName().toStdString());
        written = file.write(vcd.data(), static_cast<qint64>(vcd.size())) ==
                  static_cast<qint64>(vcd.size());
    } else {
        const QByteArray text = visibleLabels().join(QLatin1Char('\n')).toUtf8() + '\n';
        written = file.write(text) == text.size();
    }
    if (!written || !file.commit()) {
        return fail(QStringLiteral("cannot write '%1': %2; check the free space and try again")
                        .arg(path, file.errorString()));
    }
    return true;
}

void TLogicView::saveDialog() {
    // The view stands still while the name is asked for: what is saved is
    // what was on screen.
    const bool wasLive = !paused_;
    setPaused(true);
    QString filter;
    const QString filters = QStringLiteral(
        "PNG picture (*.png);;SVG picture (*.svg);;Samples as a Value Change Dump (*.vcd);;"
        "Decoded labels (*.txt)");
    // Qt's own dialog: a desktop's native one (GTK's) needs GLib's event
    // loop, which the program does not run.
    QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save the logic view"),
                                     QDir::home().filePath(QStringLiteral("logic-view.png")),
                                     filters, &filter, QFileDialog::DontUseNativeDialog);
    if (!path.isEmpty()) {
        if (QFileInfo(path).suffix().isEmpty()) {
            const int star = filter.indexOf(QLatin1String("*."));
            path += filter.mid(star + 1, filter.indexOf(QLatin1Char(')'), star) - star - 1);
        }
        QString error;
        if (!saveAs(path, &error)) {
            QMessageBox::warning(this, QStringLiteral("Save the logic view"), error);
        }
    }
    if (wasLive) {
        setPaused(false);
    }
}
