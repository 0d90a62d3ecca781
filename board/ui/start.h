// The virtual board's window at start: plugged in and placed beside the panel.
#pragma once

#include <QPoint>
#include <QRect>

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

// Where a window whose outer size (frame included) is `outer` goes so that it
// stands `gap` pixels beside the panel's outer rectangle `panel`, within
// `area`: to the right of the panel if it fits there, else to its left,
// else below it. The top left corner of the window's frame; nothing where it
// fits nowhere without covering the panel.
std::optional<QPoint> placeBeside(const QRect& panel, const QSize& outer, const QRect& area,
                                  int gap);

// Shows `window` beside `panel` on the panel's screen without taking the
// focus from it, frames counted: once the window manager has framed the
// panel (at most a few seconds' wait), and again once it has framed the
// window, should its frame be other than the panel's. Where the window fits
// nowhere beside the panel, the window manager places it.
void showBeside(QWidget& window, QWidget& panel);

} // namespace ploketa::board
