#include "board/ui/tvirtual_board.h"

#include "board/ui/tswitch.h"
#include "link/port_io.h"
#include "scope/ui/tlogic_view.h"
#include "widgets/look.h"
#include "widgets/reading_order.h"
#include "widgets/tradio_button.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>

using namespace ploketa;

namespace {

const QColor kBoardGreen{0x1E, 0x5C, 0x36};

QLabel* caption(QWidget* parent, const QString& text, int left, int top) {
    auto* l = new QLabel(text, parent);
    l->setFont(look::msSansSerif(16, true));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(palette);
    l->setAlignment(Qt::AlignCenter);
    l->setGeometry(left, top, 49, 20);
    return l;
}

struct PortChoice {
    const char* caption;
    std::int32_t base;
};
constexpr std::array<PortChoice, 3> kPorts{
    {{"LPT1:378", kLpt1Base}, {"LPT2:278", kLpt2Base}, {"LPT3:3BC", kLpt3Base}}};

} // namespace

TVirtualBoard::TVirtualBoard(PortSpace& space, std::shared_ptr<board::VirtualBoard> board,
                             QWidget* parent)
    : QWidget(parent), plug_(space, std::move(board), kLpt1Base) {
    setObjectName(QStringLiteral("VirtualBoard"));
    // Closing the board's window alone leaves the panel running; closing the
    // panel ends the program whether or not this window is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(kSize);
    setFont(look::msSansSerif(11, true));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBoardGreen);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    for (int n = 1; n <= 8; ++n) {
        QLabel* diodeCaption =
            caption(this, QStringLiteral("D%1").arg(n), columnLeft(n), kDiodeTop - 22);
        auto* d = new TShape(TShape::Kind::Circle, this);
        d->setObjectName(QStringLiteral("D%1").arg(n));
        d->setGeometry(columnLeft(n), kDiodeTop, 49, 49);
        d->setPenWidth(2);
        d->setBrushColor(kDark);
        d->setAttribute(Qt::WA_TransparentForMouseEvents);
        // To screen readers a lit diode is a set indicator.
        d->setMeaning(TShape::Meaning::Indicator, kLit);
        access::tieCaption(diodeCaption, d);
        diodes_.at(static_cast<std::size_t>(n - 1)) = d;

        QLabel* switchCaption =
            caption(this, QStringLiteral("P%1").arg(n), columnLeft(n), kSwitchTop - 22);
        auto* s = new TSwitch(this);
        s->setObjectName(QStringLiteral("P%1").arg(n));
        s->setGeometry(QRect(QPoint(columnLeft(n), kSwitchTop), kSwitchSize));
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
    }
    // Tab runs through the switches as they stand, from left to right.
    for (int n = 8; n > 1; --n) {
        setTabOrder(switchControl(n), switchControl(n - 1));
    }

    auto* box = new QGroupBox(QStringLiteral("Plugged into"), this);
    box->setGeometry(kPortBox);
    QPalette boxPalette = box->palette();
    boxPalette.setColor(QPalette::Text, Qt::white); // the title
    box->setPalette(boxPalette);
    for (std::size_t i = 0; i < kPorts.size(); ++i) {
        auto* r = new TRadioButton(QString::fromLatin1(kPorts.at(i).caption), box);
        r->setObjectName(QStringLiteral("LPT%1").arg(i + 1));
        QPalette radioPalette = r->palette();
        radioPalette.setColor(QPalette::Text, Qt::black); // the dot
        r->setPalette(radioPalette);
        r->setGeometry(12 + 120 * static_cast<int>(i), 22, 110, 20);
        r->setChecked(kPorts.at(i).base == kLpt1Base);
        const std::int32_t base = kPorts.at(i).base;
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
    plugInto(kLpt1Base); // names the window

    logic_ = new TLogicView(*recorder_, this);
    logic_->setGeometry(kLogicView);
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
    access::setReadingOrder(this, order);
}

TVirtualBoard::~TVirtualBoard() {
    // The view lets go of the recorder before the recorder goes.
    delete logic_;
}

void TVirtualBoard::plugInto(std::int32_t base) {
    plug_.plugInto(base);
    recorder_->setBase(static_cast<std::uint16_t>(base));
    for (std::size_t i = 0; i < kPorts.size(); ++i) {
        if (kPorts.at(i).base == base) {
            setWindowTitle(QStringLiteral("Virtual board (LPT%1)").arg(i + 1));
        }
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
    const int key = event->key();
    if (key >= Qt::Key_1 && key <= Qt::Key_8) {
        switchControl(key - Qt::Key_0)->toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}
