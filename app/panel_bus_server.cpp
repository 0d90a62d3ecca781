#include "app/panel_bus_server.h"

#include "app/bus_names.h"
#include "app/options.h"
#include "app/session_bus.h"
#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/transfers.h"
#include "panel/tform1.h"
#include "panel/transfer_scope.h"
#include "widgets/look.h"

#include <QApplication>
#include <QDBusConnection>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVariantMap>

#include <array>
#include <optional>

namespace ploketa {

namespace {

const QString kErrorInvalid = QString::fromLatin1(bus::kErrorInvalidArgs);

// At most this much of a caller's argument goes back in an error: enough to
// recognise it, never the whole of a huge one.
constexpr int kQuotedChars = 24;

// The start of `argument`, quoted, with anything unprintable shown as '?'.
QString quoted(const QString& argument) {
    QString shown = argument.left(kQuotedChars);
    for (QChar& c : shown) {
        if (!c.isPrint()) {
            c = QLatin1Char('?');
        }
    }
    if (argument.size() > kQuotedChars) {
        shown += QStringLiteral("...");
    }
    return QLatin1Char('\'') + shown + QLatin1Char('\'');
}

// Eight 0s and 1s, diode 8 (or switch 8) first.
QString eightBits(const std::function<bool(int)>& on) {
    Pattern pattern;
    for (int n = 1; n <= Pattern::kCount; ++n) {
        pattern.set(n, on(n));
    }
    return QString::fromStdString(pattern.text());
}

// The row of the port table of the port named "LPT1" .. (in any case) that
// the panel offers, or none; -1 for the empty name, which keeps the port
// selected.
std::optional<int> portIndex(const QString& name) {
    if (name.isEmpty()) {
        return -1;
    }
    if (const auto lpt = lptNamed(name.toStdString()); lpt && *lpt < TForm1::kPortButtons) {
        return static_cast<int>(*lpt);
    }
    return std::nullopt;
}

QDBusConnection sessionBus() { return QDBusConnection::sessionBus(); }

QString badPort(const QString& port) {
    const std::string offered = lptNameList("or", TForm1::kPortButtons);
    return QStringLiteral("%1 is not %2").arg(quoted(port), QString::fromStdString(offered));
}

QString badDiodes(const QString& diodes) {
    return QStringLiteral("%1 is not eight 0s and 1s, D8 first").arg(quoted(diodes));
}

} // namespace

PanelBus::PanelBus(TForm1& form, QObject* parent) : QObject(parent), form_(form) {
    connect(&form_, &TForm1::written, this,
            [this] { emit Written(eightBits([](int n) { return latchedStates()[n] == 1; })); });
    connect(&form_, &TForm1::switchesRead, this, [this] { emit ReadDone(switches()); });
    // A call that waited for a press's transfer runs once it has ended.
    connect(&form_, &TForm1::transfersEnded, this, &PanelBus::scheduleNext);
    for (const auto changed : {&TForm1::readyChanged, &TForm1::diodesChanged, &TForm1::portChanged,
                               &TForm1::switchesChanged}) {
        connect(&form_, changed, this, &PanelBus::notePropertiesChanged);
    }
    sentDiodes_ = diodes();
    sentSwitches_ = switches();
    sentPort_ = port();
    sentReady_ = ready();
}

PanelBus::~PanelBus() {
    // The panel is closing: the calls still waiting get their answer.
    answerWaitingClosed();
}

void PanelBus::answerWaitingClosed() {
    for (const Job& job : queue_) {
        sessionBus().send(job.call.createErrorReply(
            QString::fromLatin1(bus::kErrorClosed),
            QStringLiteral("the panel was closed before this call's turn came")));
    }
    queue_.clear();
}

QString PanelBus::diodes() const {
    return eightBits([](int n) { return Stanje_dioda[n] == 1; });
}

QString PanelBus::switches() const {
    return eightBits(
        [this](int n) { return form_.switchIndicator(n)->brushColor() == look::kBlue; });
}

QString PanelBus::port() const {
    if (const auto lpt = lptAt(static_cast<std::uint32_t>(Port_podataka))) {
        const std::string_view name = kLptPorts.at(*lpt).name;
        return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    }
    return {}; // none selected yet: the panel is not ready
}

bool PanelBus::ready() const { return form_.ready(); }

namespace {

// Runs fn once from the event loop, however often it is asked for before
// then; scheduled belongs to context, which outlives the posted call.
template <typename Fn> void runOnceLater(QObject* context, bool& scheduled, Fn fn) {
    if (scheduled) {
        return;
    }
    scheduled = true;
    QTimer::singleShot(0, context, [&scheduled, fn] {
        scheduled = false;
        fn();
    });
}

} // namespace

void PanelBus::enqueue(Run run) {
    const QDBusMessage call = message();
    setDelayedReply(true);
    if (queue_.size() >= kQueueBound) {
        sessionBus().send(call.createErrorReply(
            QString::fromLatin1(bus::kErrorBusy),
            QStringLiteral("%1 calls already wait their turn at the panel; try again later")
                .arg(queue_.size())));
        return;
    }
    Job job{call, std::move(run), {}};
    job.waiting.start();
    queue_.push_back(std::move(job));
    scheduleNext();
}

void PanelBus::scheduleNext() {
    runOnceLater(this, nextScheduled_, [this] { runNext(); });
}

void PanelBus::runNext() {
    // One call at a time, and never inside a transfer's wait: a press's
    // transfer ends first (transfersEnded brings us back).
    if (running_ || TransferScope::depth() > 0) {
        return;
    }
    // The window has closed (a close asked for during a transfer takes
    // effect as it ends): no call that waited acts on the board any more,
    // though the program may not have ended yet.
    if (form_.closed()) {
        answerWaitingClosed();
        return;
    }
    if (queue_.empty()) {
        return;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    if (job.waiting.elapsed() > bus::kCallTimeoutMs) {
        // Its caller has given up waiting: nothing is done in its name.
        sessionBus().send(job.call.createErrorReply(
            QString::fromLatin1(bus::kErrorBusy),
            QStringLiteral("the call waited its turn longer than its caller waits")));
    } else {
        running_ = true;
        // The first call that acts finds the panel as its first activation
        // leaves it, whether or not the window has been active yet.
        form_.activateOnce();
        QDBusMessage reply = job.call.createReply();
        job.run(job.call, reply);
        running_ = false;
        sessionBus().send(reply);
    }
    if (!queue_.empty()) {
        scheduleNext();
    }
}

void PanelBus::SetDiodes(const QString& diodes) {
    const auto levels = parsePattern(diodes);
    if (!levels) {
        sendErrorReply(kErrorInvalid, badDiodes(diodes));
        return;
    }
    enqueue([this, levels = *levels](const QDBusMessage&, QDBusMessage&) {
        // As presses on the diodes that show otherwise: the colour decides,
        // as it does for a press, and the states follow it.
        for (int n = 1; n <= Pattern::kCount; ++n) {
            if ((form_.diode(n)->brushColor() == look::kRed) != levels.on(n)) {
                form_.pressDiode(n);
            }
        }
    });
}

QString PanelBus::Diodes() const { return diodes(); }

QString PanelBus::Switches() const { return switches(); }

QString PanelBus::Port() const { return port(); }

void PanelBus::choosePort(int index) {
    const std::array<QRadioButton*, TForm1::kPortButtons> buttons{
        form_.RadioButton1, form_.RadioButton2, form_.RadioButton3};
    QRadioButton* chosen = buttons.at(static_cast<std::size_t>(index));
    // The focus, where it is in the port group, goes with the selection, so
    // that Tab goes on from the selected port as it does after a click.
    QWidget* focus = QApplication::focusWidget();
    const bool focusInGroup = std::find(buttons.begin(), buttons.end(), focus) != buttons.end();
    chosen->setChecked(true);
    if (focusInGroup && focus != chosen) {
        chosen->setFocus(Qt::OtherFocusReason);
    }
}

void PanelBus::SelectPort(const QString& port) {
    const std::optional<int> index = portIndex(port);
    if (!index || *index < 0) {
        sendErrorReply(kErrorInvalid, badPort(port));
        return;
    }
    enqueue([this, index = *index](const QDBusMessage&, QDBusMessage&) { choosePort(index); });
}

namespace {

// Presses `button` of the panel, whose click runs a transfer. Where a port's
// driver failed an access meanwhile, the transfer did not reach the board
// whole; where the window did something during it, its result is not what
// the call asked for alone: `reply` becomes the error that says so, and false
// is returned.
bool pressAlone(TForm1& form, QAbstractButton* button, const QDBusMessage& call,
                QDBusMessage& reply) {
    const std::uint64_t before = form.interleavings();
    const std::uint64_t failuresBefore = ioSpace().failures();
    button->click();
    if (const std::optional<std::string> failed =
            ioSpace().failedSince(failuresBefore, static_cast<std::uint16_t>(Port_podataka))) {
        reply = call.createErrorReply(QString::fromLatin1(bus::kErrorPortFailed),
                                      QString::fromLocal8Bit(failed->c_str()));
        return false;
    }
    if (form.interleavings() == before) {
        return true;
    }
    reply = call.createErrorReply(
        QString::fromLatin1(bus::kErrorInterleaved),
        QStringLiteral("a press in the panel's window came during this transfer, so its result "
                       "is not the call's alone; look at the panel and try again"));
    return false;
}

} // namespace

void PanelBus::Write() {
    enqueue([this](const QDBusMessage& call, QDBusMessage& reply) {
        pressAlone(form_, form_.Upisi, call, reply);
    });
}

QString PanelBus::WriteDiodes(const QString& port, const QString& diodes, QString&) {
    const std::optional<int> index = portIndex(port);
    if (!index) {
        sendErrorReply(kErrorInvalid, badPort(port));
        return {};
    }
    const auto levels = parsePattern(diodes);
    if (!levels) {
        sendErrorReply(kErrorInvalid, badDiodes(diodes));
        return {};
    }
    enqueue(
        [this, index = *index, levels = *levels](const QDBusMessage& call, QDBusMessage& reply) {
            if (index >= 0) {
                choosePort(index);
            }
            for (int n = 1; n <= Pattern::kCount; ++n) {
                if ((form_.diode(n)->brushColor() == look::kRed) != levels.on(n)) {
                    form_.pressDiode(n);
                }
            }
            if (pressAlone(form_, form_.Upisi, call, reply)) {
                reply << eightBits([](int n) { return latchedStates()[n] == 1; }) << this->port();
            }
        });
    return {};
}

QString PanelBus::Read() {
    enqueue([this](const QDBusMessage& call, QDBusMessage& reply) {
        if (pressAlone(form_, form_.Ocitaj, call, reply)) {
            reply << switches();
        }
    });
    return {};
}

QString PanelBus::ReadSwitches(const QString& port, QString&) {
    const std::optional<int> index = portIndex(port);
    if (!index) {
        sendErrorReply(kErrorInvalid, badPort(port));
        return {};
    }
    enqueue([this, index = *index](const QDBusMessage& call, QDBusMessage& reply) {
        if (index >= 0) {
            choosePort(index);
        }
        if (pressAlone(form_, form_.Ocitaj, call, reply)) {
            reply << switches() << this->port();
        }
    });
    return {};
}

void PanelBus::notePropertiesChanged() {
    // Gathered: a transfer's eight indicators make one announcement.
    runOnceLater(this, propertiesScheduled_, [this] { sendPropertiesChanged(); });
}

void PanelBus::sendPropertiesChanged() {
    QVariantMap changed;
    const auto note = [&changed](const char* name, auto& sent, const auto& now) {
        if (sent != now) {
            sent = now;
            changed.insert(QString::fromLatin1(name), now);
        }
    };
    note("Diodes", sentDiodes_, diodes());
    note("Switches", sentSwitches_, switches());
    note("Port", sentPort_, port());
    note("Ready", sentReady_, ready());
    if (changed.isEmpty()) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(bus::kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(bus::kInterface) << changed << QStringList{};
    sessionBus().send(signal);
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
                                QDBusConnection::ExportScriptableSignals |
                                QDBusConnection::ExportAllProperties)) {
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
