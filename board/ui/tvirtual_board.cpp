#include "board/ui/tvirtual_board.h"

#include "board/ui/board_layout.h"
#include "board/ui/tswitch.h"
#include "link/port_io.h"
#include "scope/ui/tlogic_view.h"
#include "widgets/digit_keys.h"
#include "widgets/look.h"
#include "widgets/reading_order.h"
#include "widgets/tradio_button.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace ploketa;

namespace {

const QColor kBoardGreen{0x1E, 0x5C, 0x36};

QLabel* caption(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setFont(look::msSansSerif(16, true));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(palette);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QString latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TVirtualBoard::TVirtualBoard(PortSpace& space, std::shared_ptr<board::VirtualBoard> board,
                             QWidget* parent)
    : QWidget(parent), plug_(space, std::move(board), kLptPorts[0].base) {
    setObjectName(QStringLiteral("VirtualBoard"));
    // Closing the board's window alone leaves the panel running; closing the
    // panel ends the program whether or not this window is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(kSize);
    setMinimumSize(board::BoardLayout::kSmallest);
    setFont(look::msSansSerif(11, true));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBoardGreen);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    // The controls take the room the window gives them (see boardLayout);
    // in a window smaller than they need, they scroll.
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName(QStringLiteral("scrollArea"));
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setFocusPolicy(Qt::NoFocus);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("content"));
    content_->setMinimumSize(board::BoardLayout::kUsable);
    scrollArea_->setWidget(content_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollArea_);
    QWidget* const area = content_;

    for (int n = 1; n <= 8; ++n) {
        QLabel* diodeCaption = caption(area, QStringLiteral("D%1").arg(n));
        auto* d = new TShape(TShape::Kind::Circle, area);
        d->setObjectName(QStringLiteral("D%1").arg(n));
        d->setPenWidth(2);
        d->setBrushColor(kDark);
        d->setAttribute(Qt::WA_TransparentForMouseEvents);
        // To screen readers a lit diode is a set indicator.
        d->setMeaning(TShape::Meaning::Indicator, kLit);
        access::tieCaption(diodeCaption, d);
        diodes_.at(static_cast<std::size_t>(n - 1)) = d;
        diodeCaptions_.at(static_cast<std::size_t>(n - 1)) = diodeCaption;

        QLabel* switchCaption = caption(area, QStringLiteral("P%1").arg(n));
        auto* s = new TSwitch(area);
        s->setObjectName(QStringLiteral("P%1").arg(n));
        s->setToolTip(QStringLiteral("Switch %1 (key %1)").arg(n));
        access::tieCaption(switchCaption, s);
        s->setChecked(plug_.board().switchOn(n));
        connect(s, &TSwitch::toggled, this, [this, n](bool on) {
            this->board().setSwitch(n, on);
            // Select may have moved with no port access: the view learns it
            // from the board.
            recorder_->seed(this->board().dataRegister(), this->board().read(1));
        });
        switches_.at(static_cast<std::size_t>(n - 1)) = s;
        switchCaptions_.at(static_cast<std::size_t>(n - 1)) = switchCaption;
    }
    // Tab runs through the switches as they stand, from left to right.
    for (int n = 8; n > 1; --n) {
        setTabOrder(switchControl(n), switchControl(n - 1));
    }

    auto* box = new QGroupBox(QStringLiteral("Plugged into"), area);
    portBox_ = box;
    QPalette boxPalette = box->palette();
    boxPalette.setColor(QPalette::Text, Qt::white); // the title
    box->setPalette(boxPalette);
    for (std::size_t i = 0; i < kLptCount; ++i) {
        const LptPort& port = kLptPorts.at(i);
        auto* r = new TRadioButton(latin1(port.caption), box);
        r->setObjectName(latin1(port.name));
        QPalette radioPalette = r->palette();
        radioPalette.setColor(QPalette::Text, Qt::black); // the dot
        r->setPalette(radioPalette);
        r->setChecked(i == 0);
        const std::int32_t base = port.base;
        connect(r, &QRadioButton::toggled, this, [this, base](bool checked) {
            if (checked) {
                plugInto(base);
            }
        });
        ports_.at(i) = r;
    }

    // The port path only records; the window catches up at the view's
    // frames, so that drawing never delays a transfer's write, and sleeps
    // with the view while the port is still.
    recorder_ = std::make_unique<scope::SampleRecorder>(
        space, [model = &plug_.board()] { return model->now(); });
    recorder_->seed(plug_.board().dataRegister(), plug_.board().read(1));
    plugInto(kLptPorts[0].base); // names the window

    logic_ = new TLogicView(*recorder_, area);
    connect(logic_, &TLogicView::advanced, this, &TVirtualBoard::refresh);
    refresh();

    // Screen readers meet the diodes and switches as they stand, from 8 on
    // the left, then the port and the lines.
    QList<QWidget*> order;
    for (int n = 8; n >= 1; --n) {
        order.append(diode(n));
    }
    for (int n = 8; n >= 1; --n) {
        order.append(switchControl(n));
    }
    order << box << logic_;
    access::setReadingOrder(area, order);

    applyLayout();
    content_->installEventFilter(this);
}

void TVirtualBoard::applyLayout() {
    const board::BoardLayout l = board::boardLayout(content_->size());
    for (std::size_t i = 0; i < 8; ++i) {
        diodeCaptions_.at(i)->setGeometry(l.diodeCaptions.at(i));
        diodes_.at(i)->setGeometry(l.diodes.at(i));
        switchCaptions_.at(i)->setGeometry(l.switchCaptions.at(i));
        switches_.at(i)->setGeometry(l.switches.at(i));
    }
    portBox_->setGeometry(l.portBox);
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        ports_.at(i)->setGeometry(l.ports.at(i));
    }
    logic_->setGeometry(l.logicView);
}

bool TVirtualBoard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Resize) {
        applyLayout();
    }
    return QWidget::eventFilter(watched, event);
}

TVirtualBoard::~TVirtualBoard() {
    // The view lets go of the recorder before the recorder goes.
    delete logic_;
}

void TVirtualBoard::plugInto(std::int32_t base) {
    plug_.plugInto(base);
    recorder_->setBase(static_cast<std::uint16_t>(base));
    if (const auto lpt = lptAt(static_cast<std::uint32_t>(base))) {
        setWindowTitle(QStringLiteral("Virtual board (%1)").arg(latin1(kLptPorts.at(*lpt).name)));
    }
}

void TVirtualBoard::refresh() {
    for (int n = 1; n <= 8; ++n) {
        const QColor& wanted = board().diode(n) ? kLit : kDark;
        if (diode(n)->brushColor() != wanted) {
            diode(n)->setBrushColor(wanted);
        }
    }
}

void TVirtualBoard::keyPressEvent(QKeyEvent* event) {
    // Keys 1 to 8 flip switches 1 to 8, as the panel's press its diodes.
    if (isDigitKey(*event)) {
        if (const std::optional<int> n = pressedDigit(*event, keyRepeat_)) {
            switchControl(*n)->toggle();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TVirtualBoard::keyReleaseEvent(QKeyEvent* event) {
    keyRepeat_.released(*event);
    QWidget::keyReleaseEvent(event);
}
