#include "widgets/tshape.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

TShape::TShape(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TShape::setBrushColor(const QColor& color) {
    if (color != brushColor_) {
        brushColor_ = color;
        update();
    }
}

void TShape::setPenWidth(int width) {
    width = std::max(width, 0);
    if (width != penWidth_) {
        penWidth_ = width;
        update();
    }
}

QRectF TShape::outlineRect() const {
    QRectF box(rect());
    if (kind_ == Kind::Circle) {
        const qreal side = std::min(box.width(), box.height());
        box = QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    }
    const qreal half = penWidth_ / 2.0;
    return box.adjusted(half, half, -half, -half);
}

qreal TShape::cornerRadius() const {
    // Corner ellipses a quarter of the shorter side (whole pixels) wide and high.
    return (std::min(width(), height()) / 4) / 2.0;
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPen pen(Qt::black, penWidth_, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    if (penWidth_ == 0) {
        pen = Qt::NoPen;
    }
    painter.setPen(pen);
    painter.setBrush(brushColor_);
    const QRectF r = outlineRect();
    switch (kind_) {
    case Kind::Rectangle:
        painter.drawRect(r);
        break;
    case Kind::Circle:
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawEllipse(r);
        break;
    case Kind::RoundRect:
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawRoundedRect(r, cornerRadius(), cornerRadius());
        break;
    }
}

void TShape::pressed(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    if (button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton) {
        event->accept();
        emit mousePressed(button);
    } else {
        event->ignore();
    }
}

void TShape::mousePressEvent(QMouseEvent* event) { pressed(event); }

void TShape::mouseDoubleClickEvent(QMouseEvent* event) { pressed(event); }
