#include "board/ui/start.h"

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

std::unique_ptr<TVirtualBoard>
plugVirtualBoard(PortSpace& space, const std::optional<std::array<bool, 8>>& switches) {
    auto model = std::make_shared<VirtualBoard>();
    if (switches) {
        model->setSwitchesLeftToRight(*switches);
    }
    return std::make_unique<TVirtualBoard>(space, std::move(model));
}

std::optional<QPoint> placeBeside(const QRect& panel, const QSize& outer, const QRect& area,
                                  int gap) {
    const std::array<QPoint, 3> candidates{
        QPoint(panel.right() + 1 + gap, panel.top()),            // right
        QPoint(panel.left() - gap - outer.width(), panel.top()), // left
        QPoint(panel.left(), panel.bottom() + 1 + gap),          // below
    };
    for (const QPoint& place : candidates) {
        if (area.contains(QRect(place, outer))) {
            return place;
        }
    }
    return std::nullopt;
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
    BesidePlacer(QWidget& window, QWidget& panel)
        : QObject(&window), window_(window), panel_(&panel) {}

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
                // After the expose event has been handled, as the frame
                // extents arrive with it.
                QMetaObject::invokeMethod(
                    this, [this, exposed] { framed(exposed); }, Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void framed(QWindow* exposed) {
        if (panel_ && exposed == panel_->windowHandle()) {
            placeAndShow();
        } else if (exposed == window_.windowHandle()) {
            correct();
        }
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

    void placeAndShow() {
        if (shown_) {
            return;
        }
        shown_ = true;
        if (panel_) {
            // The board's frame is not known before it is shown: the panel's,
            // drawn by the same window manager, stands in for it.
            const QRect panelOuter = outerRect(*panel_);
            const QMargins frame = panel_->windowHandle() != nullptr
                                       ? panel_->windowHandle()->frameMargins()
                                       : QMargins();
            if (const auto place =
                    placeBeside(panelOuter, window_.size().grownBy(frame), area(), kGap)) {
                window_.move(*place); // a window's position is its frame's
                placed_ = true;
            }
        }
        window_.setAttribute(Qt::WA_ShowWithoutActivating);
        window_.show();
        if (QWindow* handle = window_.windowHandle(); handle != nullptr && placed_) {
            if (handle->isExposed()) {
                correct();
            } else {
                handle->installEventFilter(this);
            }
        }
    }

    void correct() {
        QWindow* handle = window_.windowHandle();
        if (!panel_ || handle == nullptr) {
            return;
        }
        const QRect outer = handle->frameGeometry();
        if (const auto place = placeBeside(outerRect(*panel_), outer.size(), area(), kGap);
            place && *place != outer.topLeft()) {
            handle->setFramePosition(*place);
        }
    }

    QWidget& window_;
    QPointer<QWidget> panel_;
    bool shown_ = false;
    bool placed_ = false;
};

} // namespace

void showBeside(QWidget& window, QWidget& panel) { (new BesidePlacer(window, panel))->start(); }

} // namespace ploketa::board
