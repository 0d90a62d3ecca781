// Colours and fonts of the panel, each named once.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

namespace ploketa::look {

inline const QColor kWhite{0xFF, 0xFF, 0xFF};  // diode off, switch not set
inline const QColor kRed{0xFF, 0x00, 0x00};    // diode on, heading
inline const QColor kBlue{0x00, 0x00, 0xFF};   // switch read as 1, area titles
inline const QColor kYellow{0xFF, 0xFF, 0x00}; // window background
inline const QColor kMoneyGreen{0xC0, 0xDC, 0xC0};
inline const QColor kGreen{0x00, 0x80, 0x00};
inline const QColor kPurple{0x80, 0x00, 0x80};
// The desktop's colours of an inactive title bar's gradient and of window
// text, as a classic desktop shows them.
inline const QColor kGradientInactiveCaption{0xD7, 0xE4, 0xF2};
inline const QColor kWindowText{0x00, 0x00, 0x00};

// "MS Sans Serif", drawn with Liberation Sans where it is missing.
QFont msSansSerif(int pixelHeight, bool bold);
// "Arial Black", drawn with the heaviest DejaVu Sans where it is missing.
QFont arialBlack(int pixelHeight);

// `palette` with every role of every group set, so that a widget given it
// shows these colours and nothing of its parents' (the window's yellow).
QPalette standalone(const QPalette& palette);

// The widget style the panel is drawn in: the plain classic one.
inline constexpr const char* kStyle = "Windows";

} // namespace ploketa::look
