#include "app/window_start.h"

#include "app/board_choice.h"
#include "app/desktop_buses.h"
#include "app/font_warm_up.h"
#include "app/identity.h"
#include "app/options.h"
#include "app/panel_bus_server.h"
#include "app/program_icon.h"
#include "app/program_libraries.h"
#include "app/quit_signals.h"
#include "app/session_bus.h"
#include "app/start_up_watch.h"
#include "app/view_command.h"
#include "app/window_system.h"
#include "board/ui/start.h"
#include "board/ui/tvirtual_board.h"
#include "link/port_io.h"
#include "panel/tform1.h"
#include "ports/hardware.h"
#include "scope/ui/svg_picture.h"
#include "scope/ui/tscope_window.h"
#include "trace/program_trace.h"
#include "widgets/look.h"

#include <QApplication>
#include <QScopeGuard>
#include <QStyleFactory>

#include <cstdio>
#include <memory>
#include <optional>
#include <type_traits>

namespace ploketa {

namespace {

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int runWindows(int& argc, char** argv, const Options& options, const ports::DirectAccess& direct) {
    // Pictures saved as SVG are written by a library of the program's own,
    // loaded at the first.
    scope::setSvgWriterSource(&loadSvgLibrary);
    // A recorded trace is read before any display is sought: a file that
    // cannot be shown says so without one. It touches no port and needs no
    // panel; its window is the panel's kind.
    std::optional<TraceViewer> viewer;
    if (options.command == Command::View) {
        viewer.emplace();
        if (!viewer->load(options, stderr)) {
            return viewer->exitCode();
        }
    }

    // Say so plainly where there is no screen to show the window on, rather
    // than let the window system's plugin abort. Qt's -platform or -display
    // names one as well.
    if (!options.qtPlatform && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        print(stderr, QStringLiteral("ploketa: no display to show the window on (neither DISPLAY "
                                     "nor WAYLAND_DISPLAY is set)\n"));
        return kNoDisplayExitCode;
    }

    // Without a session bus the panel offers none and starts none: the bus
    // library (used by Qt's desktop integration too) is told there is none,
    // rather than left to launch a bus daemon of its own.
    forbidBusAutolaunch();

    // The fonts are set up meanwhile, on a thread of their own, and the
    // desktop's buses connected on another.
    FontWarmUp fonts;
    DesktopBuses buses;
    std::optional<WindowSystemGuard> windowSystem(std::in_place, kNoDisplayExitCode,
                                                  &trace::abandonProgramTrace);
    std::optional<WaitingOn> waiting(
        std::in_place, displayName(),
        "check that DISPLAY or WAYLAND_DISPLAY names a display server that runs", kConnectBoundMs,
        kNoDisplayExitCode);
    QApplication app(argc, argv);
    waiting.reset();
    windowSystem.reset();
    fonts.applicationUp();
    const auto fontsReady = qScopeGuard([&fonts] { fonts.finish(); });
    // Before any widget: the accessibility bridge's connections, bounded.
    buses.finish(kNoDisplayExitCode);
    setIdentity();
    // The panel's own look, unless Qt's -style chose another that there is
    // (Qt has said in one line where there is none).
    if (options.qtStyle.isEmpty() ||
        !QStyleFactory::keys().contains(options.qtStyle, Qt::CaseInsensitive)) {
        QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(look::kStyle)));
    }
    // The desktop entry, whose name "Trandel" Wayland's taskbars show (the
    // window's app id) and some X11 ones take from it.
    QGuiApplication::setDesktopFileName(QStringLiteral("ploketa"));
    // Before the first widget.
    fonts.finish();
    if (viewer) {
        QApplication::setWindowIcon(programIcon());
        endStartUp();
        return viewer->run();
    }

    // The machine's real ports, as far as they can be opened.
    int realPorts = 0;
    if (options.board != BoardChoice::Virtual) {
        realPorts = ports::attachHardware(ioSpace(), portRequest(options), direct, stderr);
    }
    // The virtual board stands in where no real one is to be driven.
    std::unique_ptr<TVirtualBoard> virtualBoard;
    if (wantVirtualBoard(options, realPorts, stderr)) {
        virtualBoard = board::plugVirtualBoard(ioSpace(), options.switches);
    }

    // Opened before the panel's first port access, so that it sees it.
    const auto scopeWindow = scope::openScopeWindow(ioSpace(), options.scope);

    TForm1 form;
    Form1 = &form;
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &form, &QWidget::close);
    form.show();
    form.activateWindow();
    if (virtualBoard) {
        board::showBeside(*virtualBoard, form, form.controls());
    }
    // Once the window is on its way (show() has sent it to the screen), what
    // it does not need to appear: its icon, and the offer to scripts on the
    // session bus, whose calls wait in the event loop as before.
    QApplication::setWindowIcon(programIcon());
    waiting.emplace("the session bus", kSessionBusRemedy, kConnectBoundMs, kNoDisplayExitCode);
    const std::unique_ptr<PanelBus> bus = offerOnSessionBus(form, stderr);
    waiting.reset();
    // The run begins: a signal from here on closes the window in order.
    endStartUp();
    trace::beginProgramTrace();
    const int status = QApplication::exec();
    Form1 = nullptr;
    return trace::finishProgramTrace(status);
}

} // namespace ploketa

// The entry the program looks up when it loads the window library.
extern "C" __attribute__((visibility("default"))) int
ploketa_run_windows(int& argc, char** argv, const ploketa::Options& options,
                    const ploketa::ports::DirectAccess& direct) {
    static_assert(std::is_same_v<decltype(&ploketa_run_windows), ploketa::RunWindowsEntry>);
    return ploketa::runWindows(argc, argv, options, direct);
}
