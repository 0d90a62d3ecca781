/*
 * Draws a two-position switch whose state is the button's own checked flag; the knob and the track
 * start from the same inset rectangle, so the knob stays within the track.
 */
#include "board/ui/tswitch.h"

#include <QPainter>

TSwitch::TSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
}

QRect TSwitch::knobRect(bool on) const {
    const QRect track = rect().adjusted(6, 4, -6, -4);
    // At 49 by 64 the track is 56 high from y 4, so the knob covers 4 to 31 when on and 32 to 59
    // when off.
    const int h = track.height() / 2;
    return on ? QRect(track.left(), track.top(), track.width(), h)
              : QRect(track.left(), track.bottom() + 1 - h, track.width(), h);
}

void TSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect track = rect().adjusted(6, 4, -6, -4);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(isChecked() ? kTrackOn : kTrackOff);
    p.drawRect(track.adjusted(0, 0, -1, -1));
    p.setBrush(kKnob);
    p.drawRect(knobRect(isChecked()).adjusted(2, 2, -3, -3));
    if (hasFocus()) {
        p.setPen(QPen(Qt::yellow, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect().adjusted(1, 1, -2, -2));
    }
}
