// SIGINT, SIGTERM and SIGHUP: blocked in every thread and read by the event
// loop, never by a handler on some other thread; a signal that comes while
// no one watches waits; and one ignored at start stays ignored.
#include "app/quit_signals.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ploketa;

namespace {

bool ignoredNow(int number) {
    struct sigaction current {};
    return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

TEST(QuitSignalsDelivery, ThreadsStartedAfterwardsHaveTheSignalsBlocked) {
    catchQuitSignals();
    sigset_t inThread;
    sigemptyset(&inThread);
    std::thread([&inThread] { ::pthread_sigmask(SIG_BLOCK, nullptr, &inThread); }).join();
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        // One ignored when the tests started is left so.
        EXPECT_TRUE(sigismember(&inThread, number) == 1 || ignoredNow(number))
            << strsignal(number) << " could reach a handler on another thread";
    }
}

// The blocked-signal mask (SigBlk) of a forked child that has run `cat`, as
// /proc/PID/status shows it, read from the child's own status.
TEST(QuitSignalsDelivery, AForkedChildStartsWithNoSignalBlocked) {
    catchQuitSignals();
    sigset_t mine;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    ASSERT_EQ(sigismember(&mine, SIGTERM), 1) << "the parent keeps them blocked";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::execlp("grep", "grep", "^SigBlk:", "/proc/self/status", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string status;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        status.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int exitStatus = 0;
    ::waitpid(child, &exitStatus, 0);
    EXPECT_EQ(status, "SigBlk:\t0000000000000000\n");
}

TEST(QuitSignalsDelivery, ASignalWhileNoOneWatchesWaitsForTheNextWatcher) {
    catchQuitSignals();
    {
        QuitSignals first;
        QSignalSpy spy(&first, &QuitSignals::quitRequested);
        QCoreApplication::processEvents();
        EXPECT_EQ(spy.count(), 0);
    }
    // Descriptors opened now may take the numbers of any the watcher let go.
    int fds[2][2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds[0]), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds[1]), 0);
    std::raise(SIGTERM);
    char byte = 0;
    for (auto& pair : fds) {
        EXPECT_EQ(::recv(pair[1], &byte, 1, MSG_DONTWAIT), -1) << "a signal wrote to a reused fd";
        ::close(pair[0]);
        ::close(pair[1]);
    }
    QuitSignals second;
    QSignalSpy spy(&second, &QuitSignals::quitRequested);
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGTERM);
}

// The program, with a signal ignored or not when it starts.
struct StartCase {
    const char* name;
    int number;
    bool ignoredAtStart;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// To the program alone, and only while it runs (never to a process group).
void send(const QProcess& program, int number) {
    const auto pid = static_cast<pid_t>(program.processId());
    if (program.state() == QProcess::Running && pid > 0) {
        ::kill(pid, number);
    }
}

class ProgramSignals : public ::testing::TestWithParam<StartCase> {};

TEST_P(ProgramSignals, CloseThePanelUnlessIgnoredAtStart) {
    const StartCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("proc"))));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PLOKETA_PROC_ROOT"), dir.filePath(QStringLiteral("proc")));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    QProcess program;
    program.setProcessEnvironment(env);
    const bool ignore = c.ignoredAtStart;
    const int number = c.number;
    program.setChildProcessModifier([ignore, number] {
        ::prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0);
        if (ignore) {
            ::signal(number, SIG_IGN); // as nohup, or a shell's background job
        }
    });
    program.start(QStringLiteral(PLOKETA_BINARY), {QStringLiteral("--board=auto")});
    ASSERT_TRUE(program.waitForStarted());
    program.setReadChannel(QProcess::StandardError);
    // The board is chosen after the signals are caught.
    QByteArray said;
    while (!said.contains("virtual board") && program.waitForReadyRead(30000)) {
        said += program.readAllStandardError();
    }
    ASSERT_TRUE(said.contains("virtual board")) << said.toStdString();

    send(program, c.number);
    if (c.ignoredAtStart) {
        EXPECT_FALSE(program.waitForFinished(2000)) << "closed on an ignored " << c.name;
        send(program, SIGTERM);
    }
    // Generous bounds against a hang, not measures of speed.
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
        FAIL() << "the program did not close";
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "died of the signal";
    EXPECT_EQ(program.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignals,
                         ::testing::Values(StartCase{"Sigterm", SIGTERM, false},
                                           StartCase{"Sighup", SIGHUP, false},
                                           StartCase{"SighupUnderNohup", SIGHUP, true},
                                           StartCase{"SigintInABackgroundJob", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
