// What the user does in the window before it has ever been active: the
// first activation's start state comes first and the user's action is kept,
// whichever of the two the window system delivers first.
#include "link/diode_states.h"
#include "link/port_io.h"
#include "panel/tform1.h"
#include "support/fake_ticks.h"
#include "support/form_fixture.h"
#include "support/recording_port.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace ploketa;
using namespace ploketa::testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes outputBytes(const std::string& diodes) {
    Bytes bytes;
    for (char c : diodes) {
        const Bytes bit = c == '1' ? Bytes{0x02, 0x06, 0x02} : Bytes{0x00, 0x04, 0x00};
        bytes.insert(bytes.end(), bit.begin(), bit.end());
    }
    bytes.insert(bytes.end(), {0x01, 0x00});
    return bytes;
}

// An input transfer with every switch reading 0.
Bytes inputBytes() {
    Bytes bytes{0x00, 0x10};
    for (int k = 0; k < 9; ++k) {
        bytes.insert(bytes.end(), {0x0C, 0x04});
    }
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct EarlyCase {
    const char* name;
    // The user's action, delivered before the window's activation is.
    std::function<void(TForm1&)> act;
    const char* diodes; // the states on screen and in Stanje_dioda after it, D1 first
    int lpt;            // the port selected after it: 1 or 2
    Bytes actionBytes;  // what the action itself writes, to that port
};

void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

struct EarlyInputTest : ::testing::TestWithParam<EarlyCase> {
    FakeTicks ticks{0};
    std::shared_ptr<RecordingPort> lpt1 =
        std::make_shared<RecordingPort>(0x378, [this] { return ticks.now(); });
    std::shared_ptr<RecordingPort> lpt2 =
        std::make_shared<RecordingPort>(0x278, [this] { return ticks.now(); });
    std::unique_ptr<TForm1> form;

    void SetUp() override {
        Port_podataka = Port_statusa = 0;
        Stanje_dioda.clear();
        ioSpace().attach(0x378, kLptSpan, lpt1);
        ioSpace().attach(0x278, kLptSpan, lpt2);
        form = std::make_unique<TForm1>();
    }
    void TearDown() override {
        form.reset();
        ioSpace().detachAll();
    }
};

TEST_P(EarlyInputTest, KeepsTheActionAfterTheStartState) {
    const EarlyCase& c = GetParam();
    // Shown, its activation queued but not yet delivered, as for a window
    // that only a click will activate.
    form->show();
    ASSERT_FALSE(form->isActiveWindow());
    ASSERT_TRUE(lpt1->log().empty());

    c.act(*form);
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    const std::string diodes = c.diodes;
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const bool on = diodes.at(static_cast<std::size_t>(n - 1)) == '1';
        EXPECT_EQ(form->diode(n)->brushColor(), on ? kRed : kWhite);
        EXPECT_EQ(Stanje_dioda[n], on ? 1 : 0) << "the state follows the screen";
    }
    const std::int32_t base = c.lpt == 1 ? 0x378 : 0x278;
    EXPECT_EQ(Port_podataka, base);
    EXPECT_EQ(Port_statusa, base + 1);
    EXPECT_EQ(form->RadioButton1->isChecked(), c.lpt == 1);
    EXPECT_EQ(form->RadioButton2->isChecked(), c.lpt == 2);

    // The start state's 0x00 to LPT1 first, once; then what the action
    // wrote, and "Upisi" sends what the screen shows, to the port shown.
    QTest::mouseClick(form->Upisi, Qt::LeftButton);
    const Bytes sent = c.actionBytes + outputBytes(diodes);
    EXPECT_EQ(lpt1->written(), Bytes{0x00} + (c.lpt == 1 ? sent : Bytes{}));
    EXPECT_EQ(lpt2->written(), c.lpt == 2 ? sent : Bytes{});
}

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyInputTest,
    ::testing::Values(
        EarlyCase{"ClickOnD1", [](TForm1& f) { click(f.D1); }, "10000000", 1, {}},
        EarlyCase{
            "Key1", [](TForm1& f) { QTest::keyClick(f.Upisi, Qt::Key_1); }, "10000000", 1, {}},
        EarlyCase{"ScreenReaderTogglesD3",
                  [](TForm1& f) { emit f.D3->toggleRequested(); },
                  "00100000",
                  1,
                  {}},
        EarlyCase{"ClickOnLpt2", [](TForm1& f) { click(f.RadioButton2); }, "00000000", 2, {}},
        EarlyCase{"ClickOnLpt2ThenD8",
                  [](TForm1& f) {
                      click(f.RadioButton2);
                      click(f.D8);
                  },
                  "00000001",
                  2,
                  {}},
        EarlyCase{"Upisi", [](TForm1& f) { click(f.Upisi); }, "00000000", 1,
                  outputBytes("00000000")},
        EarlyCase{"Ocitaj", [](TForm1& f) { click(f.Ocitaj); }, "00000000", 1, inputBytes()}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
