// A filled geometric shape with an outline, pressed with any of the three
// main mouse buttons. To assistive technology (screen readers) a shape is a
// picture, a toggle that the user turns on and off, or a read-only
// indicator; a toggle or indicator is on while its brush has its on colour.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;

class TShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)
    Q_PROPERTY(int penWidth READ penWidth WRITE setPenWidth)

public:
    enum class Kind { Rectangle, Circle, RoundRect };
    enum class Meaning { Picture, Toggle, Indicator };

    explicit TShape(Kind kind, QWidget* parent = nullptr);

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] QColor brushColor() const { return brushColor_; }
    void setBrushColor(const QColor& color);
    [[nodiscard]] int penWidth() const { return penWidth_; }
    void setPenWidth(int width);

    // What the shape stands for to assistive technology, and the brush
    // colour that means "on" for a toggle or an indicator.
    void setMeaning(Meaning meaning, const QColor& onColor = QColor());
    [[nodiscard]] Meaning meaning() const { return meaning_; }
    [[nodiscard]] bool isOn() const {
        return meaning_ != Meaning::Picture && brushColor_ == onColor_;
    }
    // The key that turns a toggle over, told to assistive technology with
    // its toggle action.
    void setToggleKey(const QString& key) { toggleKey_ = key; }
    [[nodiscard]] QString toggleKey() const { return toggleKey_; }
    // Asks for the toggle as its accessibility action does: raises
    // toggleRequested() for a toggle, does nothing otherwise.
    void requestToggle();

    // The outline's path within the widget: inset by half the pen width; a
    // circle on the shorter side, centred; a rounded rectangle with corner
    // ellipses a quarter of the shorter side wide and high.
    [[nodiscard]] QRectF outlineRect() const;
    [[nodiscard]] qreal cornerRadius() const;

signals:
    // Raised on every press of the left, right or middle button anywhere in
    // the widget, the second press of a double-click included.
    void mousePressed(Qt::MouseButton button);
    // Raised when assistive technology asks a toggle to turn over.
    void toggleRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void pressed(QMouseEvent* event);
    void drawShape(QPainter& painter) const;

    Kind kind_;
    QColor brushColor_{Qt::white};
    int penWidth_ = 1;
    Meaning meaning_ = Meaning::Picture;
    QColor onColor_;
    QString toggleKey_;
};
