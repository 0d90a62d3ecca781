// The transfers as the window runs them: everything the user does during a
// transfer's waits, nested transfers, closing, and the nesting bound.
#include "app/quit_signals.h"
#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/transfers.h"
#include "panel/tform1.h"
#include "panel/transfer_scope.h"
#include "support/fake_ticks.h"
#include "support/recording_port.h"

#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <memory>

using namespace ploketa;
using namespace ploketa::testing;

namespace {

const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kWhite(0xFF, 0xFF, 0xFF);

const std::vector<std::uint8_t> kZeroBit{0x00, 0x04, 0x00};
const std::vector<std::uint8_t> kOneBit{0x02, 0x06, 0x02};
const std::vector<std::uint8_t> kLatch{0x01, 0x00};

std::vector<std::uint8_t> outputBytes(const std::string& diodes) {
    std::vector<std::uint8_t> bytes;
    for (char c : diodes) {
        const auto& bit = c == '1' ? kOneBit : kZeroBit;
        bytes.insert(bytes.end(), bit.begin(), bit.end());
    }
    bytes.insert(bytes.end(), kLatch.begin(), kLatch.end());
    return bytes;
}

// Runs `action` from the event queue at the first reading of the counter at
// or past `tick`: that is, inside the wait in progress then, as a user's
// event would.
struct WindowTransferTest : ::testing::Test {
    FakeTicks ticks{0};
    std::shared_ptr<RecordingPort> lpt1 =
        std::make_shared<RecordingPort>(0x378, [this] { return ticks.now(); });
    std::shared_ptr<RecordingPort> lpt2 =
        std::make_shared<RecordingPort>(0x278, [this] { return ticks.now(); });
    std::unique_ptr<TForm1> form;

    void SetUp() override {
        ioSpace().attach(0x378, kLptSpan, lpt1);
        ioSpace().attach(0x278, kLptSpan, lpt2);
        Port_podataka = Port_statusa = 0;
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ASSERT_EQ(lpt1->written(), std::vector<std::uint8_t>{0x00});
        lpt1->clear();
    }
    void TearDown() override {
        form.reset();
        ioSpace().detachAll();
    }

    void during(std::uint32_t tick, std::function<void()> action) {
        ticks.at(tick, [this, action = std::move(action)] {
            QMetaObject::invokeMethod(form.get(), action, Qt::QueuedConnection);
        });
    }
    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
};

// Tick at which the output transfer's bit n (1-based) starts when every bit
// so far was 0: each 0 bit takes three waits of 3 ms, 4 readings each.
constexpr std::uint32_t zeroBitStart(int n) { return static_cast<std::uint32_t>(12 * (n - 1)); }

TEST_F(WindowTransferTest, UpisiSendsTheChosenDiodes) {
    click(form->D1);
    click(form->D8);
    click(form->Upisi);
    EXPECT_EQ(lpt1->written(), outputBytes("10000001"));
    EXPECT_EQ(form->D1->brushColor(), QColor(0xFF, 0, 0)) << "the screen keeps its colours";
    EXPECT_EQ(form->D2->brushColor(), kWhite);
}

TEST_F(WindowTransferTest, SpaceOrEnterOnTheFocusedUpisiStartsTheOutputTransfer) {
    ASSERT_EQ(QApplication::focusWidget(), form->Upisi);
    // The keypad's Enter comes with the keypad modifier.
    const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys{
        {Qt::Key_Space, Qt::NoModifier},
        {Qt::Key_Return, Qt::NoModifier},
        {Qt::Key_Enter, Qt::NoModifier},
        {Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto& [key, modifiers] : keys) {
        lpt1->clear();
        QTest::keyClick(form->Upisi, key, modifiers);
        EXPECT_EQ(lpt1->written(), outputBytes("00000000")) << key << " " << modifiers.toInt();
    }
}

TEST_F(WindowTransferTest, EnterOnTheFocusedOcitajStartsTheInputTransfer) {
    form->Ocitaj->setFocus();
    QTest::keyClick(form->Ocitaj, Qt::Key_Return);
    EXPECT_EQ(lpt1->written().size(), 20u);
    EXPECT_EQ(lpt1->written().back(), 0x04);
    lpt1->clear();
    QTest::keyClick(form->Ocitaj, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(lpt1->written().size(), 20u) << "the keypad's Enter";
    EXPECT_EQ(lpt1->written().back(), 0x04);
}

TEST_F(WindowTransferTest, EnterHeldDownStartsOneTransfer) {
    // Its repeats come as a release and a press with one time, marked as
    // repeats or, where Qt had not read the press yet, unmarked.
    struct Stroke {
        QEvent::Type type;
        quint64 time;
        bool marked;
    };
    for (const Stroke& s :
         {Stroke{QEvent::KeyPress, 1000, false}, Stroke{QEvent::KeyRelease, 1660, false},
          Stroke{QEvent::KeyPress, 1660, false}, Stroke{QEvent::KeyRelease, 1700, true},
          Stroke{QEvent::KeyPress, 1700, true}, Stroke{QEvent::KeyRelease, 1750, false}}) {
        QKeyEvent event(s.type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), s.marked);
        event.setTimestamp(s.time);
        QApplication::sendEvent(form->Upisi, &event);
    }
    EXPECT_EQ(lpt1->written(), outputBytes("00000000"));
}

TEST_F(WindowTransferTest, EnterWithAModifierOtherThanTheKeypadsClicksNothing) {
    for (const Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::AltModifier}) {
        QTest::keyClick(form->Upisi, Qt::Key_Enter, modifier | Qt::KeypadModifier);
        EXPECT_TRUE(lpt1->written().empty()) << modifier;
    }
}

TEST_F(WindowTransferTest, ADiodePressedDuringTheTransferIsSentIfItsBitHasNotBegun) {
    // During bit 2: D8 (not reached yet) goes out as 1; D1 (sent already) and
    // D2 (its bit has begun) only change on screen and in the states.
    during(zeroBitStart(2) + 2, [this] {
        click(form->D8);
        click(form->D1);
        click(form->D2);
    });
    click(form->Upisi);
    EXPECT_EQ(lpt1->written(), outputBytes("00000001"));
    EXPECT_EQ(Stanje_dioda[1], 1);
    EXPECT_EQ(Stanje_dioda[2], 1);
    EXPECT_EQ(Stanje_dioda[8], 1);
}

TEST_F(WindowTransferTest, APortChosenDuringTheTransferReceivesTheRest) {
    during(zeroBitStart(3) + 1, [this] { click(form->RadioButton2); });
    click(form->Upisi);
    // Bits 1 and 2 and the first write of bit 3 went to LPT1, the rest to LPT2.
    const auto all = outputBytes("00000000");
    EXPECT_EQ(lpt1->written(), std::vector<std::uint8_t>(all.begin(), all.begin() + 7));
    EXPECT_EQ(lpt2->written(), std::vector<std::uint8_t>(all.begin() + 7, all.end()));
    EXPECT_EQ(Port_podataka, 0x278);
}

TEST_F(WindowTransferTest, UpisiDuringUpisiRunsWholeInsideThenTheFirstGoesOn) {
    click(form->D1);
    // The outer transfer's bit 1 is a 1 (waits of 3, 10 and 10: readings 0 to
    // 25); inside the first wait of its bit 2, D2 is pressed and "Upisi" again.
    during(28, [this] {
        click(form->D2);
        click(form->Upisi);
    });
    click(form->Upisi);
    // Outer: bit 1, and the first write of bit 2 (D2 was off when it began).
    std::vector<std::uint8_t> expected = kOneBit;
    expected.push_back(0x00);
    // Inner, whole: D1 and D2 on, its own latch.
    const auto inner = outputBytes("11000000");
    expected.insert(expected.end(), inner.begin(), inner.end());
    // Outer again: the rest of bit 2 as it began, bits 3 .. 8, its latch.
    expected.insert(expected.end(), {0x04, 0x00});
    const auto rest = outputBytes("000000");
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(lpt1->written(), expected);
}

TEST_F(WindowTransferTest, OcitajDuringOcitajClearsAndRereadsThenTheFirstPaintsTheRest) {
    // Every read answers 1. The outer reading has painted switches 8 and 7
    // when "Ocitaj" is pressed again inside its third clock pulse.
    lpt1->script({}, 0x10);
    // Outer: 11 readings for the start, then 11 per pulse.
    const std::uint32_t thirdPulse = 11 + 2 * 11 + 3;
    ticks.at(thirdPulse, [this] {
        QMetaObject::invokeMethod(
            form.get(),
            [this] {
                EXPECT_EQ(form->Prekidac8->brushColor(), kBlue);
                EXPECT_EQ(form->Prekidac7->brushColor(), kBlue);
                EXPECT_EQ(form->Prekidac6->brushColor(), kWhite);
                lpt1->script({0x10, 0, 0, 0, 0, 0, 0, 0}, 0x10);
                click(form->Ocitaj);
                // The inner reading: only switch 8 read 1.
                EXPECT_EQ(form->Prekidac8->brushColor(), kBlue);
                EXPECT_EQ(form->Prekidac7->brushColor(), kWhite);
                EXPECT_EQ(form->Prekidac1->brushColor(), kWhite);
            },
            Qt::QueuedConnection);
    });
    click(form->Ocitaj);
    // The outer reading then painted 6 .. 1 from its remaining reads (1s).
    for (int n = 1; n <= 6; ++n) {
        EXPECT_EQ(form->switchIndicator(n)->brushColor(), kBlue) << n;
    }
    EXPECT_EQ(form->Prekidac7->brushColor(), kWhite) << "cleared by the inner reading";
    EXPECT_EQ(form->Prekidac8->brushColor(), kBlue);
    // The byte stream: outer start and two pulses, its third raised clock,
    // then the inner reading whole, then the rest of the outer.
    std::vector<std::uint8_t> inner{0x00, 0x10};
    for (int k = 0; k < 9; ++k) {
        inner.insert(inner.end(), {0x0C, 0x04});
    }
    std::vector<std::uint8_t> expected{0x00, 0x10, 0x0C, 0x04, 0x0C, 0x04, 0x0C};
    expected.insert(expected.end(), inner.begin(), inner.end());
    expected.push_back(0x04);
    for (int k = 4; k <= 9; ++k) {
        expected.insert(expected.end(), {0x0C, 0x04});
    }
    EXPECT_EQ(lpt1->written(), expected);
}

TEST_F(WindowTransferTest, ClosingDuringATransferWaitsForItsEnd) {
    bool visibleLater = false;
    bool diodeWorkedLater = false;
    during(5, [this] { form->close(); });
    during(40, [&, this] {
        visibleLater = form->isVisible();
        click(form->D8);
        diodeWorkedLater = Stanje_dioda[8] == 1;
    });
    click(form->Upisi);
    EXPECT_TRUE(visibleLater) << "the window stays on screen until the transfer ends";
    EXPECT_TRUE(diodeWorkedLater) << "and its controls keep working";
    EXPECT_FALSE(form->isVisible()) << "then it closes";
    EXPECT_FALSE(form->closePending());
    // Nothing is written at close: the transfer's own bytes only, D8 as
    // pressed before its bit began.
    EXPECT_EQ(lpt1->written(), outputBytes("00000001"));
}

TEST_F(WindowTransferTest, SigtermDuringATransferClosesTheWindowAfterIt) {
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, form.get(), &QWidget::close);
    bool visibleLater = false;
    ticks.at(5, [] { std::raise(SIGTERM); });
    during(60, [&, this] { visibleLater = form->isVisible(); });
    click(form->Upisi);
    EXPECT_TRUE(visibleLater);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(lpt1->written(), outputBytes("00000000"));
}

TEST(QuitSignalsTest, ASignalBeforeTheEventLoopIsDeliveredWhenItRuns) {
    catchQuitSignals();
    std::raise(SIGINT);
    QuitSignals quitSignals;
    QSignalSpy spy(&quitSignals, &QuitSignals::quitRequested);
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGINT);
}

TEST_F(WindowTransferTest, CloseWithNoTransferClosesAtOnce) {
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(lpt1->written().empty());
}

TEST_F(WindowTransferTest, ABurstOfPressesNestsNoDeeperThanTheBound) {
    // Far more presses than the bound, in quick succession.
    constexpr int kPresses = 3 * TransferScope::kMaxDepth;
    int deepest = 0;
    std::vector<std::uintptr_t> stackAt(TransferScope::kMaxDepth + 1);
    struct DepthProbe : PortObserver {
        int* deepest;
        std::vector<std::uintptr_t>* stackAt;
        void portAccessed(const PortAccess&) override {
            const int depth = TransferScope::depth();
            int local = 0;
            if (depth > *deepest) {
                *deepest = depth;
                (*stackAt)[static_cast<std::size_t>(depth)] =
                    reinterpret_cast<std::uintptr_t>(&local);
            }
        }
    } probe;
    probe.deepest = &deepest;
    probe.stackAt = &stackAt;
    ioSpace().addObserver(&probe);
    // A press at every reading of the counter: each one lands in the wait of
    // the innermost transfer, until the bound is reached. The last presses
    // come while the innermost transfer still runs (about 200 readings).
    for (int i = 1; i <= kPresses; ++i) {
        during(static_cast<std::uint32_t>(i), [this] { click(form->Upisi); });
    }
    click(form->Upisi);
    ioSpace().removeObserver(&probe);
    EXPECT_EQ(deepest, TransferScope::kMaxDepth);
    EXPECT_EQ(TransferScope::depth(), 0);
    // Every transfer that started ran whole; the presses beyond the bound
    // were let go.
    EXPECT_EQ(lpt1->written().size(), 26u * TransferScope::kMaxDepth);
    // The deepest nesting stays well inside the main thread's stack.
    const std::uintptr_t perLevel =
        (stackAt[1] - stackAt[TransferScope::kMaxDepth]) / (TransferScope::kMaxDepth - 1);
    rlimit stack{};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &stack), 0);
    const std::uintptr_t limit =
        stack.rlim_cur == RLIM_INFINITY ? std::uintptr_t{8} << 20 : stack.rlim_cur;
    std::printf("stack per nested transfer: %zu bytes; %d levels use %zu of %zu bytes\n",
                static_cast<std::size_t>(perLevel), TransferScope::kMaxDepth,
                static_cast<std::size_t>(perLevel * TransferScope::kMaxDepth),
                static_cast<std::size_t>(limit));
    EXPECT_LT(perLevel * TransferScope::kMaxDepth, limit / 4);

    // Once the burst has ended, a press starts a transfer again.
    lpt1->clear();
    click(form->Upisi);
    EXPECT_EQ(lpt1->written().size(), 26u);
}

} // namespace
