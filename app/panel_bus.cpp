/*
 * Lets scripts and the program's own commands drive an open panel over the session bus. On the
 * panel's side, PanelBus works the form's own controls, so a transfer goes the way of a button
 * press, and its reply waits until the transfer is over. On the command's side, PanelLink turns a
 * write or read into blocking calls that settle the port first and then do the transfer. Both
 * sides exchange diodes and switches as eight characters, number 8 first.
 */
#include "app/panel_bus.h"

#include "app/quit_signals.h"
#include "link/port_io.h"
#include "panel/diode_states.h"
#include "panel/tform1.h"
#include "panel/transfer_scope.h"
#include "widgets/look.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <array>
#include <optional>

namespace ploketa {

namespace {

// Long enough for a transfer inside a nest of others; short enough that a
// script does not hang on a panel that has stopped answering.
constexpr int kCallTimeoutMs = 30000;

const QString kErrorInvalid = QStringLiteral("org.ploketa.Panel.Error.InvalidArgs");
const QString kErrorBusy = QStringLiteral("org.ploketa.Panel.Error.Busy");

// Whether a session bus is to be had without starting one: its address is
// given, or the user's bus socket is there.
bool sessionBusAround() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// The chosen address decides: a match at index 1 gives LPT2. PanelLink::choosePort takes the
// number from the fourth character, so the form of the name matters there.
QString portName() {
    for (std::size_t i = 0; i < kLptBases.size(); ++i) {
        if (Port_podataka == kLptBases.at(i)) {
            return QStringLiteral("LPT%1").arg(i + 1);
        }
    }
    return QStringLiteral("LPT1"); // nothing chosen yet: the panel starts on LPT1
}

// The running panel, reached over the bus.
class PanelLink : public BoardLink {
public:
    PanelLink(QDBusConnection bus, const Options& options)
        : bus_(std::move(bus)), inOrder_(options.command == Command::Watch) {
        if (options.lptGiven) {
            selectPort_ = QStringLiteral("LPT%1").arg(options.lpt);
        }
    }

    // Stops at the first call that fails, with its error. What SetDiodes changed in the panel
    // stays changed if Write then fails.
    bool write(const std::array<bool, 8>& diodes, QString& error) override {
        return choosePort(error) &&
               call(QStringLiteral("SetDiodes"), {QString::fromStdString(leftToRight(diodes))},
                    error) &&
               call(QStringLiteral("Write"), {}, error);
    }

    std::optional<SwitchBits> read(QString& error) override {
        if (!choosePort(error)) {
            return std::nullopt;
        }
        QDBusMessage reply;
        if (!call(QStringLiteral("Read"), {}, error, &reply)) {
            return std::nullopt;
        }
        const QString switches = reply.arguments().value(0).toString();
        const auto levels = parsePattern(switches);
        if (!levels) {
            error =
                QStringLiteral("the running panel answered '%1' for the switches").arg(switches);
            return std::nullopt;
        }
        SwitchBits bits = 0;
        for (int n = 1; n <= 8; ++n) {
            // The text starts with switch 8 and bit 0 is switch 1: in 10000010, n = 2 looks at
            // index 6 and sets bit 1, n = 8 looks at index 0 and sets bit 7, giving 0x82.
            if (levels->at(static_cast<std::size_t>(8 - n))) {
                bits = static_cast<SwitchBits>(bits | (1U << (n - 1)));
            }
        }
        return bits;
    }

    [[nodiscard]] int lpt() const override { return lpt_; }

private:
    // SelectPort is sent until it succeeds once, so a later choice made in the panel is not
    // undone. Port is asked each time because that choice may have changed.
    bool choosePort(QString& error) {
        if (!selectPort_.isEmpty()) {
            if (!call(QStringLiteral("SelectPort"), {selectPort_}, error)) {
                return false;
            }
            selectPort_.clear(); // once is enough
        }
        QDBusMessage reply;
        if (!call(QStringLiteral("Port"), {}, error, &reply)) {
            return false;
        }
        const QString port = reply.arguments().value(0).toString();
        // LPT2 gives 2. Text of another length, or a fourth character that is no digit
        // (digitValue() is -1), counts as 1.
        lpt_ = port.size() == 4 ? std::max(1, port.at(3).digitValue()) : 1;
        return true;
    }

    // Sets error on failure and replyOut on success. An error sent by the panel and a timeout end
    // the same way, as neither is a ReplyMessage.
    bool call(const QString& method, const QVariantList& arguments, QString& error,
              QDBusMessage* replyOut = nullptr) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(kBusService), QString::fromLatin1(kBusPath),
            QString::fromLatin1(kBusInterface), method);
        message.setArguments(arguments);
        // The panel may take a while; nothing of this command's own is under
        // way meanwhile, so Ctrl+C ends it at once (watch alone ends in
        // order, after the reading).
        std::optional<QuitSignalsActAtOnce> atOnce;
        if (!inOrder_) {
            atOnce.emplace();
        }
        const QDBusMessage reply = bus_.call(message, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            error = QStringLiteral("the running panel did not answer %1: %2 (try again, or take "
                                   "the port with --no-panel once it is closed)")
                        .arg(method, reply.errorMessage());
            return false;
        }
        if (replyOut != nullptr) {
            *replyOut = reply;
        }
        return true;
    }

    QDBusConnection bus_;
    bool inOrder_;
    QString selectPort_;
    int lpt_ = 1;
};

} // namespace

// The form is held by reference and must outlive this object. The signals carry the state as read
// when they are sent.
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
        // A press is for a diode that differs from the pattern: with D8 alone lit, 11000000
        // presses D7 and leaves D8.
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
    // message() and connection() belong to the call being handled and are not available once this
    // function has returned, so the timer's lambda carries its own copies.
    QDBusMessage reply = message().createReply();
    QDBusConnection bus = connection();
    QTimer::singleShot(0, this, [this, reply, bus, run]() mutable {
        // Asked when the transfer is about to start, as others may have begun since the call came
        // in. Both branches send a reply; without one the caller would wait for its timeout.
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
    // Not what the caller gets: with a delayed reply Qt discards this value. The return type
    // declares the answer's type on the bus.
    return {};
}

// Reads the panel's indicators and not the board: blue is 1, another colour 0. A change of the
// indicator colour must be made here too, or the bus answers all 0s.
QString PanelBus::Switches() const {
    QString pattern;
    for (int n = 8; n >= 1; --n) {
        pattern += form_.switchIndicator(n)->brushColor() == look::kBlue ? QLatin1Char('1')
                                                                         : QLatin1Char('0');
    }
    return pattern;
}

QString PanelBus::Port() const { return portName(); }

// Accepts lpt2 as well as LPT2. Checking a button that is already checked changes nothing, so
// choosing the current port again has no effect.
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
    // The object goes up before the name, so that a client which sees the name finds the object
    // there.
    if (!bus.registerObject(QString::fromLatin1(kBusPath), service.get(),
                            QDBusConnection::ExportScriptableSlots |
                                QDBusConnection::ExportScriptableSignals)) {
        return nullptr;
    }
    // A name has one owner on the bus, which is how a second panel learns of the first. The object
    // is withdrawn before service is destroyed.
    if (!bus.registerService(QString::fromLatin1(kBusService))) {
        bus.unregisterObject(QString::fromLatin1(kBusPath));
        std::fprintf(err, "ploketa: another panel already answers scripts on the session bus "
                          "(org.ploketa.Panel); this one does not\n");
        std::fflush(err);
        return nullptr;
    }
    return service;
}

std::unique_ptr<BoardLink> connectToRunningPanel(const Options& options, std::FILE* err) {
    if (!sessionBusAround()) {
        return nullptr;
    }
    // Connected with the signals blocked, so that the bus's own thread keeps
    // them blocked; the question may then wait on the bus, and Ctrl+C ends
    // it at once.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return nullptr;
    }
    bool panelThere = false;
    {
        const QuitSignalsActAtOnce atOnce;
        panelThere = bus.interface()->isServiceRegistered(QString::fromLatin1(kBusService));
    }
    if (!panelThere) {
        return nullptr;
    }
    std::fputs("ploketa: going through the running panel (org.ploketa.Panel on the session bus; "
               "--no-panel takes the port instead)\n",
               err);
    // A note, not an error, as the transfer can still be made. The values are compared with their
    // defaults, so a typed --board auto passes unmentioned.
    if (options.board != BoardChoice::Auto || options.switches || !options.traceFile.isEmpty() ||
        std::any_of(options.lptDevices.begin(), options.lptDevices.end(),
                    [](const QString& d) { return !d.isEmpty(); })) {
        std::fputs("ploketa: --board, --lpt1..3, --switches and --trace are the panel's own "
                   "there; ignored\n",
                   err);
    }
    std::fflush(err);
    return std::make_unique<PanelLink>(bus, options);
}

} // namespace ploketa
