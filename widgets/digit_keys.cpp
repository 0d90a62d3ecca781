/*
 * Filters key events by range and modifiers, then drops repeats before computing a digit.
 */
#include "widgets/digit_keys.h"

#include <QKeyEvent>

bool isDigitKey(const QKeyEvent& event) {
    const int key = event.key();
    return key >= Qt::Key_1 && key <= Qt::Key_8 &&
           (event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) == Qt::NoModifier;
}

std::optional<int> pressedDigit(const QKeyEvent& event, const KeyRepeat& repeats) {
    if (!isDigitKey(event) || repeats.isRepeat(event)) {
        return std::nullopt;
    }
    // Qt's digit key codes are consecutive, so Key_3 gives 3.
    return event.key() - Qt::Key_0;
}
