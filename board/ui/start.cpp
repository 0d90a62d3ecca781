#include "board/ui/start.h"

#include "board/ui/board_layout.h"
#include "board/ui/placement.h"
#include "board/ui/tvirtual_board.h"
#include "link/port_io.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <array>

namespace ploketa::board {

std::unique_ptr<TVirtualBoard> plugVirtualBoard(PortSpace& space,
                                                const std::optional<Pattern>& switches) {
    auto model = std::make_shared<VirtualBoard>();
    if (switches) {
        model->setSwitches(*switches);
    }
    return std::make_unique<TVirtualBoard>(space, std::move(model));
}

namespace {

constexpr int kGap = 8;
// How long the board waits for the window manager to frame the panel.
constexpr int kFrameWaitMs = 3000;

// Places the board beside the panel in two steps: when the panel is on
// screen with its frame (its size known only then), and when the board is,
// should its own frame differ from the guess.
class BesidePlacer : public QObject {
public:
    BesidePlacer(TVirtualBoard& board, QWidget& panel, const QList<QWidget*>& controls)
        : QObject(&board), board_(board), panel_(&panel) {
        for (QWidget* c : controls) {
            controls_.append(c);
        }
    }

    void start() {
        QWindow* panelWindow = panel_->windowHandle();
        if (panelWindow == nullptr || panelWindow->isExposed()) {
            placeAndShow();
            return;
        }
        panelWindow->installEventFilter(this);
        QTimer::singleShot(kFrameWaitMs, this, [this] { placeAndShow(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            auto* exposed = static_cast<QWindow*>(watched);
            if (exposed->isExposed()) {
                exposed->removeEventFilter(this);
                if (exposed != board_.windowHandle()) {
                    // The panel is framed and placed by the time it shows:
                    // the board goes up at once, before the panel's first
                    // paint, so that the display maps both windows before it
                    // draws either.
                    placeAndShow();
                } else {
                    // After the expose event has been handled, as the frame
                    // extents arrive with it.
                    QMetaObject::invokeMethod(
                        this, [this, exposed] { framed(exposed); }, Qt::QueuedConnection);
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void framed(QWindow* exposed) {
        if (exposed == board_.windowHandle()) {
            place(board_.windowHandle()->frameMargins());
            // A window manager may have stacked it under the panel, which has
            // the focus; over the panel's margin it must show.
            board_.raise();
            finish();
        }
    }

    // The board stands in its place with its own frame: nothing is left to
    // wait for.
    void finish() {
        if (panel_ && panel_->windowHandle() != nullptr) {
            panel_->windowHandle()->removeEventFilter(this);
        }
        if (board_.windowHandle() != nullptr) {
            board_.windowHandle()->removeEventFilter(this);
        }
        deleteLater();
    }

    [[nodiscard]] QRect area() const {
        const QScreen* screen =
            panel_ && panel_->screen() ? panel_->screen() : QGuiApplication::primaryScreen();
        return screen ? screen->availableGeometry() : QRect();
    }

    [[nodiscard]] static QRect outerRect(QWidget& w) {
        QWindow* handle = w.windowHandle();
        return handle != nullptr ? handle->frameGeometry() : w.frameGeometry();
    }

    // The panel's controls on the screen, as far as its window shows them,
    // and its title bar, by which the user moves it.
    [[nodiscard]] QList<QRect> keepClear() const {
        QList<QRect> rects;
        const QRect client = panel_->geometry();
        for (const QPointer<QWidget>& c : controls_) {
            if (c && c->isVisible()) {
                rects.append(QRect(c->mapToGlobal(QPoint(0, 0)), c->size()).intersected(client));
            }
        }
        const QRect outer = outerRect(*panel_);
        rects.append(QRect(outer.left(), outer.top(), outer.width(), client.top() - outer.top()));
        return rects;
    }

    // Places the board with its frame of `frame`, and gives its window the
    // size the place has room for.
    void place(const QMargins& frame) {
        if (!panel_) {
            return;
        }
        const BoardSizes sizes{BoardLayout::kFull.grownBy(frame),
                               BoardLayout::kUsable.grownBy(frame),
                               BoardLayout::kSmallest.grownBy(frame)};
        const Placement placed = placeBoard(outerRect(*panel_), keepClear(), sizes, area(), kGap);
        const QSize client = placed.outer.size().shrunkBy(frame);
        if (board_.size() != client) {
            board_.resize(client);
        }
        if (QWindow* handle = board_.windowHandle(); handle != nullptr && board_.isVisible()) {
            if (handle->framePosition() != placed.outer.topLeft()) {
                handle->setFramePosition(placed.outer.topLeft());
            }
        } else {
            board_.move(placed.outer.topLeft()); // a window's position is its frame's
        }
    }

    void placeAndShow() {
        if (shown_) {
            return;
        }
        shown_ = true;
        if (!panel_ || !panel_->isVisible()) {
            // The panel closed before it showed (a quit signal at start-up,
            // an expose that came late): a board shown now would stand
            // alone, and would take back the application's quit.
            finish();
            return;
        }
        // The board's frame is not known before it is shown: the panel's,
        // drawn by the same window manager, stands in for it.
        place(panel_->windowHandle() != nullptr ? panel_->windowHandle()->frameMargins()
                                                : QMargins());
        board_.setAttribute(Qt::WA_ShowWithoutActivating);
        board_.show();
        QWindow* handle = board_.windowHandle();
        if (handle == nullptr) {
            finish();
        } else if (handle->isExposed()) {
            place(handle->frameMargins());
            board_.raise();
            finish();
        } else {
            handle->installEventFilter(this);
        }
    }

    TVirtualBoard& board_;
    QPointer<QWidget> panel_;
    QList<QPointer<QWidget>> controls_;
    bool shown_ = false;
};

} // namespace

void showBeside(TVirtualBoard& board, QWidget& panel, const QList<QWidget*>& panelControls) {
    (new BesidePlacer(board, panel, panelControls))->start();
}

} // namespace ploketa::board
