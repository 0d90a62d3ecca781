/*
 * Overriding Qt's hit test lets QRadioButton's own mouse handling accept the whole rectangle.
 */
#include "widgets/tradio_button.h"

TRadioButton::TRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {}

bool TRadioButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }
