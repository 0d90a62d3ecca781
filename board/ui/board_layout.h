// The places of the virtual board's controls for a given size of its
// window's content. At its full size (545 x 462) the diodes and switches
// stand 64 pixels apart; a narrower board brings them closer, down to 40
// pixels, the diodes and switches shrinking with the distance; the logic
// view takes what is left below them. Below the usable size the content
// keeps that size and the window scrolls it.
#pragma once

#include "link/lpt_ports.h"

#include <QRect>
#include <QSize>

#include <algorithm>
#include <array>

namespace ploketa::board {

struct BoardLayout {
    static constexpr QSize kFull{545, 462};
    static constexpr int kMargin = 16; // around the content
    // Every port's button wide enough for its caption ("LPT1:378"), with
    // the gap between two buttons, and the port box's margins.
    static constexpr int kLeastPortStep = 80 + 10;
    static constexpr int kPortBoxMargins = 24;
    // The least usable width holds the eight diodes at their least distance
    // and every port's button.
    static constexpr QSize kUsable{
        std::max(353, 2 * kMargin + kPortBoxMargins + static_cast<int>(kLptCount) * kLeastPortStep),
        296};
    // The smallest the window's content area can be made; it scrolls then.
    static constexpr QSize kSmallest{160, 120};
    static constexpr int kFullPitch = 64;
    static constexpr int kLeastPitch = 40;
    static constexpr int kLeastLogicHeight = 80;

    int pitch = kFullPitch; // from one column to the next
    // Index n - 1 for diode, switch and caption n (1 at the right).
    std::array<QRect, 8> diodes{};
    std::array<QRect, 8> diodeCaptions{};
    std::array<QRect, 8> switches{};
    std::array<QRect, 8> switchCaptions{};
    QRect portBox;
    PerLpt<QRect> ports{}; // within portBox, one a port
    QRect logicView;
};

// The layout of content of `size` (at least kUsable; a larger one gives the
// room beyond the full size to the logic view).
BoardLayout boardLayout(QSize size);

} // namespace ploketa::board
