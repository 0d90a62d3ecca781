// The logic view and its window: decoded labels on screen, cursors, hover
// measurements, pause and zoom, pictures and dumps saved and read back, and
// sleeping while the lines are still.
#include "board/ui/tswitch.h"
#include "board/ui/tvirtual_board.h"
#include "board/virtual_board.h"
#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/transfers.h"
#include "link/wiring.h"
#include "scope/lines.h"
#include "scope/samples.h"
#include "scope/ui/svg_picture.h"
#include "scope/ui/tlogic_view.h"
#include "scope/ui/tscope_window.h"
#include "support/fake_ticks.h"
#include "support/logic_view_fixture.h"
#include "support/vcd_reader.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

using namespace ploketa;
using namespace ploketa::testing;

namespace {

constexpr std::uint16_t kBase = LogicViewFixture::kBase;

struct ViewTest : LogicViewFixture {
    // An output transfer, D1 first, with the waits it keeps (or a shorter
    // latch pulse).
    void output(const char* pattern, int latchMs = 100) {
        for (int i = 0; i < 8; ++i) {
            if (pattern[i] == '1') {
                write(0x02, 3), write(0x06, 10), write(0x02, 10);
            } else {
                write(0x00, 3), write(0x04, 3), write(0x00, 3);
            }
        }
        write(0x01, latchMs), write(0x00);
    }
    bool shows(const QString& text) {
        for (const QString& line : view->visibleLabels()) {
            if (line.section(QLatin1Char('\t'), 1) == text) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(ViewTest, ShowsTheLatchedBytesLabelAndEachBitsDiode) {
    clockUs += 100'000;
    output("10000001");
    clockUs += 200'000;
    EXPECT_TRUE(shows(QStringLiteral("latch 10000001 D8 D1")));
    EXPECT_TRUE(shows(QStringLiteral("1→D1")));
    EXPECT_TRUE(shows(QStringLiteral("1→D8")));
    EXPECT_TRUE(shows(QStringLiteral("0→D5")));
    EXPECT_EQ(view->accessibleDescription(), QStringLiteral("latch 10000001 D8 D1"));
    // Once the window has moved past the transfer, its labels are no longer
    // shown, though still held.
    clockUs += view->spanUs() + 1'000'000;
    EXPECT_FALSE(shows(QStringLiteral("latch 10000001 D8 D1")));
    view->setSpanUs(TLogicView::kMaxSpanUs);
    EXPECT_TRUE(shows(QStringLiteral("latch 10000001 D8 D1")));
}

TEST_F(ViewTest, ClicksPlaceCursorsSnappedToEdgesAndShowTheDifference) {
    clockUs += 100'000;
    const std::int64_t t0 = clockUs;
    output("10000000"); // the first clock pulse: up at +3 ms, down at +13 ms
    clockUs += 50'000;
    view->setPaused(true);
    view->setSpanUs(100'000); // 100 ms across the plot
    view->scrollTo(t0 + 60'000);
    const int y = view->levelY(scope::kShiftClockLoad, true);
    // Six pixels beside each edge: the cursors land on the edges.
    const double px = static_cast<double>(view->spanUs()) / view->plotRect().width();
    const int x1 = static_cast<int>(view->xOf(t0 + 3'000) + 6);
    const int x2 = static_cast<int>(view->xOf(t0 + 13'000) - 6);
    ASSERT_GT(6 * px, 900.0); // 6 px are about a millisecond: snapping matters
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x1, y));
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ShiftModifier, QPoint(x2, y));
    ASSERT_TRUE(view->cursor(1) && view->cursor(2));
    EXPECT_EQ(*view->cursor(1), t0 + 3'000);
    EXPECT_EQ(*view->cursor(2), t0 + 13'000);
    EXPECT_TRUE(view->cursorReadout().endsWith(QStringLiteral("Δ 10.000 ms")))
        << view->cursorReadout().toStdString();
    // Far from any edge (inside the latch pulse) a click stays where it is.
    view->scrollTo(t0 + 150'000);
    const int x3 = static_cast<int>(view->xOf(t0 + 120'000));
    QTest::mouseClick(view.get(), Qt::RightButton, Qt::NoModifier,
                      QPoint(x3, view->levelY(scope::kLatch, false)));
    EXPECT_NEAR(static_cast<double>(*view->cursor(2) - (t0 + 120'000)), 0.0, px);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(view->cursor(1) || view->cursor(2));
}

TEST_F(ViewTest, HoverMeasuresThePulseAndMarksOneShorterThanItsWait) {
    clockUs += 100'000;
    const std::int64_t t0 = clockUs;
    output("10000000", 40); // a latch pulse of 40 ms instead of 100
    clockUs += 50'000;
    view->setPaused(true);
    view->setSpanUs(400'000);
    view->scrollTo(t0 + 350'000);
    QTest::mouseMove(view.get(), QPoint(static_cast<int>(view->xOf(t0 + 8'000)),
                                        view->levelY(scope::kShiftClockLoad, true) + 2));
    EXPECT_EQ(view->hoverReadout(),
              QStringLiteral("d2_shift_clock_load high 10.000 ms, then low 13.000 ms"));
    const std::int64_t latchAt = t0 + 23'000 + 7 * 9'000;
    QTest::mouseMove(view.get(), QPoint(static_cast<int>(view->xOf(latchAt + 20'000)),
                                        view->levelY(scope::kLatch, true) + 2));
    EXPECT_TRUE(
        view->hoverReadout().startsWith(QStringLiteral("d0_latch high 40.000 ms < 100 ms!")))
        << view->hoverReadout().toStdString();
    EXPECT_TRUE(shows(QStringLiteral("d0_latch high 40 ms < 100 ms")));
}

TEST_F(ViewTest, PauseFreezesTheWindowWhichKeysAndWheelThenMove) {
    clockUs += 3'000'000; // seconds of samples held before the present
    write(0x04, 10);
    EXPECT_FALSE(view->paused());
    QTest::keyClick(view.get(), Qt::Key_Space);
    ASSERT_TRUE(view->paused());
    const std::int64_t frozen = view->endUs();
    clockUs += 500'000;
    write(0x00);
    EXPECT_EQ(view->endUs(), frozen);
    QTest::keyClick(view.get(), Qt::Key_Left);
    EXPECT_EQ(view->endUs(), frozen - view->spanUs() / 10);
    const std::int64_t span = view->spanUs();
    QTest::keyClick(view.get(), Qt::Key_Plus);
    EXPECT_LT(view->spanUs(), span);
    QWheelEvent wheel(QPointF(300, 100), view->mapToGlobal(QPointF(300, 100)), QPoint(),
                      QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &wheel);
    EXPECT_GT(view->spanUs(), span); // two steps out
    // Dragging to the left shows later samples; it never goes past the present.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(400, 100));
    QTest::mouseMove(view.get(), QPoint(100, 100));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_GT(view->endUs(), frozen - view->spanUs() / 10);
    EXPECT_LE(view->endUs(), clockUs);
    EXPECT_FALSE(view->cursor(1)); // a drag places no cursor
    QTest::keyClick(view.get(), Qt::Key_End);
    EXPECT_FALSE(view->paused());
    EXPECT_EQ(view->endUs(), clockUs);
}

TEST_F(ViewTest, FitsTheLastTransferIntoTheWindow) {
    EXPECT_FALSE(view->fitLastTransfer()); // nothing decoded yet
    clockUs += 100'000;
    const std::int64_t t0 = clockUs;
    output("10000001");
    const std::int64_t latchEnd = clockUs; // the latch pulse's end is the last write
    clockUs += 5'000'000;
    QTest::keyClick(view.get(), Qt::Key_F);
    ASSERT_TRUE(view->paused());
    const std::int64_t start = view->endUs() - view->spanUs();
    EXPECT_LT(start, t0 + 3'000); // the first bit's clock edge
    EXPECT_GT(start, t0 - 100'000);
    EXPECT_GT(view->endUs(), latchEnd);
    EXPECT_LT(view->endUs(), latchEnd + 100'000);
}

// Runs `act` and says whether a dialog it opened ran a loop of its own
// before returning, as QDialog::exec() does: a timer that fires only inside
// such a loop notes it, and lets the dialogs under `owner` go.
bool ranALoopOfItsOwn(QWidget& owner, const std::function<void()>& act) {
    struct State {
        bool returned = false;
        bool inside = false;
    };
    const auto state = std::make_shared<State>();
    QTimer::singleShot(0, &owner, [state, &owner] {
        if (!state->returned) {
            state->inside = true;
            for (QDialog* dialog : owner.findChildren<QDialog*>()) {
                dialog->reject();
            }
        }
    });
    act();
    state->returned = true;
    return state->inside;
}

// Ctrl+S may come while a transfer waits, and its waits let the windows
// work: the dialog returns to them at once, so that the transfer goes on
// while a name is asked for, and saves once one is chosen.
TEST_F(ViewTest, TheSaveDialogLeavesTheProgramsLoopRunning) {
    clockUs += 100'000;
    output("10000001");
    clockUs += 100'000;
    ASSERT_FALSE(view->paused());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(ranALoopOfItsOwn(*view, [&] { view->saveDialog(); }))
        << "the dialog ran a loop of its own";
    auto* dialog = view->findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(view->paused()) << "the view goes on while the name is asked for";

    // A name without a suffix takes the chosen kind's.
    dialog->selectNameFilter(QStringLiteral("Decoded labels (*.txt)"));
    dialog->selectFile(dir.filePath(QStringLiteral("labels")));
    static_cast<QDialog*>(dialog)->accept(); // as its Save button does
    QFile labels(dir.filePath(QStringLiteral("labels.txt")));
    ASSERT_TRUE(labels.open(QIODevice::ReadOnly));
    EXPECT_TRUE(labels.readAll().contains("latch 10000001 D8 D1"));
    labels.close();
    EXPECT_FALSE(view->paused()) << "the view is live again once the dialog has closed";

    // Over a file that is there: the question whether to replace it does not
    // hold the loop either, and the view waits for its answer.
    ASSERT_TRUE(labels.open(QIODevice::WriteOnly | QIODevice::Truncate));
    labels.write("kept\n");
    labels.close();
    for (const auto& [answer, content] : {std::pair{QMessageBox::No, QByteArray("kept\n")},
                                          std::pair{QMessageBox::Yes, QByteArray()}}) {
        view->saveDialog();
        auto* again = view->findChild<QFileDialog*>();
        ASSERT_NE(again, nullptr);
        again->selectNameFilter(QStringLiteral("Decoded labels (*.txt)"));
        again->selectFile(dir.filePath(QStringLiteral("labels.txt")));
        ASSERT_FALSE(ranALoopOfItsOwn(*view, [&] { static_cast<QDialog*>(again)->accept(); }))
            << "the question ran a loop of its own";
        auto* question = view->findChild<QMessageBox*>();
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(question->isVisible());
        EXPECT_TRUE(view->paused()) << "the view waits for the answer";
        question->button(answer)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(labels.open(QIODevice::ReadOnly));
        const QByteArray now = labels.readAll();
        labels.close();
        if (content.isEmpty()) {
            EXPECT_TRUE(now.contains("latch 10000001 D8 D1")) << "replaced when asked to";
        } else {
            EXPECT_EQ(now, content) << "left alone when not";
        }
        EXPECT_FALSE(view->paused());
    }
}

TEST_F(ViewTest, SavesPicturesOfItsSizeTheSamplesAndTheLabels) {
    clockUs += 100'000;
    output("10000001");
    clockUs += 100'000;
    view->setPaused(true);
    view->placeCursor(1, clockUs - 150'000, false);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;

    const QString png = dir.filePath(QStringLiteral("view.png"));
    ASSERT_TRUE(view->saveAs(png, &error)) << error.toStdString();
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), view->size());
    EXPECT_EQ(image, view->grab().toImage().convertToFormat(image.format()));

    const QString svg = dir.filePath(QStringLiteral("view.svg"));
    scope::setSvgWriterSource([](std::string&) -> scope::SvgWriter { return &ploketa_write_svg; });
    ASSERT_TRUE(view->saveAs(svg, &error)) << error.toStdString();
    EXPECT_TRUE(QSvgRenderer(svg).isValid());
    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList texts;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"text") {
            texts << xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("latch 10000001 D8 D1")))
        << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("PAUSED")));

    const QString vcd = dir.filePath(QStringLiteral("view.vcd"));
    ASSERT_TRUE(view->saveAs(vcd, &error)) << error.toStdString();
    QFile vcdFile(vcd);
    ASSERT_TRUE(vcdFile.open(QIODevice::ReadOnly));
    const VcdFile dump = parseVcd(vcdFile.readAll().toStdString());
    const VcdSignal* data = dump.find("port_378", "lpt1_d1_serial_data");
    ASSERT_TRUE(data);
    // The lines as they stood when the view began, then the transfer's
    // changes of serial data: D1 and D8 up and down.
    EXPECT_EQ(data->valuesAfterDump(), (std::vector<std::string>{"0", "1", "0", "1", "0"}));

    const QString txt = dir.filePath(QStringLiteral("labels.txt"));
    ASSERT_TRUE(view->saveAs(txt, &error)) << error.toStdString();
    QFile txtFile(txt);
    ASSERT_TRUE(txtFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(
        QString::fromUtf8(txtFile.readAll()).contains(QStringLiteral("\tlatch 10000001 D8 D1\n")));
}

TEST_F(ViewTest, SavingSaysWhyItFailedAndLeavesTheFileAlone) {
    QTemporaryDir dir;
    const QString kept = dir.filePath(QStringLiteral("kept.gif"));
    QFile f(kept);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    struct Case {
        QString path;
        const char* says;
    };
    for (const Case& c : {Case{kept, "name it .png or .svg"},
                          Case{dir.filePath(QStringLiteral("no/such/dir/view.png")),
                               "No such file or directory; nothing was written"}}) {
        QString error;
        EXPECT_FALSE(view->saveAs(c.path, &error)) << c.path.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1Char('\n')));
    }
    // A picture whose writer cannot be loaded.
    const QString keptSvg = dir.filePath(QStringLiteral("kept.svg"));
    ASSERT_TRUE(QFile::copy(kept, keptSvg));
    scope::setSvgWriterSource([](std::string& error) -> scope::SvgWriter {
        error =
            "cannot load the SVG library: libploketa-svg.so: file too short (reinstall ploketa)";
        return nullptr;
    });
    QString error;
    EXPECT_FALSE(view->saveAs(keptSvg, &error));
    EXPECT_EQ(error.toStdString(), "cannot save '" + keptSvg.toStdString() +
                                       "': cannot load the SVG library: libploketa-svg.so: file "
                                       "too short (reinstall ploketa)");
    scope::setSvgWriterSource(nullptr);
    for (const QString& path : {kept, keptSvg}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "old") << path.toStdString();
    }
}

TEST_F(ViewTest, SleepsOnceTheLinesAreStillAndOffScreenAndWakesAtTheNextAccess) {
    write(0x04, 10);
    QCoreApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->awake(); }, 2000));
    // Still lines, but the edge is on screen: the view goes on scrolling.
    QTest::qWait(3 * TLogicView::kRefreshMs);
    EXPECT_TRUE(view->awake());
    // The edge has scrolled off: the timer stops and the recorder is armed.
    clockUs += view->spanUs() + 1'000;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->awake(); }, 2000));
    EXPECT_TRUE(recorder->wakeArmed());
    int advanced = 0;
    QObject::connect(view.get(), &TLogicView::advanced, [&] { ++advanced; });
    QTest::qWait(5 * TLogicView::kRefreshMs);
    EXPECT_EQ(advanced, 0);
    // The next access wakes it, through the event loop, not on the port path.
    write(0x00);
    EXPECT_FALSE(view->awake());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->awake(); }, 2000));
    EXPECT_GE(advanced, 1);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

TEST_F(ViewTest, RepaintsForNewSamplesOrOnceTheLinesWouldMoveAPixel) {
    write(0x04, 10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->awake(); }, 2000));
    int ticks = 0;
    QObject::connect(view.get(), &TLogicView::advanced, [&] { ++ticks; });
    const PaintCounter counter(view.get());
    // Waits for n more frames of the timer, with a bound.
    const auto framesPass = [&](int n) {
        const int until = ticks + n;
        return QTest::qWaitFor([&] { return ticks >= until; }, 20 * n * TLogicView::kRefreshMs);
    };
    ASSERT_TRUE(framesPass(2));
    ASSERT_TRUE(view->awake());
    const std::int64_t pixelUs = view->spanUs() / view->plotRect().width();
    struct Step {
        const char* what;
        std::function<void()> change;
        bool repaints;
    };
    const Step steps[] = {
        {"the clock stands", [] {}, false},
        {"less than a pixel's time", [&] { clockUs += pixelUs / 2; }, false},
        {"a pixel's time in all", [&] { clockUs += pixelUs; }, true},
        {"a new sample, the clock standing", [&] { write(0x00); }, true},
        {"the clock stands again", [] {}, false},
    };
    for (const Step& step : steps) {
        step.change();
        const int before = counter.paints;
        ASSERT_TRUE(framesPass(3)) << step.what;
        EXPECT_EQ(counter.paints > before, step.repaints) << step.what;
        EXPECT_TRUE(view->awake()) << step.what;
    }
}

TEST(ScopeWindow, WatchesTheSelectedPortAndPausesFromItsButton) {
    FakeTicks ticks;
    PortSpace& space = ioSpace();
    space.detachAll();
    selectPort(kLptPorts[1].base);
    TScopeWindow window(space);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Stanje_dioda.clear();
    Stanje_dioda[1] = 1;
    Stanje_dioda[8] = 1;
    Posalji_na_diode(); // to LPT2, no board attached: the lines are the port's
    bool found = false;
    for (const QString& line : window.view()->visibleLabels()) {
        found = found || line.endsWith(QStringLiteral("\tlatch 10000001 D8 D1"));
    }
    EXPECT_TRUE(found) << window.view()->visibleLabels().join('|').toStdString();
    EXPECT_EQ(window.view()->recorder().last().data, 0x00);
    window.pauseButton()->click();
    EXPECT_TRUE(window.view()->paused());
    QTest::keyClick(window.view(), Qt::Key_Space);
    EXPECT_FALSE(window.pauseButton()->isChecked());
    selectPort(kLptPorts[0].base);
    Stanje_dioda.clear();
}

TEST(BoardWindowView, TheBoardsDiodesFollowWithoutATimerOfTheirOwn) {
    ioSpace().detachAll();
    selectPort(kLptPorts[0].base);
    auto model = std::make_shared<board::VirtualBoard>();
    TVirtualBoard window(ioSpace(), model);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    for (int i = 0; i < 8; ++i) {
        PortOut(kBase, wiring::kSerialData);
        PortOut(kBase, wiring::kSerialData | wiring::kShiftClockLoad);
    }
    PortOut(kBase, wiring::kLatch);
    EXPECT_EQ(window.diode(1)->brushColor(), TVirtualBoard::kDark); // not on the port path
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window.diode(1)->brushColor() == TVirtualBoard::kLit; }, 2000));
    ioSpace().detachAll();
}

TEST(BoardWindowView, SelectFollowsASwitchFlippedWhileTheBoardLoads) {
    ioSpace().detachAll();
    selectPort(kLptPorts[0].base);
    auto model = std::make_shared<board::VirtualBoard>();
    TVirtualBoard window(ioSpace(), model);
    const scope::SampleRecorder& recorder = window.logicView()->recorder();
    PortOut(kBase, 0x00); // SH/LD low: the 74HC165 follows its inputs
    ASSERT_FALSE(scope::level(recorder.last(), scope::kSelect));
    window.switchControl(8)->click(); // switch 8 stands on QH while loading
    EXPECT_TRUE(scope::level(recorder.last(), scope::kSelect));
    EXPECT_FALSE(recorder.last().read);
    ioSpace().detachAll();
}

} // namespace
