#include "app/panel_bus_server.h"

#include "app/bus_names.h"
#include "app/options.h"
#include "app/session_bus.h"
#include "link/port_io.h"
#include "panel/diode_states.h"
#include "panel/tform1.h"
#include "panel/transfer_scope.h"
#include "widgets/look.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <array>

namespace ploketa {

namespace {

const QString kErrorInvalid = QString::fromLatin1(bus::kErrorInvalidArgs);
const QString kErrorBusy = QString::fromLatin1(bus::kErrorBusy);

QString portName() {
    for (std::size_t i = 0; i < kLptBases.size(); ++i) {
        if (Port_podataka == kLptBases.at(i)) {
            return QStringLiteral("LPT%1").arg(i + 1);
        }
    }
    return QStringLiteral("LPT1"); // nothing chosen yet: the panel starts on LPT1
}

} // namespace

PanelBus::PanelBus(TForm1& form, QObject* parent) : QObject(parent), form_(form) {
    connect(&form_, &TForm1::written, this, [this] { emit Written(Diodes()); });
    connect(&form_, &TForm1::switchesRead, this, [this] { emit ReadDone(Switches()); });
}

void PanelBus::SetDiodes(const QString& pattern) {
    const auto levels = parsePattern(pattern);
    if (!levels) {
        sendErrorReply(kErrorInvalid,
                       QStringLiteral("'%1' is not eight 0s and 1s, D8 first").arg(pattern));
        return;
    }
    for (int n = 1; n <= 8; ++n) {
        const bool on = levels->at(static_cast<std::size_t>(8 - n));
        if ((Stanje_dioda[n] == 1) != on) {
            form_.pressDiode(n);
        }
    }
}

QString PanelBus::Diodes() const {
    QString pattern;
    for (int n = 8; n >= 1; --n) {
        pattern += Stanje_dioda[n] == 1 ? QLatin1Char('1') : QLatin1Char('0');
    }
    return pattern;
}

template <typename Run> void PanelBus::transferThenReply(Run run) {
    // The reply waits for the transfer's end; the transfer itself starts from
    // the event loop, as a press of its button does.
    setDelayedReply(true);
    QDBusMessage reply = message().createReply();
    QDBusConnection bus = connection();
    QTimer::singleShot(0, this, [this, reply, bus, run]() mutable {
        if (!TransferScope::roomForAnother()) {
            bus.send(
                reply.createErrorReply(kErrorBusy, QStringLiteral("too many transfers under way")));
            return;
        }
        run(reply);
        bus.send(reply);
    });
}

void PanelBus::Write() {
    transferThenReply([this](QDBusMessage&) { form_.Upisi->click(); });
}

QString PanelBus::Read() {
    transferThenReply([this](QDBusMessage& reply) {
        form_.Ocitaj->click();
        reply << Switches();
    });
    return {};
}

QString PanelBus::Switches() const {
    QString pattern;
    for (int n = 8; n >= 1; --n) {
        pattern += form_.switchIndicator(n)->brushColor() == look::kBlue ? QLatin1Char('1')
                                                                         : QLatin1Char('0');
    }
    return pattern;
}

QString PanelBus::Port() const { return portName(); }

void PanelBus::SelectPort(const QString& port) {
    const std::array<QRadioButton*, 3> buttons{form_.RadioButton1, form_.RadioButton2,
                                               form_.RadioButton3};
    const QString name = port.toUpper();
    for (int i = 0; i < 3; ++i) {
        if (name == QStringLiteral("LPT%1").arg(i + 1)) {
            buttons.at(static_cast<std::size_t>(i))->setChecked(true);
            return;
        }
    }
    sendErrorReply(kErrorInvalid, QStringLiteral("'%1' is not LPT1, LPT2 or LPT3").arg(port));
}

std::unique_ptr<PanelBus> offerOnSessionBus(TForm1& form, std::FILE* err) {
    if (!sessionBusAround()) {
        return nullptr;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return nullptr;
    }
    auto service = std::make_unique<PanelBus>(form);
    if (!bus.registerObject(QString::fromLatin1(bus::kPath), service.get(),
                            QDBusConnection::ExportScriptableSlots |
                                QDBusConnection::ExportScriptableSignals)) {
        return nullptr;
    }
    if (!bus.registerService(QString::fromLatin1(bus::kService))) {
        bus.unregisterObject(QString::fromLatin1(bus::kPath));
        std::fprintf(err, "ploketa: another panel already answers scripts on the session bus "
                          "(org.ploketa.Panel); this one does not\n");
        std::fflush(err);
        return nullptr;
    }
    return service;
}

} // namespace ploketa
