// Where the panel's board comes from at start: the real ports, or the
// virtual board in their place.
#pragma once

#include "panel/options.h"

#include <QPoint>
#include <QRect>

#include <cstdio>
#include <memory>
#include <optional>

class QWidget;
class TVirtualBoard;

namespace ploketa {
class PortSpace;
}

namespace ploketa::board {

// Whether the virtual board is to be used, given the choice on the command
// line and how many real ports could be opened. With the automatic choice,
// says which board it is and why in one line on `err`; warns there too when
// switches are given for a board that is not virtual.
bool wantVirtualBoard(const Options& options, int realPorts, std::FILE* err);

// Plugs a virtual board into LPT1 of `space`, with the switches of the
// command line, and returns its window (not shown yet).
std::unique_ptr<TVirtualBoard> plugVirtualBoard(PortSpace& space, const Options& options);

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
