#include "app/quit_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ploketa {

namespace {

// The handler writes each signal's number to one end; the event loop reads
// the other.
int wakeFds[2] = {-1, -1};

extern "C" void onQuitSignal(int signalNumber) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(wakeFds[0], &byte, 1);
    errno = saved;
}

void install(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr); // the terminal it ran in has gone
}

} // namespace

void catchQuitSignals() {
    if (wakeFds[0] >= 0) {
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0) {
        wakeFds[0] = wakeFds[1] = -1;
        return;
    }
    install(onQuitSignal);
}

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    catchQuitSignals();
    if (wakeFds[1] < 0) {
        return;
    }
    notifier_ = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readSignal);
    // Signals caught before there was anyone to tell.
    QMetaObject::invokeMethod(this, &QuitSignals::readSignal, Qt::QueuedConnection);
}

QuitSignals::~QuitSignals() {
    if (notifier_ != nullptr) {
        install(SIG_DFL);
        ::close(wakeFds[0]);
        ::close(wakeFds[1]);
        wakeFds[0] = wakeFds[1] = -1;
    }
}

void QuitSignals::readSignal() {
    unsigned char byte = 0;
    while (::read(wakeFds[1], &byte, 1) == 1) {
        emit quitRequested(byte);
    }
}

} // namespace ploketa
