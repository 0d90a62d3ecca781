// SIGINT and SIGTERM ask for the same orderly close as the window's close
// button: the signal handler only wakes the event loop, which does the rest.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace ploketa {

class QuitSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; only one instance may exist at a time.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace ploketa
