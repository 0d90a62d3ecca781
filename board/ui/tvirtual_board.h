// The virtual board's window: its eight diodes (the latched outputs), its
// eight switches, the port it is plugged into and a live view of its lines.
#pragma once

#include "board/virtual_board.h"
#include "scope/samples.h"
#include "widgets/key_repeat.h"
#include "widgets/tshape.h"

#include <QWidget>

#include <array>
#include <memory>

class QGroupBox;
class QLabel;
class QRadioButton;
class QScrollArea;
class TLogicView;
class TSwitch;

class TVirtualBoard : public QWidget {
    Q_OBJECT

public:
    // The places at the full size, like the panel's: column n (1 at the
    // right, 8 at the left) starts at columnLeft(n). A smaller window brings
    // the columns closer and shortens the logic view (board_layout.h), and
    // scrolls where even that does not fit.
    static constexpr int columnLeft(int n) { return 16 + 64 * (8 - n); }
    static constexpr int kDiodeTop = 28;
    static constexpr int kSwitchTop = 110;
    static constexpr QSize kSwitchSize{49, 64};
    static constexpr QSize kSize{545, 462};

    static inline const QColor kLit{0xFF, 0x00, 0x00};
    static inline const QColor kDark{0x60, 0x20, 0x20};

    // Plugs `board` into `space` at LPT1.
    TVirtualBoard(ploketa::PortSpace& space, std::shared_ptr<ploketa::board::VirtualBoard> board,
                  QWidget* parent = nullptr);
    ~TVirtualBoard() override;

    [[nodiscard]] ploketa::board::VirtualBoard& board() const { return plug_.board(); }
    [[nodiscard]] std::int32_t pluggedBase() const { return plug_.base(); }
    [[nodiscard]] TShape* diode(int n) const { return diodes_.at(static_cast<std::size_t>(n - 1)); }
    [[nodiscard]] TSwitch* switchControl(int n) const {
        return switches_.at(static_cast<std::size_t>(n - 1));
    }
    // The choice of the port in row `lpt` of the port table.
    [[nodiscard]] QRadioButton* portButton(std::size_t lpt) const { return ports_.at(lpt); }
    [[nodiscard]] TLogicView* logicView() const { return logic_; }
    [[nodiscard]] QScrollArea* scrollArea() const { return scrollArea_; }

    // Brings the window in step with the board (at each frame of the logic
    // view, which runs while the port carries traffic).
    void refresh();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void plugInto(std::int32_t base);
    // Places the controls for the content's size.
    void applyLayout();

    ploketa::board::BoardPlug plug_;
    std::array<TShape*, 8> diodes_{};
    std::array<TSwitch*, 8> switches_{};
    std::array<QLabel*, 8> diodeCaptions_{};
    std::array<QLabel*, 8> switchCaptions_{};
    QGroupBox* portBox_ = nullptr;
    ploketa::PerLpt<QRadioButton*> ports_{};
    QScrollArea* scrollArea_ = nullptr;
    QWidget* content_ = nullptr;
    // The board's lines as the port space sees them, for the logic view.
    std::unique_ptr<ploketa::scope::SampleRecorder> recorder_;
    TLogicView* logic_ = nullptr;
    // The repeats of a key 1 to 8 held down, which flip nothing.
    KeyRepeat keyRepeat_;
};
