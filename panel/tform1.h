// The panel's only window: eight diodes to choose, eight switch indicators,
// the two transfer buttons and the choice of port.
#pragma once

#include "link/transfers.h"
#include "panel/transfer_scope.h"
#include "widgets/key_repeat.h"
#include "widgets/tshape.h"

#include <QWidget>

#include <array>
#include <cstdint>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;

class TForm1 : public QWidget, public ploketa::SwitchIndicators {
    Q_OBJECT

public:
    // The size of the laid-out content; below it the window scrolls.
    static constexpr QSize kContentSize{609, 414};
    // The client area at the designed outer size of 628 x 456.
    static constexpr QSize kClientSize{620, 422};
    static constexpr QPoint kDesignedPosition{192, 114};

    explicit TForm1(QWidget* parent = nullptr);

    // Controls, in creation (and drawing) order.
    TShape* Shape9;
    TShape* D2;
    TShape* D3;
    TShape* D4;
    TShape* D5;
    TShape* D6;
    TShape* D7;
    TShape* D8;
    QLabel* Label1;
    TShape* D1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    TShape* Shape10;
    TShape* Prekidac2;
    TShape* Prekidac3;
    TShape* Prekidac4;
    TShape* Prekidac5;
    TShape* Prekidac6;
    TShape* Prekidac7;
    TShape* Prekidac8;
    TShape* Prekidac1;
    QLabel* Label11;
    QLabel* Label12;
    QLabel* Label13;
    QLabel* Label14;
    QLabel* Label15;
    QLabel* Label16;
    QLabel* Label17;
    QLabel* Label18;
    QLabel* Label10;
    QLabel* Label19;
    QPushButton* Upisi;
    QGroupBox* GroupBox1;
    // The port choice: the first three ports of the port table, in order.
    static constexpr std::size_t kPortButtons = 3;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    QPushButton* Ocitaj;

    // Diode n and switch indicator n, 1 to 8.
    [[nodiscard]] TShape* diode(int n) const { return diodes_.at(static_cast<std::size_t>(n - 1)); }
    [[nodiscard]] TShape* switchIndicator(int n) const {
        return switches_.at(static_cast<std::size_t>(n - 1));
    }
    [[nodiscard]] QScrollArea* scrollArea() const { return scrollArea_; }
    // The controls as a sighted user reads them: the title, the diodes from
    // D8 on the left, Upisi, the switch indicators likewise, Ocitaj and the
    // port group. Screen readers meet them in this order.
    [[nodiscard]] QList<QWidget*> readingOrder() const;
    // Every control laid out in the window (the radio buttons as part of
    // their group box), in creation order.
    [[nodiscard]] QList<QWidget*> controls() const;

    // Event handlers.
    void Aktiviranje_Forme();
    void Dioda1();
    void Dioda2();
    void Dioda3();
    void Dioda4();
    void Dioda5();
    void Dioda6();
    void Dioda7();
    void Dioda8();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void Posalji_na_diode();
    void Ocitaj_prekidace();

    // The transfers' steps.
    void Sacekaj(std::int32_t ms);
    void Inicijaliziraj_ocitanja();
    void Ocitaj_bit();

    void setSwitchIndicator(int n, bool set) override;

    // Runs the handler of diode n (1 to 8), as a mouse press on it does.
    void pressDiode(int n);

    // Brings the panel to its start state (the activation's handler) the
    // first time only: at the window's first activation, or earlier where the
    // user or a script acts on the panel before the window has ever been
    // active (a click delivered before the activation it causes, a window
    // started minimised, a compositor that never activates it). Each of the
    // user's actions calls it first.
    void activateOnce();
    // Whether the panel has its start state: a port selected, the states
    // cleared and the port told so.
    [[nodiscard]] bool ready() const { return activated_; }

    // Counts what the window did while a transfer was under way: diode
    // presses, port choices and transfers started inside another one.
    [[nodiscard]] std::uint64_t interleavings() const { return interleavings_; }

    // True between a close asked for during a transfer and the transfer's end.
    [[nodiscard]] bool closePending() const { return closePending_; }
    // True once the window has closed: from then on nothing starts a transfer
    // in its name.
    [[nodiscard]] bool closed() const { return closed_; }

signals:
    // An output or input transfer has ended.
    void written();
    void switchesRead();
    // The outermost transfer has ended: no transfer is under way.
    void transfersEnded();
    // The panel's state has changed: its readiness, a diode's state, the
    // selected port, a switch indicator.
    void readyChanged();
    void diodesChanged();
    void portChanged();
    void switchesChanged();

protected:
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls(QWidget* content);
    void bindEvents();
    void toggleDiode(int n);
    void describeControls();
    bool moveInPortGroup(QRadioButton* from, int step);
    template <typename Transfer> bool runTransfer(Transfer transfer);

    QScrollArea* scrollArea_ = nullptr;
    std::array<TShape*, 8> diodes_{};
    std::array<TShape*, 8> switches_{};
    void choosePort(std::int32_t base);
    void noteInterleaving();

    // The repeats of a key held down, which press nothing (keys 1 to 8, and
    // Enter on the two buttons).
    KeyRepeat keyRepeat_;
    bool activated_ = false;
    std::uint64_t interleavings_ = 0;
    bool closePending_ = false;
    bool closed_ = false;
};

extern TForm1* Form1;
