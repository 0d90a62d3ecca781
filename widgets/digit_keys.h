// The keys 1 to 8 as the windows take them: each stands for diode or
// switch 1 to 8, wherever the focus is.
#pragma once

#include "widgets/key_repeat.h"

#include <optional>

class QKeyEvent;

// The number 1 to 8 that `event` presses, or none: a digit key of the top
// row or of the keypad, also with Shift (the top row's digits come with
// Shift on AZERTY layouts; on others Shift makes them other keys). With
// Control, Alt or Meta it is another command, and a key held down presses
// once (its repeats, as `repeats` tells them, press nothing).
std::optional<int> pressedDigit(const QKeyEvent& event, const KeyRepeat& repeats);

// Whether `event` is one of those keys, pressed or repeated: the window takes
// it, so that no other control sees a repeat as its own.
bool isDigitKey(const QKeyEvent& event);
