#include "widgets/key_repeat.h"

#include <QKeyEvent>

bool KeyRepeat::isRepeat(const QKeyEvent& press) const {
    if (press.isAutoRepeat()) {
        return true;
    }
    // No event of a real keyboard has the time 0; events made up in a
    // program, which carry no time, are each a press of their own.
    return time_ != 0 && press.timestamp() == time_ && press.key() == key_ &&
           press.nativeScanCode() == scanCode_;
}

void KeyRepeat::released(const QKeyEvent& release) {
    key_ = release.key();
    scanCode_ = release.nativeScanCode();
    time_ = release.timestamp();
}
