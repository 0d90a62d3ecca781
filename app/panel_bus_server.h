// The panel's side of the session bus: the running panel answers scripts.
//
// The panel offers the service org.ploketa.Panel with the object
// /org/ploketa/Panel and its interface org.ploketa.Panel:
//   SetDiodes(s pattern)  sets the diodes as eight 0s and 1s, D8 first, as if
//                         the differing ones were pressed
//   Diodes() -> s         the diodes chosen, D8 first
//   Write()               runs "Upisi" as if pressed; returns when it ends
//   Read() -> s           runs "Ocitaj" as if pressed; returns the switches
//                         read, switch 8 first, when it ends
//   Switches() -> s       the switch indicators as they stand, switch 8 first
//   Port() -> s           the selected port: "LPT1", "LPT2" or "LPT3"
//   SelectPort(s port)    selects a port as its radio button does
//   signal Written(s diodes)    an output transfer has ended
//   signal ReadDone(s switches) an input transfer has ended
// A call never blocks the window: the transfers run from the event loop,
// with the same nesting as the window's buttons, and the reply follows.
#pragma once

#include <QDBusContext>
#include <QObject>

#include <cstdio>
#include <memory>

class TForm1;

namespace ploketa {

class PanelBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.ploketa.Panel")

public:
    explicit PanelBus(TForm1& form, QObject* parent = nullptr);

public slots:
    Q_SCRIPTABLE void SetDiodes(const QString& pattern);
    Q_SCRIPTABLE QString Diodes() const;
    Q_SCRIPTABLE void Write();
    Q_SCRIPTABLE QString Read();
    Q_SCRIPTABLE QString Switches() const;
    Q_SCRIPTABLE QString Port() const;
    Q_SCRIPTABLE void SelectPort(const QString& port);

signals:
    Q_SCRIPTABLE void Written(const QString& diodes);
    Q_SCRIPTABLE void ReadDone(const QString& switches);

private:
    template <typename Run> void transferThenReply(Run run);

    TForm1& form_;
};

// Offers `form` on the session bus, if there is one; says in one line on
// `err` why not where another panel already answers.
std::unique_ptr<PanelBus> offerOnSessionBus(TForm1& form, std::FILE* err);

} // namespace ploketa
