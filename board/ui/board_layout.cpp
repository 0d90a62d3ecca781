#include "board/ui/board_layout.h"

#include <algorithm>

namespace ploketa::board {

namespace {
constexpr int kMargin = BoardLayout::kMargin;
constexpr int kFullInner = BoardLayout::kFull.width() - 2 * kMargin; // 513
constexpr int kCaptionHeight = 20;
// The fixed heights above the logic view besides the diodes' and switches'
// (captions, gaps, the port box), and below it.
constexpr int kAboveLogicView = 28 + 11 + kCaptionHeight + 2 + 12 + 50 + 10;
constexpr int kBelowLogicView = 12;
} // namespace

BoardLayout boardLayout(QSize size) {
    size = size.expandedTo(BoardLayout::kUsable);
    BoardLayout l;
    const int inner = size.width() - 2 * kMargin;
    // As wide apart as the width allows, and no wider than leaves the logic
    // view its least height.
    const auto sideAt = [](int pitch) {
        // 49 pixels wide at the full distance of 64.
        return (49 * pitch + BoardLayout::kFullPitch / 2) / BoardLayout::kFullPitch;
    };
    const auto heightAt = [&sideAt](int pitch) {
        return kBelowLogicView + kAboveLogicView + sideAt(pitch) + pitch +
               BoardLayout::kLeastLogicHeight;
    };
    l.pitch = std::clamp(inner * BoardLayout::kFullPitch / kFullInner, BoardLayout::kLeastPitch,
                         BoardLayout::kFullPitch);
    while (l.pitch > BoardLayout::kLeastPitch && heightAt(l.pitch) > size.height()) {
        --l.pitch;
    }
    const int side = sideAt(l.pitch);
    const int captionWidth = std::min(49, l.pitch);
    const int diodeTop = 28;
    const int switchCaptionTop = diodeTop + side + 11;
    const int switchTop = switchCaptionTop + kCaptionHeight + 2;
    for (int n = 1; n <= 8; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        const int left = kMargin + l.pitch * (8 - n);
        const int captionLeft = left + (side - captionWidth) / 2;
        l.diodeCaptions.at(i) = QRect(captionLeft, diodeTop - 22, captionWidth, kCaptionHeight);
        l.diodes.at(i) = QRect(left, diodeTop, side, side);
        l.switchCaptions.at(i) = QRect(captionLeft, switchCaptionTop, captionWidth, kCaptionHeight);
        l.switches.at(i) = QRect(left, switchTop, side, l.pitch);
    }
    l.portBox = QRect(kMargin, switchTop + l.pitch + 12, inner, 50);
    const int step =
        std::min(120, (inner - BoardLayout::kPortBoxMargins) / static_cast<int>(kLptCount));
    for (std::size_t i = 0; i < kLptCount; ++i) {
        l.ports.at(i) = QRect(12 + step * static_cast<int>(i), 22, step - 10, 20);
    }
    const int logicTop = l.portBox.bottom() + 1 + 10;
    l.logicView = QRect(kMargin, logicTop, inner, size.height() - logicTop - kBelowLogicView);
    return l;
}

} // namespace ploketa::board
