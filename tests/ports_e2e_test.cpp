// The built panel program on a machine of the test's making: a /proc root
// that lists one port at 0x378, a /dev root with its device file, and a
// preloaded stand-in for the ppdev driver that logs every call and presses
// the buttons. The bytes of an output transfer must reach the port through
// ppdev, and a machine without ports must get one clear word and a clean
// exit.
#include "support/child_process.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class PanelProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path(const QString& name) const { return dir_.filePath(name); }

    void listPort(int n, const QByteArray& baseAddr) {
        const QString procDir = path(QStringLiteral("proc/sys/dev/parport/parport%1").arg(n));
        ASSERT_TRUE(QDir().mkpath(procDir));
        QFile base(procDir + QStringLiteral("/base-addr"));
        ASSERT_TRUE(base.open(QIODevice::WriteOnly));
        base.write(baseAddr);
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("dev"))));
        QFile device(path(QStringLiteral("dev/parport%1").arg(n)));
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    }

    // The kernel's word on who has claimed parportN.
    void claimedBy(int n, const QByteArray& name) {
        const QString devices =
            path(QStringLiteral("proc/sys/dev/parport/parport%1/devices").arg(n));
        ASSERT_TRUE(QDir().mkpath(devices + QLatin1Char('/') + QString::fromLatin1(name)));
        QFile active(devices + QStringLiteral("/active"));
        ASSERT_TRUE(active.open(QIODevice::WriteOnly));
        active.write(name + '\n');
    }

    // Runs the program to its end; the stand-in closes its window.
    void run(const QStringList& arguments, const QString& play) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PLOKETA_PROC_ROOT"), path(QStringLiteral("proc")));
        env.insert(QStringLiteral("PLOKETA_DEV_ROOT"), path(QStringLiteral("dev")));
        env.insert(QStringLiteral("PLOKETA_SHIM_LOG"), path(QStringLiteral("ppdev.log")));
        env.insert(QStringLiteral("PLOKETA_SHIM_PLAY"), play);
        env.insert(QStringLiteral("PLOKETA_SHIM_HELD"), held_ ? QStringLiteral("1") : QString());
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PLOKETA_PPDEV_SHIM));
        // The stand-in is preloaded ahead of the sanitizers' runtime.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));

        QProcess program;
        ploketa::testing::withoutRawPortAccess(program);
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(PLOKETA_BINARY), arguments);
        ASSERT_TRUE(program.waitForStarted());
        // A generous bound against a hang, not a measure of speed.
        if (!program.waitForFinished(120000)) {
            program.kill();
            program.waitForFinished();
            ADD_FAILURE() << "the program did not end";
        }
        stderr_ = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << stderr_.toStdString();
        EXPECT_EQ(program.exitCode(), 0) << stderr_.toStdString();
    }

    QStringList ppdevLog() const {
        QFile log(path(QStringLiteral("ppdev.log")));
        if (!log.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromLatin1(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir dir_;
    QString stderr_;
    bool held_ = false; // another program holds every port for itself
};

TEST_F(PanelProgram, SendsAnOutputTransferThroughPpdev) {
    listPort(0, "888\t1912\n");
    run({QStringLiteral("--board=hardware")}, QStringLiteral("upisi"));

    // Claimed for itself; the activation's 0x00; D1 and D8 on, the rest
    // off; the latch; then released and closed at exit.
    QStringList expected{QStringLiteral("exclusive"), QStringLiteral("claim"),
                         QStringLiteral("forward"), QStringLiteral("w 00")};
    const QStringList one{QStringLiteral("w 02"), QStringLiteral("w 06"), QStringLiteral("w 02")};
    const QStringList zero{QStringLiteral("w 00"), QStringLiteral("w 04"), QStringLiteral("w 00")};
    expected << one;
    for (int i = 0; i < 6; ++i) {
        expected << zero;
    }
    expected << one << QStringLiteral("w 01") << QStringLiteral("w 00") << QStringLiteral("release")
             << QStringLiteral("close");
    EXPECT_EQ(ppdevLog(), expected) << stderr_.toStdString();
    EXPECT_FALSE(stderr_.contains(QStringLiteral("parport0"))) << stderr_.toStdString();
}

TEST_F(PanelProgram, WithoutAnyPortSaysWhyOnceAndRunsOn) {
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("proc"))));
    run({QStringLiteral("--board=hardware")}, QStringLiteral("close"));
    EXPECT_EQ(stderr_.count(QStringLiteral("ploketa: no parallel ports found")), 1)
        << stderr_.toStdString();
    EXPECT_TRUE(stderr_.contains(QStringLiteral("modprobe -a parport_pc ppdev")));
    EXPECT_TRUE(ppdevLog().isEmpty());
}

TEST_F(PanelProgram, LeavesAPortAnotherProgramHoldsAndUsesTheVirtualBoard) {
    listPort(0, "888\t1912\n");
    claimedBy(0, "ppdev0");
    held_ = true;
    run({QStringLiteral("--board=auto")}, QStringLiteral("close"));
    const QStringList lines = stderr_.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const auto refusal = lines.filter(QStringLiteral("LPT1 (0x378)"));
    ASSERT_EQ(refusal.size(), 1) << stderr_.toStdString();
    EXPECT_TRUE(refusal[0].contains(QStringLiteral("to itself")));
    EXPECT_TRUE(refusal[0].contains(QStringLiteral("held by a program through ppdev (ppdev0)")))
        << refusal[0].toStdString();
    EXPECT_EQ(stderr_.count(QStringLiteral("using the virtual board")), 1) << stderr_.toStdString();
    EXPECT_TRUE(ppdevLog().filter(QRegularExpression(QStringLiteral("^w "))).isEmpty());
}

} // namespace
