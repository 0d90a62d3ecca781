#include "app/panel_bus_client.h"

#include "app/bus_names.h"
#include "app/quit_signals.h"
#include "app/session_bus.h"
#include "app/start_up_watch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>

namespace ploketa {

namespace {

// What a command says when the panel answers a call with an error.
QString panelRefused(const QString& method, const QDBusMessage& reply) {
    const QString name = reply.errorName();
    if (name == QLatin1String(bus::kErrorBusy)) {
        return QStringLiteral("the running panel is busy: %1 (try again later)")
            .arg(reply.errorMessage());
    }
    if (name == QLatin1String(bus::kErrorPortFailed)) {
        return QStringLiteral("the running panel's port failed: %1").arg(reply.errorMessage());
    }
    if (name == QLatin1String(bus::kErrorInterleaved)) {
        return QStringLiteral("the running panel's transfer is not sure: %1")
            .arg(reply.errorMessage());
    }
    return QStringLiteral("the running panel did not answer %1: %2 (try again, or take "
                          "the port with --no-panel once it is closed)")
        .arg(method, reply.errorMessage());
}

// The running panel, reached over the bus. Each command is one call, which
// the panel runs in its turn as one step: the port, the diodes and the
// transfer together.
class PanelLink : public BoardLink {
public:
    PanelLink(QDBusConnection bus, const Options& options)
        : bus_(std::move(bus)), inOrder_(options.command == Command::Watch) {
        if (options.portGiven) {
            const std::string_view name = kLptPorts.at(options.port).name;
            port_ = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        }
    }

    bool write(Pattern diodes, QString& error) override {
        QDBusMessage reply;
        return call(QStringLiteral("WriteDiodes"), {port_, QString::fromStdString(diodes.text())},
                    error, reply) &&
               notePort(reply, error);
    }

    std::optional<Pattern> read(QString& error) override {
        QDBusMessage reply;
        if (!call(QStringLiteral("ReadSwitches"), {port_}, error, reply) ||
            !notePort(reply, error)) {
            return std::nullopt;
        }
        const QString switches = reply.arguments().value(0).toString();
        const std::optional<Pattern> bits = parsePattern(switches);
        if (!bits) {
            error = QStringLiteral("the running panel answered '%1' for the switches")
                        .arg(switches.left(16));
        }
        return bits;
    }

    [[nodiscard]] std::size_t lpt() const override { return lpt_; }

private:
    // The port the panel used, from the reply's second argument.
    bool notePort(const QDBusMessage& reply, QString& error) {
        const QString port = reply.arguments().value(1).toString();
        const std::optional<std::size_t> lpt = lptNamed(port.toStdString());
        if (!lpt) {
            error =
                QStringLiteral("the running panel answered '%1' for its port").arg(port.left(16));
            return false;
        }
        lpt_ = *lpt;
        port_.clear(); // chosen once; watch then follows the panel's choice
        return true;
    }

    bool call(const QString& method, const QVariantList& arguments, QString& error,
              QDBusMessage& replyOut) {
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
        replyOut = bus_.call(message, QDBus::Block, bus::kCallTimeoutMs);
        if (replyOut.type() != QDBusMessage::ReplyMessage) {
            error = panelRefused(method, replyOut);
            return false;
        }
        return true;
    }

    QDBusConnection bus_;
    bool inOrder_;
    QString port_; // empty: the one the panel has selected
    std::size_t lpt_ = 0;
};

} // namespace

std::unique_ptr<BoardLink> connectToRunningPanel(const Options& options, std::FILE* err) {
    if (!sessionBusAround()) {
        return nullptr;
    }
    // Connected with the signals blocked, so that the bus's own thread keeps
    // them blocked. The connection and the question are a wait of the
    // start-up, bounded in time: past the bound the panel cannot be reached
    // (status 3), and Ctrl+C, SIGTERM or SIGHUP end them at once.
    bool panelThere = false;
    std::optional<QDBusConnection> bus;
    {
        const WaitingOn bounded("the session bus",
                                "the running panel cannot be reached: check "
                                "DBUS_SESSION_BUS_ADDRESS, or take the port with --no-panel",
                                bus::kConnectTimeoutMs, kNoPortExitCode, 0);
        bus = QDBusConnection::sessionBus();
        panelThere = bus->isConnected() && bus->interface() != nullptr &&
                     bus->interface()->isServiceRegistered(QString::fromLatin1(bus::kService));
    }
    if (!panelThere) {
        return nullptr;
    }
    if (!options.quiet) {
        std::fputs("ploketa: going through the running panel (org.ploketa.Panel on the session "
                   "bus; --no-panel takes the port instead)\n",
                   err);
    }
    if (options.board != BoardChoice::Auto || options.switches || !options.traceFile.isEmpty() ||
        std::any_of(options.lptDevices.begin(), options.lptDevices.end(),
                    [](const QString& d) { return !d.isEmpty(); })) {
        std::fputs("ploketa: --board, --lpt1..3, --switches and --trace are the panel's own "
                   "there; ignored\n",
                   err);
    }
    std::fflush(err);
    return std::make_unique<PanelLink>(*bus, options);
}

} // namespace ploketa

// The entry the program looks up when it loads the bus library.
extern "C" __attribute__((visibility("default"))) ploketa::BoardLink*
ploketa_connect_to_running_panel(const ploketa::Options& options, std::FILE* err) {
    static_assert(
        std::is_same_v<decltype(&ploketa_connect_to_running_panel), ploketa::ConnectToPanelEntry>);
    return ploketa::connectToRunningPanel(options, err).release();
}
