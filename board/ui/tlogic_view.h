// The board's lines drawn as a logic analyser draws them: one row per line,
// time running to the right, the newest moment at the right edge.
#pragma once

#include <QWidget>

#include <cstdint>

namespace ploketa::board {
class VirtualBoard;
}

class TLogicView : public QWidget {
    Q_OBJECT

public:
    // Lengths of the time window that the mouse wheel steps through, in ms.
    static constexpr std::int64_t kSpans[] = {100, 250, 500, 1000, 2000, 5000, 10000};
    static constexpr int kDefaultSpan = 4; // 2 s

    explicit TLogicView(const ploketa::board::VirtualBoard& board, QWidget* parent = nullptr);

    [[nodiscard]] std::int64_t spanMs() const { return kSpans[span_]; }
    void setSpanIndex(int index);

    // Rows from the top: latch, data, clock (SH/LD), CLK, CLK INH, Select.
    static constexpr int kRows = 6;
    // Where row `row` is drawn at the given level.
    [[nodiscard]] int levelY(int row, bool high) const;
    // The column of the moment of painting, at the right edge.
    [[nodiscard]] int nowX() const;

    // Whether anything in the window moves: a repaint now would differ from
    // the last one.
    [[nodiscard]] bool needsRepaint() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    const ploketa::board::VirtualBoard& board_;
    int span_ = kDefaultSpan;
    std::uint64_t paintedGeneration_ = 0;
    std::int64_t paintedAtUs_ = 0;
};
