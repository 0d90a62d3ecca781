/*
 * Shows the recorder's samples as a scrolling or paused window. catchUp() feeds new samples to the
 * decoder and runs before painting, listing or fitting, so that labels and traces agree. While
 * edges are in view a timer drives tick(); once quiet() holds, settle() stops it and arms the
 * recorder's wake, which starts it again through wake(). The window is its right edge, endUs(),
 * and spanUs_: live, the edge is the recorder's present, and paused it is pausedEndUs_. Scrolling
 * goes through scrollTo(), which also pauses.
 */
#include "scope/ui/tlogic_view.h"

#include "scope/lines.h"
#include "scope/measure.h"
#include "scope/ui/logic_export.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

using namespace ploketa;
using scope::Label;
using scope::LabelKind;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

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
    // A view opened on a quiet record starts with the wake armed in place of the timer, so it
    // costs no ticks until something happens.
    if (quiet(recorder_.now())) {
        settle();
    } else {
        timer_->start();
    }
}

// The handler captures this view, so it is taken back before the view goes. The recorder is held
// by reference and has to outlive the view.
TLogicView::~TLogicView() { recorder_.setWakeHandler({}); }

bool TLogicView::quiet(std::int64_t nowUs) const {
    if (recorder_.held() < 2 || recorder_.closed()) {
        return true; // no edge yet, only the lines as they stood; or no more to come
    }
    // Live, the lines scroll until the last sample has left the window;
    // paused, only the board's window needs the frames, while traffic runs.
    const std::int64_t still = paused_ ? 2 * kRefreshMs * 1000 : spanUs_;
    // The comparison is in microseconds: paused, two refresh intervals must pass without a sample;
    // live, a whole span, by which time the last edge has left at the left.
    return nowUs - recorder_.last().timeUs > still;
}

void TLogicView::settle() {
    timer_->stop();
    recorder_.armWake();
    painter_.forget();
}

// Runs queued on the view's own thread. The first frame is asked for here without waiting for a
// tick, and the timer starts only if the new samples are still recent; otherwise the wake is armed
// again.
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
    // A paused view is not repainted from here, though advanced() still goes out for listeners.
    // Live, a frame needs new samples or at least one pixel of movement.
    if (!paused_ && needsRepaint() && (recorder_.end() != paintedEnd_ || movedSincePaint())) {
        update();
    }
    // Comes after the repaint check, so that the frame in which the last edge leaves is still
    // asked for before the timer stops.
    if (quiet(recorder_.now())) {
        settle();
    }
}

bool TLogicView::awake() const { return timer_->isActive(); }

// May replace the decoder and drops labels older than the oldest held sample, so references and
// pointers into the labels must not be kept across this call.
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
    // A wider span can bring the last edge back into view: with an edge 300 ms old, a span of 200
    // ms is quiet but one of 500 ms scrolls again and needs the timer.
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
        // Taken before spanUs_ changes, as timeAt() depends on it. For a window of 0 to 1000 us
        // with the pointer a quarter in, the anchor is 250; at span 2000 the end becomes 250 +
        // 0.75 * 2000 = 1750, the start -250, and 250 is again a quarter in. Near the ends of the
        // record scrollTo() may shift this.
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
    // Keeps at least a tenth of the window over the record. With the oldest sample at 0 and a span
    // of 1000, the end stays at 100 or later; if the present is only 50, the inner min makes it
    // 50, so the end cannot pass the present.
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
    // The labels are walked from newest to oldest, so the walk stops at the previous latch and its
    // bits stay out of the fit.
    if (last->kind == LabelKind::Latch) {
        // Back to the first bit shifted since the latch before, and on to
        // the end of the latch pulse.
        for (auto it = std::next(last); it != labels.rend() && it->kind != LabelKind::Latch; ++it) {
            if (it->kind == LabelKind::OutBit) {
                first = std::min(first, it->startUs);
            }
        }
        const auto pulse = scope::pulseAt(recorder_, scope::kLatch, last->endUs, kMaxSpanUs);
        // While the pulse's falling edge is not held, its nominal length stands in, turned from
        // milliseconds to microseconds.
        end = pulse && pulse->endUs ? *pulse->endUs : end + scope::kLatchMs * 1000;
    }
    // For a transfer from 0 to 120'000 us the margin is 10'000, the span 140'000 and the right
    // edge 130'000. Transfers under 24 ms get the least margin, 2 ms each side.
    const std::int64_t margin = std::max<std::int64_t>((end - first) / 12, 2'000);
    setPaused(true);
    // Set before scrollTo(), whose lower limit is worked out from the span.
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
    // quiet() judges by paused_, so the flag has to change first. Resuming on a record whose edges
    // have all left the window leaves the timer off and the wake armed.
    if (!paused_ && !quiet(recorder_.now()) && !timer_->isActive()) {
        timer_->start();
    }
    emit pausedChanged(paused_);
    update();
}

// --- Geometry ----------------------------------------------------------------

scope::LogicViewport TLogicView::viewport(QSize size) const { return {size, endUs(), spanUs_}; }

int TLogicView::rowTop(int row) const { return viewport().rowTop(row); }

int TLogicView::levelY(int line, bool high) const { return viewport().levelY(line, high); }

double TLogicView::xOf(std::int64_t timeUs) const { return viewport().xOf(timeUs); }

std::int64_t TLogicView::timeAt(double x) const { return viewport().timeAt(x); }

int TLogicView::lineAt(int y) const { return viewport().lineAt(y); }

// --- Cursors and read-outs ---------------------------------------------------

void TLogicView::placeCursor(int which, std::int64_t timeUs, bool snap, int line) {
    if (which != 1 && which != 2) {
        return;
    }
    std::optional<std::int64_t> at;
    // The reach is a fixed number of pixels turned into time, so it grows with the span. An edge
    // on the pointed line wins over a nearer one elsewhere, and without any edge in reach the
    // cursor stays at the exact time.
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
    // Edges are sought well beyond the window, so a pulse that runs out of view still gets its
    // width.
    const auto pulse =
        scope::pulseAt(recorder_, line, timeAt(hover_->x()), std::max(spanUs_ * 10, kMaxSpanUs));
    if (!pulse) {
        return {};
    }
    QString text = QString::fromLatin1(scope::lineName(line));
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
        // The gap is the stretch after the pulse, at the opposite level, so it is held against
        // that level's minimum.
        if (scope::tooShort(line, !pulse->high, *pulse->endUs, *pulse->nextUs)) {
            text += QStringLiteral(" < %1 ms!").arg(scope::requiredMs(line, !pulse->high));
        }
    }
    return text;
}

QStringList TLogicView::visibleLabels() {
    catchUp();
    // Read once, because a live right edge moves between calls and the two ends would no longer be
    // one span apart.
    const std::int64_t end = endUs();
    QStringList out;
    for (const Label* l : scope::labelsIn(*decoder_, end - spanUs_, end)) {
        out << QStringLiteral("%1\t%2").arg(q(scope::formatDuration(l->startUs - originUs())),
                                            q(l->text));
    }
    return out;
}

bool TLogicView::needsRepaint() const {
    if (recorder_.end() != paintedEnd_) {
        return true;
    }
    // Compares with the last painted right edge: once a frame has been drawn with the last edge
    // beyond its left side, later live frames would look the same.
    return !paused_ && !recorder_.empty() && paintedAtUs_ - recorder_.last().timeUs <= spanUs_;
}

bool TLogicView::movedSincePaint() const {
    // Multiplied out to avoid rounding: at 500 pixels for 1'000'000 us, 1'999 us gives 999'500 and
    // is no move, while 2'000 us is exactly one pixel.
    return (recorder_.now() - paintedAtUs_) * std::max(1, plotRect().width()) >= spanUs_;
}

// --- Drawing -----------------------------------------------------------------

scope::LogicFrame TLogicView::frame(QSize size) const {
    scope::LogicFrame f;
    f.viewport = viewport(size);
    f.nowUs = recorder_.now();
    f.paused = paused_;
    f.cursors[0] = cursors_[0];
    f.cursors[1] = cursors_[1];
    f.cursorReadout = cursorReadout();
    f.hoverReadout = hoverReadout();
    // hover_ is in widget coordinates, and lineAt() and timeAt() use the widget's geometry, so an
    // outline would be misplaced at another size.
    if (!f.hoverReadout.isEmpty() && size == this->size()) {
        const int line = lineAt(hover_->y());
        if (const auto pulse = scope::pulseAt(recorder_, line, timeAt(hover_->x()),
                                              std::max(spanUs_ * 10, kMaxSpanUs))) {
            f.hover = scope::LogicFrame::Outline{line, pulse->startUs, pulse->endUs};
        }
    }
    f.font = font();
    return f;
}

void TLogicView::paintEvent(QPaintEvent*) {
    catchUp();
    QPainter p(this);
    const scope::LogicFrame f = frame(size());
    painter_.paint(p, f, recorder_, *decoder_);
    paintedEnd_ = recorder_.end();
    // The drawn right edge is kept, not the time painting ended, so movement is measured from what
    // is on screen.
    paintedAtUs_ = f.viewport.endUs;
}

void TLogicView::render(QPainter& p, QSize size) {
    catchUp();
    const scope::LogicFrame f = frame(size);
    // Drawn in full, since this size and target need not match the widget whose pictures are kept.
    painter_.paint(p, f, recorder_, *decoder_, false);
    paintedEnd_ = recorder_.end();
    paintedAtUs_ = f.viewport.endUs;
}

// --- Input -------------------------------------------------------------------

void TLogicView::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    const bool horizontal = std::abs(delta.x()) > std::abs(delta.y());
    // A wheel notch is 120 units. Fractions from finer devices add up: two half notches zoom by
    // the same factor as a whole one.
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
        // A left press may become a drag, so its cursor waits for the release; the right button
        // sets cursor 2 at once.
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
            // Worked out from the edge at the press, not the last move, so rounding does not add
            // up. At 2'000 us a pixel, 10 pixels to the right put the end 20'000 us earlier.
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
        // 0.8 is the inverse of the 1.25 used for minus, so one undoes the other within the span
        // limits. Without a pointer position the right edge holds still.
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
        // One span after the oldest sample puts that sample at the left edge; scrollTo() holds the
        // end to the present if the record is shorter.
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
        // Keys not used here go to the base class, which leaves them for the parent widget.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// --- Saving ------------------------------------------------------------------

bool TLogicView::saveAs(const QString& path, QString* error) {
    return scope::saveLogicView(*this, path, error);
}

void TLogicView::saveDialog() { scope::saveLogicViewDialog(*this); }
