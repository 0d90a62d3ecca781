// The virtual board's window at start: plugged in and placed beside the panel.
#pragma once

#include "link/pattern.h"

#include <QList>

#include <array>
#include <memory>
#include <optional>

class QWidget;
class TVirtualBoard;

namespace ploketa {
class PortSpace;
}

namespace ploketa::board {

// Plugs a virtual board into the first port of `space`, with its switches
// set as given, and returns its window (not shown yet).
std::unique_ptr<TVirtualBoard> plugVirtualBoard(PortSpace& space,
                                                const std::optional<Pattern>& switches);

// Shows the board's window `board` beside the panel `panel` on the panel's
// screen without taking the focus from it, placed by placeBoard clear of
// `panelControls` and sized to its place, frames counted: once the window
// manager has framed the panel (at most a few seconds' wait), and again once
// it has framed the board, should its frame be other than the panel's. The
// board is a window of its own, with its own taskbar entry.
void showBeside(TVirtualBoard& board, QWidget& panel, const QList<QWidget*>& panelControls);

} // namespace ploketa::board
