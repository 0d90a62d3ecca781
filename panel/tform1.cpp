// The window's event handlers.
#include "panel/tform1.h"

#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/wait.h"
#include "widgets/digit_keys.h"
#include "widgets/look.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

using namespace ploketa;

// A window is active before the user can act in it, so each of the user's
// actions below begins with the first activation. Without a window manager
// a click can reach the window before the activation it causes, which then
// finds the start state made and leaves the click's effect alone.
void TForm1::changeEvent(QEvent* event) {
    // The first activation only: the window becoming active again later,
    // after another program had the focus, is no new start.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        activateOnce();
    }
    QWidget::changeEvent(event);
}

void TForm1::activateOnce() {
    if (activated_) {
        return;
    }
    activated_ = true;
    Aktiviranje_Forme();
    emit readyChanged();
    emit portChanged();
    emit diodesChanged();
}

void TForm1::Aktiviranje_Forme() {
    selectPort(kLptPorts[0].base);
    Stanje_dioda.clear();
    PortOut(static_cast<std::uint16_t>(Port_podataka), 0x00);
}

void TForm1::noteInterleaving() {
    if (TransferScope::depth() > 0) {
        ++interleavings_;
    }
}

void TForm1::toggleDiode(int n) {
    activateOnce();
    TShape* d = diode(n);
    if (d->brushColor() == look::kWhite) {
        d->setBrushColor(look::kRed);
        Stanje_dioda[n] = 1;
    } else {
        d->setBrushColor(look::kWhite);
        Stanje_dioda[n] = 0;
    }
    noteInterleaving();
    emit diodesChanged();
}

void TForm1::Dioda1() { toggleDiode(1); }
void TForm1::Dioda2() { toggleDiode(2); }
void TForm1::Dioda3() { toggleDiode(3); }
void TForm1::Dioda4() { toggleDiode(4); }
void TForm1::Dioda5() { toggleDiode(5); }
void TForm1::Dioda6() { toggleDiode(6); }
void TForm1::Dioda7() { toggleDiode(7); }
void TForm1::Dioda8() { toggleDiode(8); }

void TForm1::choosePort(std::int32_t base) {
    activateOnce();
    selectPort(base);
    noteInterleaving();
    emit portChanged();
}

static_assert(kLptCount >= TForm1::kPortButtons, "the panel offers the table's first ports");

void TForm1::RadioButton1Click() { choosePort(kLptPorts[0].base); }
void TForm1::RadioButton2Click() { choosePort(kLptPorts[1].base); }
void TForm1::RadioButton3Click() { choosePort(kLptPorts[2].base); }

void TForm1::pressDiode(int n) {
    using Handler = void (TForm1::*)();
    static constexpr std::array<Handler, 8> kHandlers{
        &TForm1::Dioda1, &TForm1::Dioda2, &TForm1::Dioda3, &TForm1::Dioda4,
        &TForm1::Dioda5, &TForm1::Dioda6, &TForm1::Dioda7, &TForm1::Dioda8};
    (this->*kHandlers.at(static_cast<std::size_t>(n - 1)))();
}

template <typename Transfer> bool TForm1::runTransfer(Transfer transfer) {
    activateOnce();
    // A press beyond the deepest nesting is let go: the transfers under way
    // finish, and the next press starts a new one.
    if (!TransferScope::roomForAnother()) {
        return false;
    }
    noteInterleaving();
    {
        TransferScope scope;
        transfer();
    }
    if (TransferScope::depth() == 0) {
        emit transfersEnded();
        if (closePending_) {
            closePending_ = false;
            close();
        }
    }
    return true;
}

void TForm1::Posalji_na_diode() {
    if (runTransfer([] { ploketa::Posalji_na_diode(); })) {
        emit written();
    }
}

void TForm1::Ocitaj_prekidace() {
    if (runTransfer([this] { ploketa::Ocitaj_prekidace(*this); })) {
        emit switchesRead();
    }
}

void TForm1::Sacekaj(std::int32_t ms) { ploketa::Sacekaj(ms); }

void TForm1::Inicijaliziraj_ocitanja() { ploketa::Inicijaliziraj_ocitanja(*this); }

void TForm1::Ocitaj_bit() { ploketa::Ocitaj_bit(); }

void TForm1::setSwitchIndicator(int n, bool set) {
    TShape* indicator = switchIndicator(n);
    const QColor colour = set ? look::kBlue : look::kWhite;
    if (indicator->brushColor() != colour) {
        indicator->setBrushColor(colour);
        emit switchesChanged();
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A transfer under way runs to its end with the window on screen; the
    // window closes when the outermost one has finished.
    if (TransferScope::depth() > 0) {
        closePending_ = true;
        event->ignore();
        return;
    }
    closed_ = true;
    QWidget::closeEvent(event);
}

bool TForm1::focusNextPrevChild(bool next) {
    // Tab runs through the write button, the selected port (its siblings are
    // reached with the arrow keys) and the read button.
    QRadioButton* selected = RadioButton1;
    for (QRadioButton* r : {RadioButton1, RadioButton2, RadioButton3}) {
        if (r->isChecked()) {
            selected = r;
        }
    }
    const std::array<QWidget*, 3> chain{Upisi, selected, Ocitaj};
    const auto it = std::find(chain.begin(), chain.end(), focusWidget());
    const int count = static_cast<int>(chain.size());
    int index = 0;
    if (it == chain.end()) {
        index = next ? 0 : count - 1;
    } else {
        const int current = static_cast<int>(it - chain.begin());
        index = (current + (next ? 1 : count - 1)) % count;
    }
    chain.at(static_cast<std::size_t>(index))
        ->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

namespace {

// Enter on the main keyboard or on the keypad (which Qt marks with the
// keypad modifier), as Return.
bool isPlainEnter(const QKeyEvent* key) {
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Arrow keys, also those of the keypad: -1 for Up and Left, +1 for Down and
// Right, 0 for anything else.
int portGroupStep(const QKeyEvent* key) {
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        return 0;
    }
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        return -1;
    case Qt::Key_Down:
    case Qt::Key_Right:
        return 1;
    default:
        return 0;
    }
}

} // namespace

bool TForm1::moveInPortGroup(QRadioButton* from, int step) {
    // As the classic toolkit's radio groups: the arrows move round the group,
    // wrapping at both ends, and select as they go (which is the click that
    // chooses the port).
    const std::array<QRadioButton*, kPortButtons> group{RadioButton1, RadioButton2, RadioButton3};
    const auto it = std::find(group.begin(), group.end(), from);
    if (it == group.end() || step == 0) {
        return false;
    }
    const int count = static_cast<int>(group.size());
    const int index = (static_cast<int>(it - group.begin()) + step + count) % count;
    QRadioButton* to = group.at(static_cast<std::size_t>(index));
    to->setFocus(Qt::TabFocusReason);
    if (!to->isChecked()) {
        to->click();
    }
    return true;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return QWidget::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((watched == Upisi || watched == Ocitaj) && isPlainEnter(key) &&
        !keyRepeat_.isRepeat(*key)) {
        static_cast<QPushButton*>(watched)->click();
        return true;
    }
    if (auto* radio = qobject_cast<QRadioButton*>(watched);
        radio != nullptr && moveInPortGroup(radio, portGroupStep(key))) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // Keys 1 to 8 press diodes D1 to D8, wherever the focus is.
    if (isDigitKey(*event)) {
        if (const std::optional<int> n = pressedDigit(*event, keyRepeat_)) {
            pressDiode(*n);
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::keyReleaseEvent(QKeyEvent* event) {
    keyRepeat_.released(*event);
    QWidget::keyReleaseEvent(event);
}
