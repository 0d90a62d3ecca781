// The board's lines drawn as a logic analyser draws them, one row per line,
// time running to the right, with what the traffic means written over them:
// the bits shifted out and the diodes they go to, the byte latched, the
// switches read, where transfers interleave and which pulses fell short of
// their waits.
//
// Live, the newest moment stands at the right edge. Paused (space bar), the
// held samples stand still and the wheel, the arrow keys and dragging move
// through them; End returns to live, F fits the last transfer. Click places cursor 1, shift-click
// or the right button cursor 2, each snapped to the nearest edge; hovering a line measures the
// pulse under the pointer. Ctrl+S saves the view.
//
// The view sleeps while nothing it shows can change: its timer runs only
// while samples are on screen, and the first sample after that wakes it.
//
// Its arithmetic is LogicViewport's, its drawing LogicPainter's, its saving
// logic_export's.
#pragma once

#include "scope/decoder.h"
#include "scope/samples.h"
#include "scope/ui/logic_painter.h"
#include "scope/ui/logic_viewport.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QPainter;
class QTimer;

class TLogicView : public QWidget {
    Q_OBJECT

public:
    // A frame every tenth of a second at most while the lines move: a new
    // edge shows within about the eye's own lag, and the lines step on by a
    // few pixels at a time (a 2 s window on 400 pixels: 20 pixels).
    static constexpr int kRefreshMs = 100;
    static constexpr std::int64_t kMinSpanUs = 1'000;
    static constexpr std::int64_t kMaxSpanUs = 60'000'000;
    static constexpr std::int64_t kDefaultSpanUs = 2'000'000;
    static constexpr int kSnapPixels = 8;

    // Rows from the top: the 74HC595's labels, the 74HC165's labels, then
    // one per line (scope::Line order).
    static constexpr int kLabelRows = ploketa::scope::LogicViewport::kLabelRows;
    static constexpr int kRows = ploketa::scope::LogicViewport::kRows;

    explicit TLogicView(ploketa::scope::SampleRecorder& recorder, QWidget* parent = nullptr);
    ~TLogicView() override;

    [[nodiscard]] ploketa::scope::SampleRecorder& recorder() const { return recorder_; }

    // The time window: its length, and the moment at its right edge (the
    // present while live).
    [[nodiscard]] std::int64_t spanUs() const { return spanUs_; }
    [[nodiscard]] std::int64_t spanMs() const { return spanUs_ / 1000; }
    void setSpanUs(std::int64_t spanUs);
    // Zooms by `factor` (> 1 shows more time) keeping the moment at column
    // `x` in place; live, the right edge stays at the present.
    void zoom(double factor, std::optional<double> x = std::nullopt);
    [[nodiscard]] std::int64_t endUs() const;
    // Moves the window by `us` (later for > 0); pauses.
    void scrollBy(std::int64_t us);
    void scrollTo(std::int64_t endUs);

    // Pauses on the last transfer decoded (a latch with the bits before it,
    // or a reading), with a margin either side; false if there is none.
    bool fitLastTransfer();

    [[nodiscard]] bool paused() const { return paused_; }
    void setPaused(bool paused);

    // Geometry of the plot in the widget (or a picture of the same size).
    [[nodiscard]] QRect plotRect() const { return plotRect(size()); }
    [[nodiscard]] static QRect plotRect(QSize size) {
        return ploketa::scope::LogicViewport::plotRect(size);
    }
    // The window as it stands, on a surface of `size`.
    [[nodiscard]] ploketa::scope::LogicViewport viewport(QSize size) const;
    [[nodiscard]] ploketa::scope::LogicViewport viewport() const { return viewport(size()); }
    // Where line `line`'s trace is drawn at the given level.
    [[nodiscard]] int levelY(int line, bool high) const;
    [[nodiscard]] int rowTop(int row) const;
    // The column of the window's right edge (the present while live).
    [[nodiscard]] int nowX() const { return plotRect().right(); }
    [[nodiscard]] double xOf(std::int64_t timeUs) const;
    [[nodiscard]] std::int64_t timeAt(double x) const;
    // The line whose row holds `y`, or -1.
    [[nodiscard]] int lineAt(int y) const;

    // Cursor 1 or 2: placed at `timeUs`, or at the nearest edge (of `line`,
    // or any line for -1) within kSnapPixels if there is one.
    void placeCursor(int which, std::int64_t timeUs, bool snap = true, int line = -1);
    void clearCursors();
    [[nodiscard]] std::optional<std::int64_t> cursor(int which) const;
    // "C1 ... C2 ... Δ ...", times from the first held sample.
    [[nodiscard]] QString cursorReadout() const;
    // The pulse under the pointer, as the view writes it; empty if none.
    [[nodiscard]] QString hoverReadout() const;

    // The decoded labels whose span is in the window, oldest first, as
    // "time<TAB>text" with the time from the first held sample.
    [[nodiscard]] QStringList visibleLabels();
    [[nodiscard]] const ploketa::scope::Decoder& decoder();

    // Saves the view as it is shown (a .png or .svg picture), the held
    // samples (.vcd) or the decoded labels in the window (.txt), by the
    // file name's suffix. On failure returns false and says why in `error`.
    bool saveAs(const QString& path, QString* error);
    // Asks for a file name and saves.
    void saveDialog();

    // Draws the view as it stands into `painter`, on a surface of `size`:
    // all of it, as a repaint of the widget after any change would.
    void render(QPainter& painter, QSize size);

    // Whether the picture has not caught up yet: samples came since the
    // last paint, or the lines still scroll (live, with a change in the
    // window). The frame timer repaints only then, and for scrolling alone
    // only once the lines would move by a whole pixel.
    [[nodiscard]] bool needsRepaint() const;
    // Whether the view's timer runs.
    [[nodiscard]] bool awake() const;

signals:
    // At every frame while the lines carry traffic (and at the first sample
    // after a still time), paused or not: time for a board's window to catch
    // up with its board.
    void advanced();
    void pausedChanged(bool paused);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void wake();
    void tick();
    // Stops the timer and arms the recorder's wake if nothing on screen moves.
    void settle();
    void catchUp();
    [[nodiscard]] ploketa::scope::LogicFrame frame(QSize size) const;
    [[nodiscard]] std::int64_t originUs() const;
    [[nodiscard]] bool quiet(std::int64_t nowUs) const;
    // Whether the lines would stand a pixel or more further left than at
    // the last paint.
    [[nodiscard]] bool movedSincePaint() const;

    ploketa::scope::SampleRecorder& recorder_;
    std::unique_ptr<ploketa::scope::Decoder> decoder_;
    std::uint64_t decoded_ = 0; // samples fed to the decoder
    QTimer* timer_ = nullptr;

    std::int64_t spanUs_ = kDefaultSpanUs;
    bool paused_ = false;
    std::int64_t pausedEndUs_ = 0;

    std::optional<std::int64_t> cursors_[2];
    std::optional<QPoint> hover_;
    std::optional<QPoint> pressAt_;
    std::int64_t pressEndUs_ = 0;
    bool dragging_ = false;

    ploketa::scope::LogicPainter painter_;
    // What the last paint showed: the samples up to here, up to this moment.
    std::uint64_t paintedEnd_ = 0;
    std::int64_t paintedAtUs_ = 0;
};
