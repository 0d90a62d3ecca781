// Start-up of the panel.
#include "app/argument_bytes.h"
#include "app/board_choice.h"
#include "app/commands.h"
#include "app/desktop_buses.h"
#include "app/options.h"
#include "app/panel_bus_client.h"
#include "app/panel_bus_server.h"
#include "app/ports_command.h"
#include "app/quit_signals.h"
#include "app/session_bus.h"
#include "app/standard_streams.h"
#include "app/start_up_watch.h"
#include "app/view_command.h"
#include "app/window_system.h"
#include "board/ui/start.h"
#include "board/ui/tvirtual_board.h"
#include "link/event_dispatcher.h"
#include "link/port_io.h"
#include "panel/tform1.h"
#include "ports/hardware.h"
#include "ports/privileges.h"
#include "scope/ui/tscope_window.h"
#include "trace/program_trace.h"
#include "trace/trace_sink.h"
#include "widgets/look.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

void setIdentity() {
    // The application's title: the class under which desktops group and
    // label its window.
    QCoreApplication::setApplicationName(QStringLiteral("Trandel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PLOKETA_VERSION));
}

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
    // The descriptors the shell handed over (--trace=/dev/fd/N), before the
    // program opens any of its own.
    ploketa::trace::TraceSink::noteHandedDescriptors();
    // A standard stream closed at start stays so: no file opened later gets
    // what the program writes there.
    ploketa::holdClosedStandardStreams();
    // While the binary may still hold a capability: take what direct port
    // access it grants, and drop it before anything else runs.
    const ploketa::ports::DirectAccess directAccess = ploketa::ports::acquireDirectAccess();
    // Qt's own event dispatcher, which the paced wait runs best under; set
    // before any application object exists.
    ploketa::chooseEventDispatcher();
    // From here on SIGINT and SIGTERM wait for the event loop to close the
    // window in order, whenever they come.
    ploketa::catchQuitSignals();
    // Until the run begins, a thread of its own bounds every wait on a
    // display or bus, and ends the program at once on a signal that comes
    // during one, removing a trace file the run created.
    ploketa::watchStartUp(&ploketa::trace::discardProgramTraceFile);

    ploketa::Options options;
    // The command line is read before any window system is needed, so that
    // --help and a mistyped option work without a display. A command goes on
    // with the same application object; the panel makes its own.
    auto cli = std::make_unique<QCoreApplication>(argc, argv);
    setIdentity();
    {
        // File names are bytes: arguments that are not UTF-8 come through intact.
        const ploketa::CommandLine command =
            ploketa::parseCommandLine(ploketa::argumentsFromBytes(argc, argv));
        print(stderr, command.error);
        std::string cause;
        if (!command.output.isEmpty() &&
            ploketa::writeAll(stdout, command.output.toLocal8Bit().toStdString(), cause) != 0) {
            // --help or --version with nowhere to go.
            std::fprintf(stderr, "ploketa: cannot write the %s to standard output: %s\n",
                         command.output.startsWith(QLatin1String("ploketa ")) ? "version" : "help",
                         cause.c_str());
            return ploketa::kOutputExitCode;
        }
        if (command.outcome == ploketa::CommandLine::Outcome::Exit) {
            return command.exitCode;
        }
        options = command.options;
    }

    // A program given port privileges loads no code of its user's choosing:
    // as the variables that would have Qt do so are removed, the options
    // that would are refused.
    if (!options.qtCodeOption.isEmpty() && ploketa::ports::startedPrivileged()) {
        print(stderr, QStringLiteral("ploketa: %1 would load code of your choosing into a program "
                                     "given port access; refused (leave it out, or run a copy "
                                     "without the capability)\n")
                          .arg(options.qtCodeOption));
        return ploketa::kUsageExitCode;
    }

    // The report on the machine's ports reads files only: no session bus, no
    // display, no port access, and the capabilities are gone by now.
    if (options.command == ploketa::Command::Ports) {
        return ploketa::runPortsCommand(options.reportJson, directAccess, stdout, stderr);
    }

    // A recorded trace is read before any display is sought: a file that
    // cannot be shown says so without one. It touches no port and needs no
    // panel; its window is the panel's kind.
    std::optional<ploketa::TraceViewer> viewer;
    if (options.command == ploketa::Command::View) {
        viewer.emplace();
        if (!viewer->load(options, stderr)) {
            return viewer->exitCode();
        }
    }

    // A command drives the board without a display: through the panel that
    // runs on this session, if there is one, else on a port of its own.
    std::unique_ptr<QCoreApplication> commandApp;
    if (options.command == ploketa::Command::Panel || viewer) {
        cli.reset();
    } else {
        commandApp = std::move(cli);
        if (!options.noPanel) {
            if (const auto panel = ploketa::connectToRunningPanel(options, stderr)) {
                ploketa::endStartUp();
                return ploketa::runCommand(options, *panel, stdout, stderr);
            }
        }
    }

    // The trace records from here on, so it sees every port access of the run;
    // an existing file keeps its content until the window is up.
    if (!options.traceFile.isEmpty() &&
        !ploketa::trace::openProgramTrace(ploketa::ioSpace(),
                                          ploketa::bytesFromArgument(options.traceFile),
                                          "ploketa " PLOKETA_VERSION, stderr)) {
        return ploketa::kUsageExitCode;
    }

    if (commandApp) {
        return ploketa::trace::finishProgramTrace(
            ploketa::runCommand(options, directAccess, stdout, stderr));
    }

    // Say so plainly where there is no screen to show the window on, rather
    // than let the window system's plugin abort. Qt's -platform or -display
    // names one as well.
    if (!options.qtPlatform && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        print(stderr, QStringLiteral("ploketa: no display to show the window on (neither DISPLAY "
                                     "nor WAYLAND_DISPLAY is set)\n"));
        return ploketa::kNoDisplayExitCode;
    }

    // Without a session bus the panel offers none and starts none: the bus
    // library (used by Qt's desktop integration too) is told there is none,
    // rather than left to launch a bus daemon of its own.
    ploketa::forbidBusAutolaunch();

    std::optional<ploketa::WindowSystemGuard> windowSystem(
        std::in_place, ploketa::kNoDisplayExitCode, &ploketa::trace::abandonProgramTrace);
    std::optional<ploketa::WaitingOn> waiting(
        std::in_place, ploketa::displayName(),
        "check that DISPLAY or WAYLAND_DISPLAY names a display server that runs",
        ploketa::kConnectBoundMs, ploketa::kNoDisplayExitCode);
    QApplication app(argc, argv);
    waiting.reset();
    windowSystem.reset();
    // Before any widget: the accessibility bridge's connections, bounded.
    ploketa::connectDesktopBuses(ploketa::kNoDisplayExitCode);
    setIdentity();
    // The panel's own look, unless Qt's -style chose another that there is
    // (Qt has said in one line where there is none).
    if (options.qtStyle.isEmpty() ||
        !QStyleFactory::keys().contains(options.qtStyle, Qt::CaseInsensitive)) {
        QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(ploketa::look::kStyle)));
    }
    // The desktop entry, whose name "Trandel" Wayland's taskbars show (the
    // window's app id) and some X11 ones take from it.
    QGuiApplication::setDesktopFileName(QStringLiteral("ploketa"));
    // The icon of the desktop entry, built into the program; the installed
    // theme's copy should the built-in one be missing. Read as the PNG it
    // is: a reader left to guess the format loads every image plugin first.
    QIcon icon;
    QImageReader iconReader(QStringLiteral(":/icons/ploketa.png"), "png");
    iconReader.setAutoDetectImageFormat(false);
    if (const QImage image = iconReader.read(); !image.isNull()) {
        icon.addPixmap(QPixmap::fromImage(image));
    }
    if (icon.isNull()) {
        icon = QIcon::fromTheme(QStringLiteral("ploketa"));
    }
    QApplication::setWindowIcon(icon);

    if (viewer) {
        ploketa::endStartUp();
        return viewer->run();
    }

    // The machine's real ports, as far as they can be opened.
    int realPorts = 0;
    if (options.board != ploketa::BoardChoice::Virtual) {
        realPorts = ploketa::ports::attachHardware(
            ploketa::ioSpace(), ploketa::portRequest(options), directAccess, stderr);
    }
    // The virtual board stands in where no real one is to be driven.
    std::unique_ptr<TVirtualBoard> virtualBoard;
    if (ploketa::wantVirtualBoard(options, realPorts, stderr)) {
        virtualBoard = ploketa::board::plugVirtualBoard(ploketa::ioSpace(), options.switches);
    }

    // Opened before the panel's first port access, so that it sees it.
    const auto scopeWindow = ploketa::scope::openScopeWindow(ploketa::ioSpace(), options.scope);

    TForm1 form;
    Form1 = &form;
    ploketa::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &ploketa::QuitSignals::quitRequested, &form, &QWidget::close);
    // Scripts reach the panel over the session bus.
    waiting.emplace("the session bus", ploketa::kSessionBusRemedy, ploketa::kConnectBoundMs,
                    ploketa::kNoDisplayExitCode);
    const std::unique_ptr<ploketa::PanelBus> bus = ploketa::offerOnSessionBus(form, stderr);
    waiting.reset();

    form.show();
    form.activateWindow();
    if (virtualBoard) {
        ploketa::board::showBeside(*virtualBoard, form, form.controls());
    }
    // The run begins: a signal from here on closes the window in order.
    ploketa::endStartUp();
    ploketa::trace::beginProgramTrace();
    const int status = QApplication::exec();
    Form1 = nullptr;
    return ploketa::trace::finishProgramTrace(status);
}
