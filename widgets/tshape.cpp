/*
 * Paints a coloured shape, passes on mouse presses and presents the shape to assistive technology.
 * The brush colour drives both the picture and the on state: setBrushColor() schedules a repaint
 * and, if isOn() flips, sends an accessibility event, while TShapeAccessible reads the state live
 * from the shape. Presses and toggle requests leave as signals and change no colour here, so the
 * receiver has to set it. drawShape() does the drawing, either straight onto the widget or into a
 * pixmap shared through QPixmapCache.
 */
#include "widgets/tshape.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>

namespace {

// How assistive technology sees a shape: a picture, or a check box that is
// checked while the shape is on; an indicator's is read-only, a toggle's
// turns over through the toggle action.
class TShapeAccessible : public QAccessibleWidget {
public:
    explicit TShapeAccessible(TShape* shape) : QAccessibleWidget(shape) {}

    [[nodiscard]] TShape* shape() const { return static_cast<TShape*>(widget()); }

    QAccessible::Role role() const override {
        return shape()->meaning() == TShape::Meaning::Picture ? QAccessible::Graphic
                                                              : QAccessible::CheckBox;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (shape()->meaning() != TShape::Meaning::Picture) {
            state.checkable = true;
            state.checked = shape()->isOn();
        }
        if (shape()->meaning() == TShape::Meaning::Indicator) {
            state.readOnly = true;
        }
        return state;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (togglable()) {
            names << toggleAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& actionName) override {
        if (actionName == toggleAction()) {
            // Checked again here, as the shape may have been disabled since the client read
            // actionNames().
            if (togglable()) {
                shape()->requestToggle();
            }
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

    QStringList keyBindingsForAction(const QString& actionName) const override {
        if (actionName == toggleAction() && togglable() && !shape()->toggleKey().isEmpty()) {
            return {shape()->toggleKey()};
        }
        return QAccessibleWidget::keyBindingsForAction(actionName);
    }

private:
    [[nodiscard]] bool togglable() const {
        return shape()->meaning() == TShape::Meaning::Toggle && shape()->isEnabled();
    }
};

// Qt asks with each class name from the object's own upwards, so subclasses of TShape match too.
// The match is by text, so renaming the class means changing it here.
QAccessibleInterface* shapeAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TShape") && object != nullptr && object->isWidgetType()) {
        return new TShapeAccessible(static_cast<TShape*>(object));
    }
    return nullptr;
}

} // namespace

TShape::TShape(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(&shapeAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TShape::setBrushColor(const QColor& color) {
    if (color != brushColor_) {
        // Read before the colour changes, because isOn() is computed from it. With red as the on
        // colour, white to red is announced, but white to green only repaints.
        const bool wasOn = isOn();
        brushColor_ = color;
        update();
        if (isOn() != wasOn) {
            // Screen readers announce the change as it happens.
            QAccessible::State changed;
            // The event's flags say which states changed, not their new values, so this is set
            // when turning off as well.
            changed.checked = true;
            QAccessibleStateChangeEvent event(this, changed);
            QAccessible::updateAccessibility(&event);
        }
    }
}

// Left at its default, onColor is an invalid colour that no valid brush equals, so isOn() stays
// false.
void TShape::setMeaning(Meaning meaning, const QColor& onColor) {
    meaning_ = meaning;
    onColor_ = onColor;
}

void TShape::requestToggle() {
    if (meaning_ == Meaning::Toggle) {
        emit toggleRequested();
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
        // A circle in a 30 by 20 widget gets side 20 and starts at x = 5; a pen of 1 then insets
        // it to 19 by 19 at (5.5, 0.5).
        const qreal side = std::min(box.width(), box.height());
        box = QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    }
    // The pen straddles its path, so without this inset the outer half would be clipped at the
    // widget's edge.
    const qreal half = penWidth_ / 2.0;
    return box.adjusted(half, half, -half, -half);
}

// The division by 4 is in integers: a shorter side of 30 gives 7, and so a radius of 3.5.
qreal TShape::cornerRadius() const {
    // Corner ellipses a quarter of the shorter side (whole pixels) wide and high.
    return (std::min(width(), height()) / 4) / 2.0;
}

void TShape::drawShape(QPainter& painter) const {
    QPen pen(Qt::black, penWidth_, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    // Qt draws a pen of width 0 as a one-pixel line, so no outline needs NoPen.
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

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A smoothed outline costs tens of microseconds to draw, and the diodes
    // change with every transfer: each look is drawn once, and shared by
    // every shape of that kind, size and colour. It is copied at whole device
    // pixels, so a shape that falls between them (at a fractional scale, or
    // drawn through a transform) is drawn in its place instead.
    const qreal ratio = devicePixelRatioF();
    const QTransform device = painter.deviceTransform();
    // At a ratio of 1.5, a shape at x = 8 starts at device pixel 12 and passes; one at x = 7
    // starts at 10.5 and does not.
    const auto whole = [](qreal v) {
        return std::abs(v - std::round(v)) < 1e-3;
    };
    const bool copiable =
        painter.paintEngine()->type() == QPaintEngine::Raster &&
        device.type() <= QTransform::TxScale && qFuzzyCompare(device.m11(), ratio) &&
        qFuzzyCompare(device.m22(), ratio) && whole(device.dx()) && whole(device.dy());
    if (kind_ == Kind::Rectangle || !copiable) {
        drawShape(painter);
        return;
    }
    // The key must name everything drawShape() depends on, or differing shapes would share one
    // picture.
    const QString key = QStringLiteral("TShape %1 %2x%3 %4 %5 %6")
                            .arg(static_cast<int>(kind_))
                            .arg(width())
                            .arg(height())
                            .arg(penWidth_)
                            .arg(brushColor_.rgba())
                            .arg(ratio);
    QPixmap look;
    if (!QPixmapCache::find(key, &look)) {
        look = QPixmap((QSizeF(size()) * ratio).toSize());
        look.setDevicePixelRatio(ratio);
        // A new pixmap's contents are undefined, and the area outside the outline must let the
        // background through.
        look.fill(Qt::transparent);
        QPainter on(&look);
        drawShape(on);
        on.end();
        // Even if the cache refuses the pixmap, look still holds it for the draw below.
        QPixmapCache::insert(key, look);
    }
    painter.drawPixmap(0, 0, look);
}

void TShape::pressed(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    if (button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton) {
        event->accept();
        emit mousePressed(button);
    } else {
        // Ignored presses go on to the parent widget.
        event->ignore();
    }
}

void TShape::mousePressEvent(QMouseEvent* event) { pressed(event); }

// Qt sends a double-click's second press here instead of to mousePressEvent(), so quick clicking
// would otherwise lose presses.
void TShape::mouseDoubleClickEvent(QMouseEvent* event) { pressed(event); }
