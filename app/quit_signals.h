// SIGINT, SIGTERM and SIGHUP ask for the same orderly close as the window's close
// button: the signal handler only wakes the event loop, which does the rest.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace ploketa {

// Installs the handlers. Called first thing at start-up, so that a signal
// that comes before the event loop runs is kept until it does.
void catchQuitSignals();

class QuitSignals : public QObject {
    Q_OBJECT

public:
    // Delivers the signals caught (installing the handlers if need be); one
    // instance at a time.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace ploketa
