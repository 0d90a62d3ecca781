// The order in which assistive technology (screen readers) meets a
// container's controls: the order a sighted user reads them, whatever the
// order they were created (and are drawn) in.
#pragma once

#include <QList>

class QLabel;
class QWidget;

namespace ploketa::access {

// Gives assistive technology `container`'s children as `order` lists them,
// and only those: its other children (captions tied to their controls,
// background shapes) stay out of the list. Call it before anything has
// asked for the container's accessible interface (in the constructor of
// its window).
void setReadingOrder(QWidget* container, const QList<QWidget*>& order);

// Ties `caption` to `control`: the control takes the caption's text as its
// name, and each stands in the label-for / labelled-by relation to the other.
void tieCaption(QLabel* caption, QWidget* control);

} // namespace ploketa::access
