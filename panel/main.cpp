// Start-up of the panel.
#include "board/ui/start.h"
#include "board/ui/tvirtual_board.h"
#include "link/argument_bytes.h"
#include "link/port_io.h"
#include "panel/look.h"
#include "panel/options.h"
#include "panel/quit_signals.h"
#include "panel/tform1.h"
#include "panel/window_system.h"
#include "ports/hardware.h"
#include "trace/program_trace.h"

#include <QApplication>
#include <QIcon>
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

constexpr int kNoDisplayExitCode = 1;

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
    // While the binary may still hold a capability: take what direct port
    // access it grants, and drop it before anything else runs.
    const ploketa::ports::DirectAccess directAccess = ploketa::ports::acquireDirectAccess();
    // From here on SIGINT and SIGTERM wait for the event loop to close the
    // window in order, whenever they come.
    ploketa::catchQuitSignals();

    ploketa::Options options;
    {
        // The command line is read before any window system is needed, so
        // that --help and a mistyped option work without a display.
        QCoreApplication cli(argc, argv);
        setIdentity();
        // File names are bytes: arguments that are not UTF-8 come through intact.
        const ploketa::CommandLine command =
            ploketa::parseCommandLine(ploketa::argumentsFromBytes(argc, argv));
        print(stdout, command.output);
        print(stderr, command.error);
        if (command.outcome == ploketa::CommandLine::Outcome::Exit) {
            return command.exitCode;
        }
        options = command.options;
    }

    // The trace records from here on, so it sees every port access of the run;
    // an existing file keeps its content until the window is up.
    if (!options.traceFile.isEmpty() &&
        !ploketa::trace::openProgramTrace(ploketa::ioSpace(),
                                          ploketa::bytesFromArgument(options.traceFile),
                                          "ploketa " PLOKETA_VERSION, stderr)) {
        return ploketa::kUsageExitCode;
    }

    // Say so plainly where there is no screen to show the window on, rather
    // than let the window system's plugin abort.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        print(stderr, QStringLiteral("ploketa: no display to show the window on (neither DISPLAY "
                                     "nor WAYLAND_DISPLAY is set)\n"));
        return kNoDisplayExitCode;
    }

    std::optional<ploketa::WindowSystemGuard> windowSystem(std::in_place, kNoDisplayExitCode,
                                                           &ploketa::trace::abandonProgramTrace);
    QApplication app(argc, argv);
    windowSystem.reset();
    setIdentity();
    QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(ploketa::look::kStyle)));
    // The icon of the desktop entry, built into the program; the installed
    // theme's copy should the built-in one be missing.
    QIcon icon(QStringLiteral(":/icons/ploketa.png"));
    if (icon.isNull()) {
        icon = QIcon::fromTheme(QStringLiteral("ploketa"));
    }
    QApplication::setWindowIcon(icon);

    // The machine's real ports, as far as they can be opened.
    int realPorts = 0;
    if (options.board != ploketa::BoardChoice::Virtual) {
        realPorts =
            ploketa::ports::attachHardware(ploketa::ioSpace(), options, directAccess, stderr);
    }
    // The virtual board stands in where no real one is to be driven.
    std::unique_ptr<TVirtualBoard> virtualBoard;
    if (ploketa::board::wantVirtualBoard(options, realPorts, stderr)) {
        virtualBoard = ploketa::board::plugVirtualBoard(ploketa::ioSpace(), options);
    }

    TForm1 form;
    Form1 = &form;
    ploketa::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &ploketa::QuitSignals::quitRequested, &form, &QWidget::close);

    form.show();
    form.activateWindow();
    if (virtualBoard) {
        ploketa::board::showBeside(*virtualBoard, form);
    }
    ploketa::trace::beginProgramTrace();
    const int status = QApplication::exec();
    Form1 = nullptr;
    return ploketa::trace::finishProgramTrace(status);
}
