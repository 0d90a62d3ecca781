// The panel's side of the session bus: the running panel answers scripts.
//
// The panel offers the service org.ploketa.Panel with the object
// /org/ploketa/Panel and its interface org.ploketa.Panel, described with its
// errors in org.ploketa.Panel.xml. Calls that change the panel or run a
// transfer wait their turn in one queue and run one at a time, each once no
// transfer is under way (presses in the window keep their own nesting);
// calls that only look answer at once. The panel's first activation is made
// by the first call that acts, where the window has not been active before.
#pragma once

#include "app/panel_bus_description.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>

class TForm1;

namespace ploketa {

class PanelBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.ploketa.Panel")
    // The introspection is the installed description, with its named
    // arguments and DocStrings.
    Q_CLASSINFO("D-Bus Introspection", PLOKETA_BUS_INTROSPECTION)
    Q_PROPERTY(QString Diodes READ diodes)
    Q_PROPERTY(QString Switches READ switches)
    Q_PROPERTY(QString Port READ port)
    Q_PROPERTY(bool Ready READ ready)

public:
    // Calls that may wait their turn at once; one more is answered Busy.
    static constexpr std::size_t kQueueBound = 100;

    explicit PanelBus(TForm1& form, QObject* parent = nullptr);
    ~PanelBus() override;

    [[nodiscard]] QString diodes() const;
    [[nodiscard]] QString switches() const;
    [[nodiscard]] QString port() const;
    [[nodiscard]] bool ready() const;

public slots:
    Q_SCRIPTABLE void SetDiodes(const QString& diodes);
    Q_SCRIPTABLE QString Diodes() const;
    Q_SCRIPTABLE void Write();
    Q_SCRIPTABLE QString WriteDiodes(const QString& port, const QString& diodes, QString& portUsed);
    Q_SCRIPTABLE QString Read();
    Q_SCRIPTABLE QString ReadSwitches(const QString& port, QString& portUsed);
    Q_SCRIPTABLE QString Switches() const;
    Q_SCRIPTABLE QString Port() const;
    Q_SCRIPTABLE void SelectPort(const QString& port);

signals:
    Q_SCRIPTABLE void Written(const QString& diodes);
    Q_SCRIPTABLE void ReadDone(const QString& switches);

private:
    // Acts for `call` and fills in its reply (or replaces it with an error
    // built on the call).
    using Run = std::function<void(const QDBusMessage& call, QDBusMessage& reply)>;
    // One call waiting its turn.
    struct Job {
        QDBusMessage call;
        Run run;
        QElapsedTimer waiting;
    };

    void enqueue(Run run);
    void runNext();
    // Answers every call still waiting that the panel has closed.
    void answerWaitingClosed();
    void scheduleNext();
    // Selects port `index` (0 to 2) as its radio button does.
    void choosePort(int index);
    void notePropertiesChanged();
    void sendPropertiesChanged();

    TForm1& form_;
    std::deque<Job> queue_;
    bool running_ = false;
    bool nextScheduled_ = false;
    bool propertiesScheduled_ = false;
    // The properties as last announced.
    QString sentDiodes_, sentSwitches_, sentPort_;
    bool sentReady_ = false;
};

// Offers `form` on the session bus, if there is one; says in one line on
// `err` why not where another panel already answers.
std::unique_ptr<PanelBus> offerOnSessionBus(TForm1& form, std::FILE* err);

} // namespace ploketa
