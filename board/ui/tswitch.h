// A slide switch of the virtual board: a track with a knob that stands up
// (on) or down (off). Flipped by a click, or by the space bar when focused.
#pragma once

#include <QAbstractButton>

class TSwitch : public QAbstractButton {
    Q_OBJECT

public:
    // Colours the knob and track are drawn in.
    static inline const QColor kKnob{0xFF, 0xFF, 0xFF};
    static inline const QColor kTrackOn{0x00, 0xA0, 0x00};
    static inline const QColor kTrackOff{0x50, 0x50, 0x50};

    explicit TSwitch(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return {49, 64}; }
    // The knob's rectangle for the given state.
    [[nodiscard]] QRect knobRect(bool on) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};
