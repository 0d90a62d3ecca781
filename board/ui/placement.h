// Where the virtual board's window opens: pure arithmetic over rectangles in
// the desktop's (device-independent) pixels, with no window involved.
#pragma once

#include <QList>
#include <QRect>
#include <QSize>

namespace ploketa::board {

// The outer sizes (frame included) the board's window can take: its full
// size; the smallest at which everything shows, the diodes and switches at
// a usable size, the logic view narrower and shorter; and the smallest of
// all, where its content scrolls.
struct BoardSizes {
    QSize full;
    QSize usable;
    QSize smallest;
};

struct Placement {
    enum class Kind {
        Beside,        // at full size, right of, left of, below or above the panel
        BesideSmaller, // beside the panel, smaller
        OverMargin,    // over the panel's empty margin, clear of its controls
        Scrolling,     // clear of the controls, smaller than usable: it scrolls
        Covering,      // nowhere clear of the controls: as little over them as can be
    };
    QRect outer; // the board's frame
    Kind kind;
};

// Places the board's frame within `area` (the screen less its panels):
//  1. at full size, `gap` pixels right of the panel's frame `panel` (tops
//     aligned), else left of it, else below it (left edges aligned), else
//     above it;
//  2. else beside the panel as large as fits, at least the usable size;
//  3. else clear of the panel's controls `controls` (the title bar among
//     them) by `gap`, over its empty margin, at least the usable size;
//  4. else clear of them at any size down to the smallest, scrolling;
//  5. else at the smallest size where it covers the least of them.
// Among the places of one step the largest size wins, then the highest, then
// the one nearest the panel's top right corner; within its room the board
// stands as near the panel's top left corner as it can.
Placement placeBoard(const QRect& panel, const QList<QRect>& controls, const BoardSizes& sizes,
                     const QRect& area, int gap);

// The rectangles within `area` that meet none of `obstacles`, each as large
// as it can grow (each maximal at least in height).
QList<QRect> freeRects(const QRect& area, const QList<QRect>& obstacles);

} // namespace ploketa::board
