#include "board/ui/start.h"

#include "board/ui/tvirtual_board.h"
#include "link/port_io.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ploketa::board {

std::unique_ptr<TVirtualBoard>
plugVirtualBoard(PortSpace& space, const std::optional<std::array<bool, 8>>& switches) {
    auto model = std::make_shared<VirtualBoard>();
    if (switches) {
        model->setSwitchesLeftToRight(*switches);
    }
    return std::make_unique<TVirtualBoard>(space, std::move(model));
}

void showBeside(QWidget& window, const QWidget& panel) {
    constexpr int kGap = 8;
    const QRect beside = panel.frameGeometry();
    const QScreen* screen = panel.screen() ? panel.screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // The frame's size is known only once shown; the client size plus what
    // the panel's frame adds is a close guess.
    const QSize frameExtra = beside.size() - panel.size();
    const QSize outer = window.size() + frameExtra;

    QPoint place(beside.right() + 1 + kGap, beside.top());
    if (area.isValid() && !area.contains(QRect(place, outer))) {
        const QPoint left(beside.left() - kGap - outer.width(), beside.top());
        const QPoint below(beside.left(), beside.bottom() + 1 + kGap);
        if (area.contains(QRect(left, outer))) {
            place = left;
        } else if (area.contains(QRect(below, outer))) {
            place = below;
        } else {
            place = QPoint(std::max(area.left(), area.right() + 1 - outer.width()), beside.top());
        }
    }
    window.move(place);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.show();
}

} // namespace ploketa::board
