// A radio button that reacts to the mouse over its whole area, not only over
// its circle and caption: a click anywhere in its rectangle selects it.
#pragma once

#include <QRadioButton>

class TRadioButton : public QRadioButton {
    Q_OBJECT

public:
    explicit TRadioButton(const QString& text, QWidget* parent = nullptr);

protected:
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;
};
