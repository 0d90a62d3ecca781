// Start-up: the command line, then a command, or the windows (the panel, or
// the view of a recorded trace) from the window library.
#include "app/argument_bytes.h"
#include "app/commands.h"
#include "app/identity.h"
#include "app/options.h"
#include "app/ports_command.h"
#include "app/program_libraries.h"
#include "app/quit_signals.h"
#include "app/session_bus.h"
#include "app/standard_streams.h"
#include "app/start_up_watch.h"
#include "link/event_dispatcher.h"
#include "link/port_io.h"
#include "ports/hardware.h"
#include "ports/privileges.h"
#include "trace/descriptor_names.h"
#include "trace/program_trace.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <optional>

namespace {

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
    // The user's locale, for the C library's words in messages (a file that
    // cannot be opened): the application object sets it as well, but the
    // panel's comes only with the window system.
    std::setlocale(LC_ALL, "");
    // The descriptors the shell handed over (--trace=/dev/fd/N), before the
    // program opens any of its own.
    ploketa::trace::noteHandedDescriptors();
    // A standard stream closed at start stays so: no file opened later gets
    // what the program writes there.
    ploketa::holdClosedStandardStreams();
    // A reader that leaves, or a file at the size limit, is a failed write
    // that the program says, not the end of it.
    ploketa::failedWritesAreErrors();
    // While the binary may still hold a capability: take what direct port
    // access it grants, and drop it before anything else runs.
    const ploketa::ports::DirectAccess directAccess = ploketa::ports::acquireDirectAccess();
    // Qt's own event dispatcher, which the paced wait runs best under; set
    // before any application object exists.
    ploketa::chooseEventDispatcher();
    // From here on SIGINT and SIGTERM wait for the event loop to close the
    // window in order, whenever they come.
    ploketa::catchQuitSignals();
    // Until the run begins, a thread of its own (started by the first such
    // wait) bounds every wait on a display or bus, and ends the program at
    // once on a signal that comes during one, removing a trace file the run
    // created.
    ploketa::watchStartUp(&ploketa::trace::discardProgramTraceFile);

    ploketa::Options options;
    // A command goes on with an application object of its own, made here;
    // the panel and the view make theirs with the window system.
    std::unique_ptr<QCoreApplication> commandApp;
    {
        // Read before any window system is needed, so that --help and a
        // mistyped option work without a display. File names are bytes:
        // arguments that are not UTF-8 come through intact.
        ploketa::setIdentity();
        const QStringList arguments = ploketa::argumentsFromBytes(argc, argv);
        ploketa::CommandLine command = ploketa::parseCommandLine(arguments);
        if (command.outcome == ploketa::CommandLine::Outcome::Exit ||
            !ploketa::opensWindows(command.options.command)) {
            commandApp = std::make_unique<QCoreApplication>(argc, argv);
            ploketa::setIdentity();
            if (!command.output.isEmpty()) {
                // The help's usage line names the program as it was started,
                // which only the application object knows.
                command = ploketa::parseCommandLine(arguments);
            }
        }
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

    // A command drives the board without a display: through the panel that
    // runs on this session, if there is one, else on a port of its own.
    ploketa::RunWindowsEntry runWindows = nullptr;
    if (ploketa::opensWindows(options.command)) {
        // The windows' other threads (the fonts' set-up, the buses'
        // connections, the window system's and the bus's readers, the
        // trace's writer) allocate little: they share the main thread's
        // memory arena rather than each keep one of their own, which for the
        // fonts' thread alone held some 200 kB of resident set. Set before
        // any of them starts.
        mallopt(M_ARENA_MAX, 1);
        // Only the windows load Qt's widget and GUI libraries, with the
        // window library (and Qt SVG with their first SVG picture).
        std::string error;
        runWindows = ploketa::loadWindowLibrary(error);
        if (runWindows == nullptr) {
            std::fprintf(stderr, "ploketa: %s\n", error.c_str());
            return ploketa::kNoLibraryExitCode;
        }
    } else {
        // Only a command that may go through the panel loads Qt D-Bus, with
        // the bus library, and only where there is a session bus to ask.
        if (!options.noPanel && ploketa::sessionBusAround()) {
            std::string error;
            const ploketa::ConnectToPanelEntry connectToRunningPanel =
                ploketa::loadBusLibrary(error);
            if (connectToRunningPanel == nullptr) {
                std::fprintf(stderr, "ploketa: %s\n", error.c_str());
                return ploketa::kNoLibraryExitCode;
            }
            if (const std::unique_ptr<ploketa::BoardLink> panel{
                    connectToRunningPanel(options, stderr)}) {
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

    // The panel, or the view of a recorded trace.
    return runWindows(argc, argv, options, directAccess);
}
