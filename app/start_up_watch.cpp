#include "app/start_up_watch.h"

#include "app/quit_signals.h"
#include "link/tick.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace ploketa {

namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

std::mutex mutex;
// Guarded by mutex.
bool watching = false;
std::string waitingOn;
std::string remedy;
int boundMillis = 0;
int boundExitCode = 1;
std::int64_t deadline = kNever; // monotonic nanoseconds
// A quit signal that came outside any wait: it waits for the event loop,
// unless a wait begins before start-up is over.
int pendingSignal = 0;
// What another thread waits on meanwhile (WaitingElsewhere), and its remedy.
std::string elsewhere;
std::string elsewhereRemedy;
// While a wait goes on with a signal pending: when the signal ends it.
std::int64_t signalDeadline = kNever;
// How long the wait may go on once a signal has come.
std::int64_t graceMillis = kSignalGraceMs;

int wakeFd = -1; // tells the watcher that the above changed
// Started by the first wait, so that a run that waits on nothing (a command
// on a port of its own) starts no thread. Never destroyed: the program may
// end while it still watches.
std::thread* watcher = nullptr;
void (*cleanUp)() = nullptr;

const char* signalName(int number) {
    switch (number) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

// Ends the program now, from the watcher's thread, with mutex held so that
// the main thread goes no further.
[[noreturn]] void endNow(const std::string& line, int status) {
    if (!line.empty()) {
        const std::string text = "ploketa: " + line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    }
    if (cleanUp != nullptr) {
        cleanUp();
    }
    ::_exit(status);
}

void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

void watch() {
    const int quitFd = quitSignalDescriptor();
    for (;;) {
        int timeout = -1;
        int pending = 0;
        {
            const std::lock_guard lock(mutex);
            if (!watching) {
                return;
            }
            const std::int64_t until = std::min(deadline, signalDeadline);
            if (until != kNever) {
                const std::int64_t left = until - monotonicNanoseconds();
                timeout = left <= 0 ? 0 : static_cast<int>(left / 1'000'000 + 1);
            }
            pending = pendingSignal;
        }
        // Once a signal is held, the descriptor is left alone until it is
        // put back.
        pollfd fds[2]{{wakeFd, POLLIN, 0}, {quitFd, POLLIN, 0}};
        ::poll(fds, pending == 0 ? 2 : 1, timeout);
        const std::lock_guard lock(mutex);
        if (!watching) {
            return; // a signal from now on is the event loop's
        }
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
        }
        signalfd_siginfo info{};
        if (pendingSignal == 0 && (fds[1].revents & POLLIN) != 0 &&
            ::read(quitFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            pendingSignal = static_cast<int>(info.ssi_signo);
        }
        // Another thread's wait that goes on holds the main thread's up:
        // the line names it.
        const std::string& what = elsewhere.empty() ? waitingOn : elsewhere;
        const std::string& howToMend = elsewhere.empty() ? remedy : elsewhereRemedy;
        if (pendingSignal != 0 && !waitingOn.empty()) {
            // Whatever is waited on gets a moment more to answer; then the
            // signal ends the wait.
            const std::int64_t graceEnd = monotonicNanoseconds() + graceMillis * 1'000'000;
            if (signalDeadline == kNever) {
                signalDeadline = graceEnd;
            }
            if (monotonicNanoseconds() >= signalDeadline) {
                endNow(std::string("ended by ") + signalName(pendingSignal) +
                           " while waiting for " + what + " to answer",
                       kSignalExitBase + pendingSignal);
            }
        }
        if (deadline != kNever && monotonicNanoseconds() >= deadline) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g s", boundMillis / 1000.0);
            endNow(what + " did not answer within " + seconds + " (" + howToMend + ")",
                   boundExitCode);
        }
    }
}

} // namespace

void watchStartUp(void (*beforeEnd)()) {
    const std::lock_guard lock(mutex);
    if (watching || quitSignalDescriptor() < 0) {
        return;
    }
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        return;
    }
    cleanUp = beforeEnd;
    watching = true;
}

void endStartUp() {
    int pending = 0;
    {
        const std::lock_guard lock(mutex);
        if (!watching) {
            return;
        }
        watching = false;
        if (watcher == nullptr) {
            // Nothing was waited on: a quit signal is still pending where
            // the event loop reads it.
            return;
        }
        pending = pendingSignal;
        pendingSignal = 0;
        wake();
    }
    watcher->join();
    if (pending != 0) {
        // Back where the event loop reads it: blocked in every thread, it
        // stays pending for the signal descriptor.
        ::kill(::getpid(), pending);
    }
}

WaitingOn::WaitingOn(std::string what, std::string howToMend, int millis, int exitCode, int grace) {
    const std::lock_guard lock(mutex);
    waitingOn = std::move(what);
    remedy = std::move(howToMend);
    boundMillis = millis;
    boundExitCode = exitCode;
    graceMillis = grace;
    deadline = watching ? monotonicNanoseconds() + std::int64_t{millis} * 1'000'000 : kNever;
    signalDeadline = kNever;
    if (watching) {
        if (watcher == nullptr) {
            // A quit signal that came before is still pending: the watcher
            // takes it up at once, as one pending as the wait begins.
            watcher = new std::thread(watch);
        }
        wake();
    }
}

WaitingOn::~WaitingOn() {
    const std::lock_guard lock(mutex);
    waitingOn.clear();
    deadline = kNever;
    signalDeadline = kNever;
    if (watching) {
        wake();
    }
}

WaitingElsewhere::WaitingElsewhere(std::string what, std::string howToMend) {
    const std::lock_guard lock(mutex);
    elsewhere = std::move(what);
    elsewhereRemedy = std::move(howToMend);
}

WaitingElsewhere::~WaitingElsewhere() {
    const std::lock_guard lock(mutex);
    elsewhere.clear();
    elsewhereRemedy.clear();
}

} // namespace ploketa
