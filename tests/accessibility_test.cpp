// The panel and the board window as assistive technology sees them through
// Qt's accessibility interface: names, roles, states, the toggle action,
// the meanings given in tooltips, and the announcements of changes.
//
// The announcements reach an update handler only while Qt's accessibility
// is active, which takes a platform with an accessibility bridge: the
// offscreen platform has none, so those cases run under Xvfb with an AT-SPI
// bus (tests/accessibility_events_test.sh) and are skipped elsewhere.
#include "board/ui/tswitch.h"
#include "board/ui/tvirtual_board.h"
#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/transfers.h"
#include "panel/tform1.h"
#include "support/board_window_fixture.h"
#include "support/fake_ticks.h"
#include "support/recording_port.h"

#include <QAccessible>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ploketa;
using namespace ploketa::testing;

namespace {

const QColor kRed(0xFF, 0x00, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);

// A missing interface is recorded as a failure yet still returned as null, because EXPECT doesn't
// leave the function. Qt keeps ownership of the interface, so callers don't delete it.
QAccessibleInterface* accessible(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(iface, nullptr) << object->objectName().toStdString();
    return iface;
}

// An object without an action interface gives an empty list, so labels and group boxes can be
// asked about an action in the same way as buttons.
QStringList actionsOf(QAccessibleInterface* iface) {
    QAccessibleActionInterface* actions = iface->actionInterface();
    return actions != nullptr ? actions->actionNames() : QStringList();
}

// The asserts leave this helper but not the test that called it. Whether the control offers the
// action isn't checked here, which lets a test ask for one that should have no effect.
void doAction(QObject* object, const QString& action) {
    QAccessibleInterface* iface = accessible(object);
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->actionInterface(), nullptr);
    iface->actionInterface()->doAction(action);
}

// What a screen reader reads of a control.
struct Seen {
    // The QObject name, by which the test finds the widget; the accessible name below may differ,
    // as with Prekidac1, which is read as P1.
    const char* object;
    const char* name;
    QAccessible::Role role;
    bool checkable;
    bool readOnly;
    bool toggles; // offers the toggle action
};

// The expected table: two rows for each of the eight numbers, then eight single controls, 24 in
// all.
std::vector<Seen> panelControls() {
    std::vector<Seen> seen;
    for (int n = 1; n <= 8; ++n) {
        static const std::array<const char*, 8> diodes{"D1", "D2", "D3", "D4",
                                                       "D5", "D6", "D7", "D8"};
        static const std::array<const char*, 8> switches{"Prekidac1", "Prekidac2", "Prekidac3",
                                                         "Prekidac4", "Prekidac5", "Prekidac6",
                                                         "Prekidac7", "Prekidac8"};
        static const std::array<const char*, 8> captions{"P1", "P2", "P3", "P4",
                                                         "P5", "P6", "P7", "P8"};
        const auto i = static_cast<std::size_t>(n - 1);
        // The two rows differ in the last flags: both are checkable check boxes, but the diode can
        // be toggled, while the switch indicator is read-only and offers no toggle.
        seen.push_back({diodes.at(i), diodes.at(i), QAccessible::CheckBox, true, false, true});
        seen.push_back({switches.at(i), captions.at(i), QAccessible::CheckBox, true, true, false});
    }
    seen.push_back({"Upisi", "Upisi", QAccessible::Button, false, false, false});
    seen.push_back({"Ocitaj", "Ocitaj", QAccessible::Button, false, false, false});
    seen.push_back({"RadioButton1", "LPT1:378", QAccessible::RadioButton, true, false, true});
    seen.push_back({"RadioButton3", "LPT3:3BC", QAccessible::RadioButton, true, false, true});
    seen.push_back({"GroupBox1", "Adresa LPT porta", QAccessible::Grouping, false, false, false});
    seen.push_back({"Label10", "IZLAZI", QAccessible::StaticText, false, true, false});
    seen.push_back({"Label18", "P1", QAccessible::StaticText, false, true, false});
    // A drawn background has nothing to say, so its expected name is empty.
    seen.push_back({"Shape9", "", QAccessible::Graphic, false, false, false});
    return seen;
}

// A new panel for each test, shown and active, over a recording port at 0x378 whose inputs read 0.
// Nothing is attached at the other port addresses.
struct PanelTest : ::testing::Test {
    std::shared_ptr<RecordingPort> lpt1 = std::make_shared<RecordingPort>(0x378, [] { return 0u; });
    std::unique_ptr<TForm1> form;

    void SetUp() override {
        // The diode states are global and outlive a form, so those left by an earlier test have to
        // go before the new form is made.
        Stanje_dioda.clear();
        ioSpace().attach(0x378, kLptSpan, lpt1);
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        // Focus belongs to the active window, and the focus check and key presses in the tests
        // depend on it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // Drops whatever was logged while the form was made and shown, so a test finds only its
        // own traffic.
        lpt1->clear();
    }
    void TearDown() override {
        // The form goes first, while the port is still attached, so anything it does on closing
        // still finds the port.
        form.reset();
        ioSpace().detachAll();
    }
};

TEST_F(PanelTest, EveryControlHasANameARoleAndItsKindOfState) {
    for (const Seen& c : panelControls()) {
        SCOPED_TRACE(c.object);
        auto* w = form->findChild<QWidget*>(QString::fromLatin1(c.object));
        ASSERT_NE(w, nullptr);
        QAccessibleInterface* iface = accessible(w);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromLatin1(c.name));
        EXPECT_EQ(iface->role(), c.role);
        // The state flags are one-bit fields; bool() gives both sides of the comparison the same
        // type.
        EXPECT_EQ(bool(iface->state().checkable), c.checkable);
        EXPECT_EQ(bool(iface->state().readOnly), c.readOnly);
        EXPECT_EQ(actionsOf(iface).contains(QAccessibleActionInterface::toggleAction()), c.toggles);
        EXPECT_TRUE(iface->rect().isValid()) << "a place on the screen";
    }
    QAccessibleInterface* window = accessible(form.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->text(QAccessible::Name), "Ploketa");
}

// Sets one diode and one indicator with different numbers, 3 and 6, so a state reported on the
// wrong control or on the wrong row would show. Clearing both then checks the other direction.
TEST_F(PanelTest, TheCheckedStateFollowsTheDiodesAndIndicators) {
    QTest::mouseClick(form->D3, Qt::LeftButton);
    form->setSwitchIndicator(6, true);
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(bool(accessible(form->diode(n))->state().checked), n == 3);
        EXPECT_EQ(bool(accessible(form->switchIndicator(n))->state().checked), n == 6);
    }
    QTest::mouseClick(form->D3, Qt::LeftButton);
    form->setSwitchIndicator(6, false);
    EXPECT_FALSE(accessible(form->D3)->state().checked);
    EXPECT_FALSE(accessible(form->Prekidac6)->state().checked);
}

TEST_F(PanelTest, TheToggleActionPressesADiodeAsTheMouseDoes) {
    // Both ends of the row and one in the middle. Stanje_dioda is indexed by the diode's own
    // number, from 1.
    for (const int n : {1, 4, 8}) {
        SCOPED_TRACE(n);
        doAction(form->diode(n), QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(Stanje_dioda[n], 1);
        EXPECT_EQ(form->diode(n)->brushColor(), kRed);
        EXPECT_TRUE(accessible(form->diode(n))->state().checked);
    }
    // A second toggle turns D4 back off: its state returns to 0 and its brush to white, while D1
    // and D8 stay on.
    doAction(form->D4, QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(Stanje_dioda[4], 0);
    // The action names the key that does the same.
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(accessible(form->diode(n))
                      ->actionInterface()
                      ->keyBindingsForAction(QAccessibleActionInterface::toggleAction()),
                  QStringList{QString::number(n)})
            << n;
    }
    EXPECT_EQ(form->D4->brushColor(), kWhite);
    EXPECT_TRUE(lpt1->log().empty()) << "a diode's toggle writes nothing to the port";
    EXPECT_EQ(QApplication::focusWidget(), form->Upisi) << "nor does it move the focus";
}

// Tries one indicator that is on and one that is off, since a toggle that could only set, or only
// clear, would go unseen on one of them. The diode states are checked too, in case the action
// landed there.
TEST_F(PanelTest, AnIndicatorCannotBeToggled) {
    form->setSwitchIndicator(2, true);
    doAction(form->Prekidac2, QAccessibleActionInterface::toggleAction());
    doAction(form->Prekidac5, QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(accessible(form->Prekidac2)->state().checked);
    EXPECT_FALSE(accessible(form->Prekidac5)->state().checked);
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(Stanje_dioda[n], 0) << n;
    }
}

TEST_F(PanelTest, TheButtonsActionsRunTheTransfersAndChooseThePort) {
    FakeTicks ticks;
    // Going to 0x278 and back proves that both choices reach Port_podataka. It has to end on
    // 0x378, the one address with a port attached, or the transfer below would leave nothing in
    // lpt1.
    doAction(form->RadioButton2, QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(form->RadioButton2->isChecked());
    EXPECT_EQ(Port_podataka, 0x278);
    doAction(form->RadioButton1, QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(Port_podataka, 0x378);
    // A button's press action clicks it as the mouse does.
    doAction(form->Upisi, QAccessibleActionInterface::pressAction());
    // Runs the event loop until 26 writes are logged, for at most 5 s, so the check doesn't need
    // the transfer to be over when doAction() returns. The last byte, 0x00, leaves all eight data
    // lines low.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lpt1->written().size() == 26u; }, 5000));
    EXPECT_EQ(lpt1->written().back(), 0x00);
}

// --- Reading order and captions -------------------------------------------

// The accessible children of the interface that holds `control`, as
// (name, role) pairs, with each child's way back to its parent checked.
std::vector<std::pair<QString, QAccessible::Role>> siblingsOf(QWidget* control) {
    std::vector<std::pair<QString, QAccessible::Role>> seen;
    QAccessibleInterface* iface = accessible(control);
    QAccessibleInterface* container = iface != nullptr ? iface->parent() : nullptr;
    EXPECT_NE(container, nullptr);
    // ASSERT needs a function returning void, so the failure is recorded by EXPECT and the way out
    // is written by hand; the comparison with the expected list then fails as well.
    if (container == nullptr) {
        return seen;
    }
    for (int i = 0; i < container->childCount(); ++i) {
        QAccessibleInterface* child = container->child(i);
        EXPECT_NE(child, nullptr) << i;
        if (child == nullptr) {
            continue;
        }
        seen.emplace_back(child->text(QAccessible::Name), child->role());
        // The index has to lead back to the same child: assistive technology walks the tree in
        // both directions and would lose its place if they disagreed.
        EXPECT_EQ(container->indexOfChild(child), i);
        EXPECT_EQ(child->parent(), container) << i;
    }
    return seen;
}

// How many objects of the accessible tree under `root` carry `name`.
int objectsNamed(QAccessibleInterface* root, const QString& name) {
    // The root counts as well as everything below it. A result of 1 for a caption's text means
    // that caption and control aren't both met; 2 would mean the name is read twice.
    int count = root->text(QAccessible::Name) == name ? 1 : 0;
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* child = root->child(i)) {
            count += objectsNamed(child, name);
        }
    }
    return count;
}

// True when `caption` is the label of `control` and `control` is labelled by
// it, as the relations tell both ways.
bool tied(QWidget* caption, QWidget* control) {
    // Each direction is asked separately, since either could be missing: the control for its
    // labels, then the caption for what it labels. Objects are compared by pointer, so another
    // label with the same text doesn't count.
    bool labels = false;
    bool labelled = false;
    for (const auto& [other, relation] : accessible(control)->relations(QAccessible::Label)) {
        labels = labels || (other->object() == caption && (relation & QAccessible::Label));
    }
    for (const auto& [other, relation] : accessible(caption)->relations(QAccessible::Labelled)) {
        labelled = labelled || (other->object() == control && (relation & QAccessible::Labelled));
    }
    return labels && labelled;
}

std::vector<std::pair<QString, QAccessible::Role>> rowOf(char prefix) {
    std::vector<std::pair<QString, QAccessible::Role>> row;
    // From 8 down to 1, the order in which a row is read: rowOf('D') gives D8, D7, ... D1.
    for (int n = 8; n >= 1; --n) {
        row.emplace_back(QStringLiteral("%1%2").arg(QLatin1Char(prefix)).arg(n),
                         QAccessible::CheckBox);
    }
    return row;
}

TEST_F(PanelTest, ScreenReadersMeetTheControlsInReadingOrder) {
    std::vector<std::pair<QString, QAccessible::Role>> expected{
        {"PLOKETA", QAccessible::StaticText}};
    for (const auto& c : rowOf('D')) {
        expected.push_back(c);
    }
    expected.emplace_back("Upisi", QAccessible::Button);
    for (const auto& c : rowOf('P')) {
        expected.push_back(c);
    }
    expected.emplace_back("Ocitaj", QAccessible::Button);
    expected.emplace_back("Adresa LPT porta", QAccessible::Grouping);
    // D1 serves only to find the container. The comparison covers the whole list of 20, so an
    // extra child, such as a caption met beside its control, fails it as a missing one does.
    EXPECT_EQ(siblingsOf(form->D1), expected);
    // What is drawn keeps its order: the backgrounds stay under the rest.
    EXPECT_EQ(form->Label1->parentWidget()->children().indexOf(form->Shape9), 0);
}

TEST_F(PanelTest, EachCaptionNamesItsControlAndIsMetOnce) {
    QAccessibleInterface* window = accessible(form.get());
    ASSERT_NE(window, nullptr);
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        // The labels are numbered against the diodes: D1's caption is Label9 and D8's is Label2,
        // hence 10 - n.
        auto* diodeCaption =
            form->findChild<QLabel*>(QStringLiteral("Label%1").arg(10 - n)); // "D<n>"
        // The same for the switches, nine further on: P1's caption is Label18 and P8's is Label11.
        auto* switchCaption =
            form->findChild<QLabel*>(QStringLiteral("Label%1").arg(19 - n)); // "P<n>"
        ASSERT_NE(diodeCaption, nullptr);
        ASSERT_NE(switchCaption, nullptr);
        EXPECT_TRUE(tied(diodeCaption, form->diode(n)));
        EXPECT_TRUE(tied(switchCaption, form->switchIndicator(n)));
        EXPECT_EQ(accessible(form->diode(n))->text(QAccessible::Name), diodeCaption->text());
        EXPECT_EQ(objectsNamed(window, QStringLiteral("D%1").arg(n)), 1);
        EXPECT_EQ(objectsNamed(window, QStringLiteral("P%1").arg(n)), 1);
    }
    // The caption follows its label's text, not a copy of it.
    form->Label9->setText(QStringLiteral("D1x"));
    EXPECT_EQ(accessible(form->D1)->text(QAccessible::Name), "D1x");
}

// Each Croatian caption's meaning, in English (the source language).
struct Meaning {
    const char* object;
    // A fragment of the tooltip, looked for without regard to case, so "writ" fits "Write" as well
    // as "writing".
    const char* says;
};

// PanelTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TooltipTest : public PanelTest, public ::testing::WithParamInterface<Meaning> {};

TEST_P(TooltipTest, TheTooltipAndTheDescriptionGiveTheMeaning) {
    const Meaning& c = GetParam();
    auto* w = form->findChild<QWidget*>(QString::fromLatin1(c.object));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->toolTip().contains(QString::fromLatin1(c.says), Qt::CaseInsensitive))
        << w->toolTip().toStdString();
    // The description has to be the whole tooltip, not just hold the fragment, so what is heard
    // and what is seen can't drift apart.
    EXPECT_EQ(accessible(w)->text(QAccessible::Description), w->toolTip());
}

INSTANTIATE_TEST_SUITE_P(Cases, TooltipTest,
                         ::testing::Values(Meaning{"Upisi", "writ"}, Meaning{"Upisi", "board"},
                                           Meaning{"Ocitaj", "read"}, Meaning{"Ocitaj", "switches"},
                                           Meaning{"GroupBox1", "address of the LPT port"},
                                           Meaning{"Label10", "outputs"},
                                           Meaning{"Label19", "inputs"}, Meaning{"D5", "press 5"},
                                           Meaning{"Prekidac7", "switch 7"}),
                         [](const auto& info) {
                             // The index keeps the names unique, which GoogleTest requires, as one
                             // object may have several cases: Upisi_0 and Upisi_1, then Ocitaj_2.
                             return std::string(info.param.object) + "_" +
                                    std::to_string(info.index);
                         });

// Guards the visible texts: the English meanings belong in the tooltips and descriptions, and
// mustn't replace the Croatian captions.
TEST_F(PanelTest, CaptionsStayAsTheyAre) {
    EXPECT_EQ(form->Upisi->text(), "Upisi");
    EXPECT_EQ(form->Ocitaj->text(), "Ocitaj");
    EXPECT_EQ(form->GroupBox1->title(), "Adresa LPT porta");
    EXPECT_EQ(form->Label10->text(), "IZLAZI");
}

using BoardTest = BoardWindowFixture;

TEST_F(BoardTest, DiodesAreReadOnlyIndicatorsOfTheLatchedOutputs) {
    FakeTicks ticks;
    Stanje_dioda[2] = 1;
    Stanje_dioda[7] = 1;
    // The states travel the real way, through a transfer over the port to the board; refresh()
    // then has the window show what arrived. Setting the globals alone wouldn't test the board's
    // outputs.
    Posalji_na_diode();
    window->refresh();
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        QAccessibleInterface* iface = accessible(window->diode(n));
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("D%1").arg(n));
        EXPECT_EQ(iface->role(), QAccessible::CheckBox);
        EXPECT_TRUE(iface->state().readOnly);
        EXPECT_EQ(bool(iface->state().checked), n == 2 || n == 7);
        EXPECT_FALSE(actionsOf(iface).contains(QAccessibleActionInterface::toggleAction()));
    }
}

// The reverse of the panel, where the diodes are toggled and the switches only shown: here the
// switches take the action.
TEST_F(BoardTest, SwitchesAreTogglesNamedAsThePanelNamesThem) {
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        QAccessibleInterface* iface = accessible(window->switchControl(n));
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("P%1").arg(n));
        EXPECT_EQ(iface->role(), QAccessible::CheckBox);
        EXPECT_TRUE(iface->state().checkable);
        EXPECT_FALSE(iface->state().readOnly);
    }
    doAction(window->switchControl(4), QAccessibleActionInterface::toggleAction());
    // The model is asked as well as the control, so a toggle that changed only the picture would
    // fail.
    EXPECT_TRUE(model->switchOn(4));
    EXPECT_TRUE(accessible(window->switchControl(4))->state().checked);
    doAction(window->switchControl(4), QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(model->switchOn(4));
}

TEST_F(BoardTest, ScreenReadersMeetTheBoardInReadingOrder) {
    auto expected = rowOf('D');
    for (const auto& c : rowOf('P')) {
        expected.push_back(c);
    }
    const auto seen = siblingsOf(window->diode(1));
    // 8 diodes and 8 switches make 16, and two more children follow. An ASSERT, because the
    // iterator range and at(16) below need that many entries.
    ASSERT_EQ(seen.size(), expected.size() + 2) << "the port group and the logic view follow";
    EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 16), expected);
    EXPECT_EQ(seen.at(16).second, QAccessible::Grouping);
    QAccessibleInterface* root = accessible(window.get());
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(objectsNamed(root, QStringLiteral("D%1").arg(n)), 1);
        EXPECT_EQ(objectsNamed(root, QStringLiteral("P%1").arg(n)), 1);
        for (QWidget* control : {static_cast<QWidget*>(window->diode(n)),
                                 static_cast<QWidget*>(window->switchControl(n))}) {
            const auto labels = accessible(control)->relations(QAccessible::Label);
            // Exactly one label: none would leave front() without an element, and a second would
            // have the control named twice.
            ASSERT_EQ(labels.size(), 1);
            EXPECT_TRUE(tied(qobject_cast<QWidget*>(labels.front().first->object()), control));
        }
    }
}

// --- Announcements ----------------------------------------------------------

struct Announcement {
    QObject* object;
    QAccessible::Event type;
    // Whether the checked flag was among the states that changed; false for every event that isn't
    // a StateChanged.
    bool checkedChanged;
};

// Qt's update handler is a plain function without a context argument, so the list it fills is
// reached through this global. Null means nobody is listening.
std::vector<Announcement>* announcements = nullptr;

void record(QAccessibleEvent* event) {
    if (announcements == nullptr) {
        return;
    }
    bool checked = false;
    if (event->type() == QAccessible::StateChanged) {
        // The type was tested first because only a StateChanged event may be cast this way.
        // changedStates() tells which flags changed, not their new values, so turning on and
        // turning off both give true.
        checked = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().checked;
    }
    announcements->push_back({event->object(), event->type(), checked});
}

struct AnnouncementTest : PanelTest {
    std::vector<Announcement> heard;

    void SetUp() override {
        // Where there is a bridge, it becomes active once it has reached the
        // AT-SPI bus.
        const bool bridged = QGuiApplication::platformName() == QLatin1String("xcb");
        // On a platform other than xcb the wait is skipped at once; on xcb it lasts up to 10 s and
        // ends as soon as accessibility is active.
        if (!(bridged && QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))) {
            // Where the AT-SPI bus was set up for them, these cases must run.
            if (qEnvironmentVariableIsSet("PLOKETA_EXPECT_ACCESSIBILITY")) {
                // FAIL and GTEST_SKIP both return from SetUp(), so the panel isn't made and the
                // test body doesn't run. The variable decides between them, so a broken bus can't
                // pass as a skip where one was promised.
                FAIL() << "Qt's accessibility did not become active with the AT-SPI bus";
            }
            GTEST_SKIP() << "Qt's accessibility is not active on the platform \""
                         << QGuiApplication::platformName().toStdString()
                         << "\"; tests/accessibility_events_test.sh runs these cases with an "
                            "AT-SPI bus";
        }
        PanelTest::SetUp();
        // Listening starts only now, after the panel has been made and shown, so the events of its
        // appearance aren't in the list.
        announcements = &heard;
        QAccessible::installUpdateHandler(&record);
    }
    void TearDown() override {
        // The handler is taken out before the form is destroyed, so events sent on closing aren't
        // recorded. This also runs after a skipped SetUp(), when form is still null and resetting
        // it does nothing.
        QAccessible::installUpdateHandler(nullptr);
        announcements = nullptr;
        PanelTest::TearDown();
    }

    // Counts turns in either direction, on or off, since the object's last clearing of the list;
    // other events and other objects add nothing.
    [[nodiscard]] int checkedChangesOf(QObject* object) const {
        int count = 0;
        for (const Announcement& a : heard) {
            count += a.object == object && a.type == QAccessible::StateChanged && a.checkedChanged
                         ? 1
                         : 0;
        }
        return count;
    }
};

TEST_F(AnnouncementTest, ADiodeTurningOverIsAnnouncedOnce) {
    // The key goes to the button Upisi, not to the diode, yet turns D2 over, as the digits work
    // from wherever the focus is in this case.
    QTest::keyClick(form->Upisi, Qt::Key_2);
    EXPECT_EQ(checkedChangesOf(form->D2), 1);
    QTest::mouseClick(form->D2, Qt::LeftButton);
    // The count runs on from the key press: 1 for turning on, and 1 more for the click turning it
    // off. A repeated announcement would make it 3 or more.
    EXPECT_EQ(checkedChangesOf(form->D2), 2);
    for (const int n : {1, 3, 4, 5, 6, 7, 8}) {
        EXPECT_EQ(checkedChangesOf(form->diode(n)), 0) << n;
    }
}

TEST_F(AnnouncementTest, SwitchIndicatorsAnnounceOnlyTheirChanges) {
    // Indicators 1 and 5 set before; a reading then finds 5 and 8 set.
    form->setSwitchIndicator(1, true);
    form->setSwitchIndicator(5, true);
    // Forgets the two announcements of the preparation, so only those of the reading are counted.
    heard.clear();
    for (int n = 1; n <= 8; ++n) {
        // Every indicator is set, as a reading does, but only two change: 1 goes from on to off
        // and 8 from off to on. 5 is set to the on it already has, and the rest stay off.
        form->setSwitchIndicator(n, n == 5 || n == 8);
    }
    for (int n = 1; n <= 8; ++n) {
        // One announcement each for 1 and 8, none for 5 or the others: setting an indicator to the
        // value it has must stay silent, or each reading would be read out as eight changes.
        EXPECT_EQ(checkedChangesOf(form->switchIndicator(n)), n == 1 || n == 8 ? 1 : 0) << n;
    }
}

} // namespace
