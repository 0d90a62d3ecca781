// Where the panel's board comes from at start: the real ports, or the
// virtual board in their place.
#pragma once

#include "panel/options.h"

#include <cstdio>
#include <memory>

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

// Places `window` beside `panel` on the panel's screen, to its right if it
// fits there, else to its left, else below, else as far right as the screen
// allows; then shows it without taking the focus from the panel.
void showBeside(QWidget& window, const QWidget& panel);

} // namespace ploketa::board
