// Start-up of the panel.
#include "board/ui/start.h"
#include "board/ui/tvirtual_board.h"
#include "link/port_io.h"
#include "panel/look.h"
#include "panel/options.h"
#include "panel/quit_signals.h"
#include "panel/tform1.h"
#include "ports/hardware.h"
#include "trace/trace_recorder.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void setIdentity() {
    // The application's title: the class under which desktops group and
    // label its window.
    QCoreApplication::setApplicationName(QStringLiteral("Trandel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PLOKETA_VERSION));
}

constexpr int kNoDisplayExitCode = 1;

ploketa::trace::TraceRecorder* traceToFinishAtExit = nullptr;

// Returning from main finishes the trace through its owner; the exit hook
// must then leave it alone.
struct TraceForgottenAtReturn {
    TraceForgottenAtReturn() = default;
    TraceForgottenAtReturn(const TraceForgottenAtReturn&) = delete;
    TraceForgottenAtReturn& operator=(const TraceForgottenAtReturn&) = delete;
    ~TraceForgottenAtReturn() { traceToFinishAtExit = nullptr; }
};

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
        const ploketa::CommandLine command = ploketa::parseCommandLine(cli.arguments());
        print(stdout, command.output);
        print(stderr, command.error);
        if (command.outcome == ploketa::CommandLine::Outcome::Exit) {
            return command.exitCode;
        }
        options = command.options;
    }

    // The trace records from here on, so it sees every port access of the run.
    std::unique_ptr<ploketa::trace::TraceRecorder> trace;
    if (!options.traceFile.isEmpty()) {
        ploketa::trace::TraceRecorder::Settings settings;
        settings.version = "ploketa " PLOKETA_VERSION;
        auto opened = ploketa::trace::TraceRecorder::open(
            ploketa::ioSpace(), QFile::encodeName(options.traceFile).toStdString(), settings);
        if (!opened.recorder) {
            std::fprintf(stderr, "ploketa: %s\n", opened.error.c_str());
            return ploketa::kUsageExitCode;
        }
        trace = std::move(opened.recorder);
        // Should the program end through exit() (Qt does when the display
        // goes away), the file is still finished.
        traceToFinishAtExit = trace.get();
        std::atexit(+[] {
            if (traceToFinishAtExit != nullptr) {
                traceToFinishAtExit->close();
            }
        });
    }
    const TraceForgottenAtReturn forgetTrace;

    // Say so plainly where there is no screen to show the window on, rather
    // than let the window system's plugin abort.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        print(stderr, QStringLiteral("ploketa: no display to show the window on (neither DISPLAY "
                                     "nor WAYLAND_DISPLAY is set)\n"));
        return kNoDisplayExitCode;
    }

    QApplication app(argc, argv);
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
        ploketa::ports::Request request;
        for (std::size_t lpt = 0; lpt < request.lptDevices.size(); ++lpt) {
            request.lptDevices.at(lpt) =
                QFile::encodeName(options.lptDevices.at(lpt)).toStdString();
        }
        request.hardwareOnly = options.board == ploketa::BoardChoice::Hardware;
        realPorts =
            ploketa::ports::attachHardware(ploketa::ioSpace(), request, directAccess, stderr);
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
    const int status = QApplication::exec();
    Form1 = nullptr;
    return status;
}
