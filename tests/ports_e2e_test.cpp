// The built panel program on a machine of the test's making: a /proc root
// that lists one port at 0x378, a /dev root with its device file, and a
// preloaded stand-in for the ppdev driver that logs every call and presses
// the buttons. The bytes of an output transfer must reach the port through
// ppdev, and a machine without ports must get one clear word and a clean
// exit; and the commands, `ports` among them, without a display or a session
// bus, and their --quiet.
#include "support/child_process.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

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

TEST_F(PanelProgram, QuietSaysNothingOnAMachineWithoutPorts) {
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("proc"))));
    run({QStringLiteral("--quiet")}, QStringLiteral("close"));
    EXPECT_FALSE(stderr_.contains(QStringLiteral("parallel port"))) << stderr_.toStdString();
    EXPECT_FALSE(stderr_.contains(QStringLiteral("virtual board"))) << stderr_.toStdString();
}

TEST_F(PanelProgram, QuietStillSaysAPortThatIsHeld) {
    listPort(0, "888\t1912\n");
    claimedBy(0, "ppdev0");
    held_ = true;
    run({QStringLiteral("--quiet")}, QStringLiteral("close"));
    // The program's own lines (Qt's offscreen platform has its own say).
    const QStringList lines = stderr_.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                  .filter(QRegularExpression(QStringLiteral("^ploketa: ")));
    ASSERT_EQ(lines.size(), 1) << stderr_.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("LPT1 (0x378)"))) << stderr_.toStdString();
}

// The built program's commands on a machine of the test's making, without
// a display and without a session bus.
class CommandProgram : public ::testing::Test {
protected:
    struct Run {
        int status = -1;
        QString out;
        QString err;
    };

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("proc"))));
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("sys"))));
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("dev"))));
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    void write(const QString& name, const QByteArray& text) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path(name)).path()));
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Runs the program; `extra` adds to its environment.
    Run run(const QStringList& arguments, const QProcessEnvironment& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                                 "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
            env.remove(QString::fromLatin1(name));
        }
        env.insert(QStringLiteral("PLOKETA_PROC_ROOT"), path(QStringLiteral("proc")));
        env.insert(QStringLiteral("PLOKETA_SYS_ROOT"), path(QStringLiteral("sys")));
        env.insert(QStringLiteral("PLOKETA_DEV_ROOT"), path(QStringLiteral("dev")));
        QProcess program;
        ploketa::testing::withoutRawPortAccess(program);
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(PLOKETA_BINARY), arguments);
        Run result;
        if (!program.waitForStarted()) {
            ADD_FAILURE() << "the program did not start";
            return result;
        }
        // A generous bound against a hang, not a measure of speed.
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished();
            ADD_FAILURE() << "the program did not end";
        }
        result.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        result.out = QString::fromLocal8Bit(program.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(program.readAllStandardError());
        return result;
    }

    QTemporaryDir dir_;
};

TEST_F(CommandProgram, PortsReportsTheMachineWithoutDisplayOrBus) {
    // No module loaded; the firmware describes a port at 0x378.
    write(QStringLiteral("sys/bus/pnp/devices/00:05/id"), "PNP0400\n");
    write(QStringLiteral("sys/bus/pnp/devices/00:05/resources"),
          "state = active\nio 0x378-0x37f\n");
    const Run text = run({QStringLiteral("ports")});
    EXPECT_EQ(text.status, 3) << text.err.toStdString();
    EXPECT_TRUE(text.err.isEmpty()) << text.err.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("LPT1 at 0x378\n  kernel:  no port listed; the "
                                                 "firmware describes one here")))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("\n  sudo modprobe -a parport_pc ppdev\n")))
        << text.out.toStdString();

    const Run json = run({QStringLiteral("ports"), QStringLiteral("--format=json")});
    EXPECT_EQ(json.status, 3);
    QJsonParseError error{};
    const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.toStdString();
    EXPECT_FALSE(report.value(QStringLiteral("holds_capabilities")).toBool(true));
    EXPECT_EQ(report.value(QStringLiteral("ports"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("firmware")),
              QJsonValue(true));
}

TEST_F(CommandProgram, PortsEndsWithZeroWhenAPortCanBeDriven) {
    // The kernel lists a port at 0x378 with ppdev's device file, which
    // this user (its owner) may open.
    write(QStringLiteral("proc/sys/dev/parport/parport0/base-addr"), "888\t1912\n");
    const QByteArray device = path(QStringLiteral("dev/parport0")).toLocal8Bit();
    if (::mknod(device.constData(), S_IFCHR | 0600, makedev(99, 0)) != 0) {
        GTEST_SKIP() << "cannot make a device file here: " << std::strerror(errno);
    }
    const Run text = run({QStringLiteral("ports")});
    EXPECT_EQ(text.status, 0) << text.out.toStdString() << text.err.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("  kernel:  parport0, %1 (crw-------")
                                      .arg(path(QStringLiteral("dev/parport0")))))
        << text.out.toStdString();
    EXPECT_TRUE(text.out.contains(QStringLiteral("  panel:   ppdev ("))) << text.out.toStdString();
    EXPECT_FALSE(text.out.contains(QStringLiteral("To fix"))) << text.out.toStdString();
}

// Ports refused for the same cause share one line of the port layer's; a
// command on either still says its own port's device and cause.
TEST_F(CommandProgram, APortRefusedAlongWithAnotherStillSaysWhy) {
    for (int n : {0, 1}) {
        // Not ppdev devices: the claims are refused alike.
        write(QStringLiteral("proc/sys/dev/parport/parport%1/base-addr").arg(n),
              n == 0 ? "888\t1912\n" : "632\t1656\n");
        write(QStringLiteral("dev/parport%1").arg(n), "");
    }
    for (int n : {0, 1}) {
        const QString lpt = QStringLiteral("LPT%1").arg(n + 1);
        const Run command = run({QStringLiteral("read"), QStringLiteral("--no-panel"),
                                 QStringLiteral("--port=") + lpt});
        EXPECT_EQ(command.status, 3) << command.err.toStdString();
        const QString prefix = QStringLiteral("ploketa: %1 cannot be driven: %2: ")
                                   .arg(lpt, path(QStringLiteral("dev/parport%1").arg(n)));
        EXPECT_TRUE(command.err.startsWith(prefix)) << command.err.toStdString();
        EXPECT_EQ(command.err.count(QLatin1Char('\n')), 1) << command.err.toStdString();
    }
}

// A port whose accesses fail during the command's transfer (the kernel's
// driver refuses them): the command fails with the port's cause in one line,
// and prints no reading it did not make.
struct FailingCase {
    const char* name;
    const char* command; // write or read
    const char* failing; // PLOKETA_SHIM_FAIL
    const char* says;
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.name; }

class FailingAccess : public CommandProgram, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(FailingAccess, IsTheCommandsFailure) {
    const FailingCase& c = GetParam();
    write(QStringLiteral("proc/sys/dev/parport/parport0/base-addr"), "888\t1912\n");
    write(QStringLiteral("dev/parport0"), "");
    QProcessEnvironment shim;
    shim.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PLOKETA_PPDEV_SHIM));
    shim.insert(QStringLiteral("PLOKETA_SHIM_FAIL"), QString::fromLatin1(c.failing));
    // The stand-in is preloaded ahead of the sanitizers' runtime.
    const QString asan =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("ASAN_OPTIONS"));
    shim.insert(QStringLiteral("ASAN_OPTIONS"),
                asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
    QStringList arguments{QString::fromLatin1(c.command)};
    if (arguments[0] == QLatin1String("write")) {
        arguments << QStringLiteral("10000001");
    }
    arguments << QStringLiteral("--no-panel") << QStringLiteral("--board=hardware");
    const Run command = run(arguments, shim);
    EXPECT_EQ(command.status, 3) << command.err.toStdString();
    EXPECT_EQ(command.out, QString()) << command.out.toStdString();
    const QString line =
        QStringLiteral("ploketa: LPT1 (0x378): %1: %2 failed (")
            .arg(path(QStringLiteral("dev/parport0")), QString::fromLatin1(c.says));
    EXPECT_TRUE(command.err.startsWith(line)) << command.err.toStdString();
    EXPECT_TRUE(command.err.endsWith(QStringLiteral("; the transfer failed\n")))
        << command.err.toStdString();
    EXPECT_EQ(command.err.count(QLatin1Char('\n')), 1) << command.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, FailingAccess,
    ::testing::Values(FailingCase{"Write", "write", "write", "writing the data register"},
                      FailingCase{"WriteOfARead", "read", "write", "writing the data register"},
                      FailingCase{"Read", "read", "read", "reading the status register"}),
    [](const auto& info) { return std::string(info.param.name); });

struct QuietCase {
    const char* name;
    bool write;    // `write 10000001`, else `read`
    bool listPort; // the kernel lists a port at 0x378, which cannot be had
    bool quiet;
    int status;
    int lines;        // on standard error
    const char* says; // in them, "" for nothing
};

class QuietCommand : public CommandProgram, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietCommand, LeavesOnlyRealFailures) {
    const QuietCase& c = GetParam();
    if (c.listPort) {
        // Not a ppdev device: the claim is refused.
        write(QStringLiteral("proc/sys/dev/parport/parport0/base-addr"), "888\t1912\n");
        write(QStringLiteral("dev/parport0"), "");
    }
    QStringList arguments = c.write
                                ? QStringList{QStringLiteral("write"), QStringLiteral("10000001")}
                                : QStringList{QStringLiteral("read")};
    arguments << QStringLiteral("--no-panel");
    if (c.quiet) {
        arguments << QStringLiteral("--quiet");
    }
    const Run command = run(arguments);
    EXPECT_EQ(command.status, c.status) << command.err.toStdString();
    EXPECT_EQ(command.err.count(QLatin1Char('\n')), c.lines) << command.err.toStdString();
    EXPECT_TRUE(command.err.contains(QString::fromLatin1(c.says))) << command.err.toStdString();
    if (c.status == 0) {
        EXPECT_EQ(command.out, c.write ? QString() : QStringLiteral("00000000\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietCommand,
    ::testing::Values(
        QuietCase{"ReadNoPort", false, false, false, 0, 2, "no parallel ports found"},
        QuietCase{"ReadNoPortQuiet", false, false, true, 0, 0, ""},
        QuietCase{"ReadRefusedPort", false, true, false, 3, 1, "LPT1 cannot be driven"},
        QuietCase{"ReadRefusedPortQuiet", false, true, true, 3, 1, "LPT1 cannot be driven"},
        QuietCase{"WriteNoPort", true, false, false, 0, 3, "lights 10000001"},
        QuietCase{"WriteNoPortQuiet", true, false, true, 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
