#include "app/panel_bus_client.h"

#include "app/bus_names.h"
#include "app/quit_signals.h"
#include "app/session_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <algorithm>
#include <array>
#include <optional>

namespace ploketa {

namespace {

// The running panel, reached over the bus.
class PanelLink : public BoardLink {
public:
    PanelLink(QDBusConnection bus, const Options& options)
        : bus_(std::move(bus)), inOrder_(options.command == Command::Watch) {
        if (options.lptGiven) {
            selectPort_ = QStringLiteral("LPT%1").arg(options.lpt);
        }
    }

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
            if (levels->at(static_cast<std::size_t>(8 - n))) {
                bits = static_cast<SwitchBits>(bits | (1U << (n - 1)));
            }
        }
        return bits;
    }

    [[nodiscard]] int lpt() const override { return lpt_; }

private:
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
        lpt_ = port.size() == 4 ? std::max(1, port.at(3).digitValue()) : 1;
        return true;
    }

    bool call(const QString& method, const QVariantList& arguments, QString& error,
              QDBusMessage* replyOut = nullptr) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(bus::kService), QString::fromLatin1(bus::kPath),
            QString::fromLatin1(bus::kInterface), method);
        message.setArguments(arguments);
        // The panel may take a while; nothing of this command's own is under
        // way meanwhile, so Ctrl+C ends it at once (watch alone ends in
        // order, after the reading).
        std::optional<QuitSignalsActAtOnce> atOnce;
        if (!inOrder_) {
            atOnce.emplace();
        }
        const QDBusMessage reply = bus_.call(message, QDBus::Block, bus::kCallTimeoutMs);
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
        panelThere = bus.interface()->isServiceRegistered(QString::fromLatin1(bus::kService));
    }
    if (!panelThere) {
        return nullptr;
    }
    std::fputs("ploketa: going through the running panel (org.ploketa.Panel on the session bus; "
               "--no-panel takes the port instead)\n",
               err);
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
