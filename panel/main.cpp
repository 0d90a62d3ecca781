// Start-up of the panel.
#include "panel/look.h"
#include "panel/options.h"
#include "panel/quit_signals.h"
#include "panel/tform1.h"
#include "link/port_io.h"
#include "ports/hardware.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstdio>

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
    // While the binary may still hold a capability: take what direct port
    // access it grants, and drop it before anything else runs.
    const ploketa::ports::DirectAccess directAccess = ploketa::ports::acquireDirectAccess();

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

    QApplication app(argc, argv);
    setIdentity();
    QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(ploketa::look::kStyle)));

    // The machine's real ports, as far as they can be opened.
    int realPorts = 0;
    if (options.board != ploketa::BoardChoice::Virtual) {
        realPorts = ploketa::ports::attachHardware(ploketa::ioSpace(), options, directAccess, stderr);
    }
    (void)realPorts;

    TForm1 form;
    Form1 = &form;
    ploketa::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &ploketa::QuitSignals::quitRequested, &form, &QWidget::close);

    form.show();
    form.activateWindow();
    const int status = QApplication::exec();
    Form1 = nullptr;
    return status;
}
