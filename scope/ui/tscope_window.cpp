/*
 * Shows a logic view in a window of its own under a row of buttons, fed either by a recorder the
 * window makes over a port space or by one the caller lends. Both constructors end in build(),
 * which makes the widgets and connects them. The paused state is the view's: the button passes a
 * request on, and the view's pausedChanged sets the button and its caption. A view refers to its
 * recorder throughout its life, so it has to be destroyed before that recorder.
 */
#include "scope/ui/tscope_window.h"

#include "scope/ui/tlogic_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TScopeWindow::TScopeWindow(ploketa::PortSpace& space, QWidget* parent)
    : QWidget(parent), recorder_(std::make_unique<ploketa::scope::SampleRecorder>(space)) {
    setWindowTitle(QStringLiteral("Logic view"));
    // Closing it leaves the panel running; closing the panel ends the
    // program with this window open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    build(*recorder_);
}

TScopeWindow::TScopeWindow(ploketa::scope::SampleRecorder& recorder, const QString& title,
                           QWidget* parent)
    : QWidget(parent) {
    setWindowTitle(title);
    // recorder_ stays null on this path: the samples belong to the caller, and the window frees
    // nothing but its widgets.
    build(recorder);
}

void TScopeWindow::build(ploketa::scope::SampleRecorder& recorder) {
    setObjectName(QStringLiteral("ScopeWindow"));
    resize(900, 400);

    view_ = new TLogicView(recorder, this);
    pause_ = new QPushButton(QStringLiteral("&Pause"), this);
    pause_->setObjectName(QStringLiteral("Pause"));
    pause_->setCheckable(true);
    auto* zoomIn = new QPushButton(QStringLiteral("Zoom &in"), this);
    auto* zoomOut = new QPushButton(QStringLiteral("Zoom &out"), this);
    auto* fit = new QPushButton(QStringLiteral("&Fit last transfer"), this);
    auto* clear = new QPushButton(QStringLiteral("&Clear cursors"), this);
    auto* save = new QPushButton(QStringLiteral("&Save\u2026"), this);
    save->setObjectName(QStringLiteral("Save"));
    auto* hint = new QLabel(
        QStringLiteral("Click: cursor 1 \u00b7 shift-click: cursor 2 \u00b7 wheel: zoom \u00b7 "
                       "drag: scroll \u00b7 space: pause"),
        this);

    auto* bar = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(pause_), static_cast<QWidget*>(zoomIn),
                       static_cast<QWidget*>(zoomOut), static_cast<QWidget*>(fit),
                       static_cast<QWidget*>(clear), static_cast<QWidget*>(save)}) {
        // Tab reaches the buttons but a click doesn't focus them, so after a click the space bar
        // and arrow keys still go to the view.
        w->setFocusPolicy(Qt::TabFocus);
        bar->addWidget(w);
    }
    bar->addSpacing(12);
    bar->addWidget(hint, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(view_, 1);

    connect(pause_, &QPushButton::toggled, view_, &TLogicView::setPaused);
    // The way back from view to button. It can't circle for ever, as setChecked() emits toggled
    // only when the state differs.
    connect(view_, &TLogicView::pausedChanged, this, [this](bool paused) {
        pause_->setChecked(paused);
        pause_->setText(paused ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
    });
    connect(zoomIn, &QPushButton::clicked, view_, [this] { view_->zoom(0.5); });
    connect(zoomOut, &QPushButton::clicked, view_, [this] { view_->zoom(2.0); });
    connect(fit, &QPushButton::clicked, view_, &TLogicView::fitLastTransfer);
    connect(clear, &QPushButton::clicked, view_, &TLogicView::clearCursors);
    connect(save, &QPushButton::clicked, view_, &TLogicView::saveDialog);
    view_->setFocus();
}

// Members are destroyed before the QWidget base deletes its children, so without this delete an
// owned recorder would go while the view still refers to it.
TScopeWindow::~TScopeWindow() {
    // The view lets go of the recorder before the recorder goes.
    delete view_;
}

namespace ploketa::scope {

std::unique_ptr<TScopeWindow> openScopeWindow(PortSpace& space, bool wanted) {
    if (!wanted) {
        return nullptr;
    }
    auto window = std::make_unique<TScopeWindow>(space);
    // Has to be set before show(), which is when it takes effect.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->show();
    return window;
}

} // namespace ploketa::scope
