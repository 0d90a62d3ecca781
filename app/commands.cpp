#include "app/commands.h"

#include "app/board_choice.h"
#include "app/quit_signals.h"
#include "app/readings.h"
#include "app/standard_streams.h"
#include "app/start_up_watch.h"
#include "board/virtual_board.h"
#include "link/diode_states.h"
#include "link/one_line.h"
#include "link/port_io.h"
#include "link/transfers.h"
#include "ports/hardware.h"
#include "trace/program_trace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>

namespace ploketa {

namespace {

// The indicators of a reading: what the transfer read, kept as a pattern.
class Reading : public SwitchIndicators {
public:
    void setSwitchIndicator(int n, bool set) override { switches_.set(n, set); }
    [[nodiscard]] Pattern switches() const { return switches_; }

private:
    Pattern switches_;
};

// The command's own port: the panel's transfers on the process's port space.
class PortLink : public BoardLink {
public:
    PortLink(std::size_t lpt, std::shared_ptr<board::VirtualBoard> virtualBoard, std::FILE* err)
        : lpt_(lpt), virtualBoard_(std::move(virtualBoard)), err_(err) {
        selectPort(kLptPorts.at(lpt).base);
    }

    bool write(Pattern diodes, QString& error) override {
        for (int n = 1; n <= DiodeStates::kCount; ++n) {
            Stanje_dioda[n] = diodes.on(n) ? 1 : 0;
        }
        const std::uint64_t failures = ioSpace().failures();
        Posalji_na_diode();
        if (failed(failures, error)) {
            return false;
        }
        if (virtualBoard_ && err_ != nullptr) {
            std::fprintf(err_, "ploketa: the virtual board at %s lights %s (D8 first)\n",
                         std::string(kLptPorts.at(lpt_).name).c_str(),
                         virtualBoard_->diodes().text().c_str());
            std::fflush(err_);
        }
        return true;
    }

    std::optional<Pattern> read(QString& error) override {
        Reading reading;
        const std::uint64_t failures = ioSpace().failures();
        Ocitaj_prekidace(reading);
        if (failed(failures, error)) {
            return std::nullopt;
        }
        return reading.switches();
    }

    [[nodiscard]] std::size_t lpt() const override { return lpt_; }

private:
    // Whether an access has failed since failures() gave `before`: said in
    // `error`, as the command's failure.
    bool failed(std::uint64_t before, QString& error) const {
        const std::optional<std::string> failed =
            ioSpace().failedSince(before, kLptPorts.at(lpt_).base);
        if (failed) {
            error = QString::fromLocal8Bit(failed->c_str());
        }
        return failed.has_value();
    }

    std::size_t lpt_;
    std::shared_ptr<board::VirtualBoard> virtualBoard_;
    std::FILE* err_;
};

// Why LPT`lpt` could not be opened: its own refusal (its device and the
// cause, with the remedy), else the port layer's line on the machine's ports
// as a whole.
std::string whyNoPort(const ports::Refusals& refusals, const std::string& portLines,
                      std::size_t lpt) {
    if (const std::optional<std::string>& why = refusals.at(lpt)) {
        return *why;
    }
    const std::string said = "ploketa: ";
    const std::string noPorts = said + "no parallel ports found";
    for (std::size_t start = 0; start < portLines.size();) {
        std::size_t end = portLines.find('\n', start);
        if (end == std::string::npos) {
            end = portLines.size();
        }
        if (portLines.compare(start, noPorts.size(), noPorts) == 0) {
            return portLines.substr(start + said.size(), end - start - said.size());
        }
        start = end + 1;
    }
    return "no port there could be opened";
}

// Whether the reader of standard output has gone (a closed pipe).
bool outputClosed(std::FILE* out) {
    pollfd p{::fileno(out), 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

void fail(std::FILE* err, const QString& what) {
    std::fprintf(err, "ploketa: %s\n", oneLine(what).toLocal8Bit().constData());
    std::fflush(err);
}

int watch(const Options& options, BoardLink& link, std::FILE* out, std::FILE* err,
          const WatchHooks& hooks) {
    // Ends on SIGINT, SIGTERM or SIGHUP after the reading under way, and when
    // nobody reads standard output any more.
    QuitSignals quitSignals;
    bool quit = false;
    QEventLoop pause;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &pause, [&] {
        quit = true;
        pause.quit();
    });
    if (closedAtStart(out)) {
        fail(err, QStringLiteral("cannot write the readings to standard output: %1")
                      .arg(QString::fromStdString(writeFailure(out, EBADF))));
        return kOutputExitCode;
    }
    std::optional<Pattern> last;
    QElapsedTimer clock;
    clock.start();
    std::int64_t next = 0;
    for (;;) {
        QCoreApplication::processEvents(); // a signal caught since
        if (quit || outputClosed(out)) {
            break;
        }
        QString error;
        const std::optional<Pattern> bits = link.read(error);
        if (!bits) {
            fail(err, error);
            return kNoPortExitCode;
        }
        if (!last || *bits != *last) {
            std::string cause;
            if (const int error = writeAll(
                    out,
                    watchLine(*bits, options.format, link.lpt(), QDateTime::currentDateTime()) +
                        "\n",
                    cause, quit)) {
                if (error == EPIPE || error == kQuitWhileBlocked || outputClosed(out)) {
                    break; // the reader has gone, or a quit signal came meanwhile
                }
                fail(err, QStringLiteral("cannot write the readings to standard output: %1")
                              .arg(QString::fromLocal8Bit(cause.c_str())));
                return kOutputExitCode;
            }
            last = bits;
        }
        if (hooks.afterReading) {
            hooks.afterReading();
        }
        // The next reading starts an interval after this one did, or at once
        // where the reading took longer. The pause looks at the output now
        // and then, so that a closed pipe ends it.
        next = std::max<std::int64_t>(next + options.intervalMs, clock.elapsed());
        while (!quit && clock.elapsed() < next && !outputClosed(out)) {
            constexpr std::int64_t kLookEveryMs = 200;
            QTimer::singleShot(
                static_cast<int>(std::min<std::int64_t>(kLookEveryMs, next - clock.elapsed())),
                &pause, [&pause] { pause.quit(); });
            pause.exec();
        }
    }
    return 0;
}

} // namespace

std::unique_ptr<BoardLink>
portLink(std::size_t lpt, std::shared_ptr<board::VirtualBoard> virtualBoard, std::FILE* err) {
    return std::make_unique<PortLink>(lpt, std::move(virtualBoard), err);
}

int runCommand(const Options& options, BoardLink& link, std::FILE* out, std::FILE* err,
               const WatchHooks& hooks) {
    // A reader that leaves is seen as a failed write, not a fatal signal.
    failedWritesAreErrors();
    QString error;
    switch (options.command) {
    case Command::Write:
        if (!link.write(options.diodes, error)) {
            fail(err, error);
            return kNoPortExitCode;
        }
        return 0;
    case Command::Read: {
        const std::optional<Pattern> bits = link.read(error);
        if (!bits) {
            fail(err, error);
            return kNoPortExitCode;
        }
        std::string cause;
        if (writeAll(out, formatReading(*bits, options.format, link.lpt()) + "\n", cause) != 0) {
            fail(err, QStringLiteral("cannot write the reading to standard output: %1")
                          .arg(QString::fromLocal8Bit(cause.c_str())));
            return kOutputExitCode;
        }
        return 0;
    }
    case Command::Watch:
        return watch(options, link, out, err, hooks);
    case Command::Panel:
    case Command::Ports:
    case Command::View:
        break;
    }
    return kUsageExitCode;
}

int runCommand(const Options& options, const ports::DirectAccess& direct, std::FILE* out,
               std::FILE* err) {
    PortSpace& space = ioSpace();
    const std::uint16_t base = kLptPorts.at(options.port).base;
    int realPorts = 0;
    ports::Refusals refusals{};
    // What the port layer says, held back: should the command's port be out
    // of reach, the one line about it says why.
    std::string portLines;
    if (options.board != BoardChoice::Virtual) {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* said = ::open_memstream(&text, &size);
        // A failed access of the port is the command's failure, said by it
        // once the transfer is over.
        ports::Request request = portRequest(options);
        request.sayAccessFailures = false;
        realPorts =
            ports::attachHardware(space, request, direct, said != nullptr ? said : err, &refusals);
        if (said != nullptr) {
            std::fclose(said);
            portLines.assign(text, size);
            std::free(text);
        }
    }
    // A port that is there but held or refused is no reason to drive the
    // virtual board instead: a script must learn that the board is out of
    // reach.
    const bool refused = refusals.at(options.port).has_value();
    std::shared_ptr<board::VirtualBoard> virtualBoard;
    std::unique_ptr<board::BoardPlug> plug;
    const bool useVirtual = !refused && (options.board == BoardChoice::Virtual ||
                                         (options.board == BoardChoice::Auto && realPorts == 0));
    if (!useVirtual && !space.deviceAt(base)) {
        // One line: why this port, with the remedy; nothing on the others.
        const std::string_view name = kLptPorts.at(options.port).name;
        fail(err, QStringLiteral("%1 cannot be driven: %2; or choose another port with "
                                 "--port, or --board=virtual")
                      .arg(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())))
                      .arg(QString::fromLocal8Bit(
                          whyNoPort(refusals, portLines, options.port).c_str())));
        return kNoPortExitCode;
    }
    std::fputs(portLines.c_str(), err);
    if (!refused) {
        wantVirtualBoard(options, realPorts, err, options.port);
    }
    if (useVirtual) {
        virtualBoard = std::make_shared<board::VirtualBoard>();
        if (options.switches) {
            virtualBoard->setSwitches(*options.switches);
        }
        plug = std::make_unique<board::BoardPlug>(space, virtualBoard, base);
    }
    // The run goes on: from here the trace replaces what its file held, and
    // a signal waits for the run's own end.
    endStartUp();
    trace::beginProgramTrace();
    // The diodes the virtual board lights are told unless quiet.
    PortLink link(options.port, std::move(virtualBoard), options.quiet ? nullptr : err);
    return runCommand(options, link, out, err);
}

} // namespace ploketa
