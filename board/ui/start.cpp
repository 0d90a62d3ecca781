#include "board/ui/start.h"

#include "board/ui/tvirtual_board.h"
#include "link/port_io.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ploketa::board {

bool wantVirtualBoard(const Options& options, int realPorts, std::FILE* err) {
    bool virtualBoard = false;
    switch (options.board) {
    case BoardChoice::Virtual:
        virtualBoard = true;
        break;
    case BoardChoice::Hardware:
        virtualBoard = false;
        break;
    case BoardChoice::Auto:
        virtualBoard = realPorts == 0;
        if (virtualBoard) {
            std::fputs("ploketa: no parallel port could be opened; using the virtual board "
                       "at LPT1\n",
                       err);
        } else {
            std::fprintf(err,
                         "ploketa: using the real parallel ports (%d of 3 opened); no virtual "
                         "board\n",
                         realPorts);
        }
        break;
    }
    if (!virtualBoard && options.switches) {
        std::fputs("ploketa: --switches sets the virtual board's switches; ignored with the "
                   "real ports\n",
                   err);
    }
    std::fflush(err);
    return virtualBoard;
}

std::unique_ptr<TVirtualBoard> plugVirtualBoard(PortSpace& space, const Options& options) {
    auto model = std::make_shared<VirtualBoard>();
    if (options.switches) {
        model->setSwitchesLeftToRight(*options.switches);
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
