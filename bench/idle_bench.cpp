// Counts what the virtual board's window costs while nothing happens: after
// one output transfer, the window is left alone for a while and the process's
// wake-ups are counted (timer events delivered, repaints, voluntary context
// switches) together with its CPU time, not counting the one timer that
// ends each measurement. Prints the figures for the time the
// lines take to scroll off the view and for the idle time after it.
//
//   idle_bench [SECONDS]    idle time measured, 10 by default
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "board/ui/tvirtual_board.h"
#include "board/virtual_board.h"
#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/transfers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct Counts {
    long timers = 0;
    long paints = 0;
};

class Counter : public QObject {
public:
    Counts counts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            ++counts.timers;
        } else if (event->type() == QEvent::Paint &&
                   qstrcmp(watched->metaObject()->className(), "TLogicView") == 0) {
            ++counts.paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

struct Usage {
    double cpuMs;
    long wakeups; // voluntary context switches: the times the process slept and woke
};

Usage usage() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) {
        return t.tv_sec * 1e3 + t.tv_usec / 1e3;
    };
    return {ms(u.ru_utime) + ms(u.ru_stime), u.ru_nvcsw};
}

// Runs the event loop for `ms` and prints what it cost.
void measure(const char* what, int ms, Counter& counter) {
    const Usage before = usage();
    const Counts counted = counter.counts;
    QElapsedTimer clock;
    clock.start();
    // exit(), not quit(), which would close the windows too.
    QTimer::singleShot(ms, qApp, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    const Usage after = usage();
    const double seconds = static_cast<double>(clock.elapsed()) / 1e3;
    // Not counting the timer that ends the measurement.
    const long ownTimers = 1;
    const double cpu = after.cpuMs - before.cpuMs;
    std::printf("%-34s %6.1f s  timer events %5ld  view repaints %5ld  wake-ups %5ld  CPU %7.1f ms "
                "(%.3f %% of a core)\n",
                what, seconds, counter.counts.timers - counted.timers - ownTimers,
                counter.counts.paints - counted.paints, after.wakeups - before.wakeups - ownTimers,
                cpu, cpu / (seconds * 10.0));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (idleSeconds <= 0) {
        std::fputs("usage: idle_bench [SECONDS]\n", stderr);
        return 2;
    }
    Counter counter;
    app.installEventFilter(&counter);

    ploketa::selectPort(ploketa::kLptPorts[0].base);
    TVirtualBoard window(ploketa::ioSpace(), std::make_shared<ploketa::board::VirtualBoard>());
    window.show();
    measure("shown, before any access", 1000, counter);

    ploketa::Stanje_dioda[1] = 1;
    ploketa::Stanje_dioda[8] = 1;
    QElapsedTimer transfer;
    transfer.start();
    ploketa::Posalji_na_diode();
    std::printf("one output transfer (D1, D8)       %6.1f s\n",
                static_cast<double>(transfer.elapsed()) / 1e3);
    // The view's default window is 2 s: the lines scroll off within it.
    measure("after it, while the lines scroll", 3000, counter);
    measure("idle", idleSeconds * 1000, counter);
    return 0;
}
