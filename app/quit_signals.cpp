#include "app/quit_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace ploketa {

namespace {

// Set once, on the main thread, before any other thread exists; read only
// there afterwards.
bool caught = false;
int signalFd = -1;
sigset_t caughtSet; // the signals blocked and read from signalFd

// A child the program or a library forks (a helper it runs) starts with the
// signals as they were before the program caught them, not blocked.
void unblockInChild() { ::pthread_sigmask(SIG_UNBLOCK, &caughtSet, nullptr); }

} // namespace

void catchQuitSignals() {
    if (caught) {
        return;
    }
    caught = true;
    sigset_t wanted;
    sigemptyset(&wanted);
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        const bool ignored = ::sigaction(number, nullptr, &current) == 0 &&
                             (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
        if (!ignored) {
            sigaddset(&wanted, number);
        }
    }
    caughtSet = wanted;
    ::pthread_atfork(nullptr, nullptr, &unblockInChild);
    ::pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
    signalFd = ::signalfd(-1, &wanted, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        // Nowhere to read them from: let them act as they would have.
        ::pthread_sigmask(SIG_UNBLOCK, &wanted, nullptr);
    }
}

int quitSignalDescriptor() { return signalFd; }

QuitSignalsActAtOnce::QuitSignalsActAtOnce() {
    if (caught && signalFd >= 0) {
        ::pthread_sigmask(SIG_UNBLOCK, &caughtSet, nullptr);
    }
}

QuitSignalsActAtOnce::~QuitSignalsActAtOnce() {
    if (caught && signalFd >= 0) {
        ::pthread_sigmask(SIG_BLOCK, &caughtSet, nullptr);
    }
}

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    catchQuitSignals();
    if (signalFd < 0) {
        return;
    }
    notifier_ = new QSocketNotifier(signalFd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readSignal);
    // Signals caught before there was anyone to tell.
    QMetaObject::invokeMethod(this, &QuitSignals::readSignal, Qt::QueuedConnection);
}

// The descriptor stays open, and the signals blocked: one that comes from
// now on waits, harmlessly, for the next instance or the end.
QuitSignals::~QuitSignals() = default;

void QuitSignals::readSignal() {
    signalfd_siginfo info{};
    while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        emit quitRequested(static_cast<int>(info.ssi_signo));
    }
}

} // namespace ploketa
