// The window of each form test: a fresh TForm1 with a recording device on
// LPT1 and the port state reset, and the colours of its design.
#pragma once

#include "link/diode_states.h"
#include "link/lpt_ports.h"
#include "link/port_io.h"
#include "panel/tform1.h"
#include "support/recording_port.h"

#include <QColor>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace ploketa::testing {

inline const QColor kYellow(0xFF, 0xFF, 0x00);
inline const QColor kWhite(0xFF, 0xFF, 0xFF);
inline const QColor kRed(0xFF, 0x00, 0x00);
inline const QColor kBlack(0x00, 0x00, 0x00);
inline const QColor kBlue(0x00, 0x00, 0xFF);
inline const QColor kMoneyGreen(0xC0, 0xDC, 0xC0);
inline const QColor kGreen(0x00, 0x80, 0x00);
inline const QColor kPurple(0x80, 0x00, 0x80);

// A window per test, with a recording device on LPT1 and the port state reset.
struct FormTest : ::testing::Test {
    std::shared_ptr<RecordingPort> lpt1 = std::make_shared<RecordingPort>(0x378, [] { return 0u; });
    std::unique_ptr<TForm1> form;

    void SetUp() override {
        Port_podataka = 0;
        Port_statusa = 0;
        Stanje_dioda.clear();
        ioSpace().attach(0x378, kLptSpan, lpt1);
        form = std::make_unique<TForm1>();
    }
    void TearDown() override {
        form.reset();
        ioSpace().detachAll();
    }
    void showActive() {
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    QWidget* content() const { return form->scrollArea()->widget(); }
};

} // namespace ploketa::testing
