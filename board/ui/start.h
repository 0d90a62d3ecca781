// The virtual board's window at start: plugged in and placed beside the panel.
#pragma once

#include <array>
#include <memory>
#include <optional>

class QWidget;
class TVirtualBoard;

namespace ploketa {
class PortSpace;
}

namespace ploketa::board {

// Plugs a virtual board into LPT1 of `space`, with its switches 8 .. 1 set
// as given (left to right, as the panel shows them), and returns its window
// (not shown yet).
std::unique_ptr<TVirtualBoard> plugVirtualBoard(PortSpace& space,
                                                const std::optional<std::array<bool, 8>>& switches);

// Places `window` beside `panel` on the panel's screen, to its right if it
// fits there, else to its left, else below, else as far right as the screen
// allows; then shows it without taking the focus from the panel.
void showBeside(QWidget& window, const QWidget& panel);

} // namespace ploketa::board
