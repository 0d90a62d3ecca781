// SIGINT, SIGTERM and SIGHUP ask for the same orderly close as the window's
// close button. No handler runs: the signals stay blocked in every thread,
// and the event loop takes them from a signalfd.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace ploketa {

// Blocks the signals in the calling thread, and so in every thread started
// from it afterwards, and opens the descriptor they are read from; it stays
// open for the life of the process. Called first thing at start-up, before
// any thread exists, so that a signal that comes before the event loop runs
// waits until it does. A signal ignored at start (nohup, a background job)
// is left ignored.
void catchQuitSignals();

// The descriptor the caught signals are read from; -1 if there is none.
int quitSignalDescriptor();

// While it lives, the signals caught act at once on the calling thread (the
// one that caught them; every other thread keeps them blocked), as if never
// caught: for a stretch that has nothing of its own to finish, such as a
// command waiting on the session bus. Those that were pending act as it
// begins.
class QuitSignalsActAtOnce {
public:
    QuitSignalsActAtOnce();
    ~QuitSignalsActAtOnce();
    QuitSignalsActAtOnce(const QuitSignalsActAtOnce&) = delete;
    QuitSignalsActAtOnce& operator=(const QuitSignalsActAtOnce&) = delete;
};

class QuitSignals : public QObject {
    Q_OBJECT

public:
    // Delivers the signals caught (catching them if need be), on the thread
    // that reads them: the one that called catchQuitSignals. One instance
    // at a time; a signal that comes while there is none waits for the next.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace ploketa
