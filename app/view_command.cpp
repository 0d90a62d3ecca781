/*
 * Opens a recorded trace and shows one port of it in a window. load() reads the file, picks the
 * port, reports problems on the given stream and settles the exit code. run() may follow only
 * where load() returned true, since it uses the trace, port and title left in the members. It
 * hands control to the event loop until the window closes.
 */
#include "app/view_command.h"

#include "app/argument_bytes.h"
#include "app/quit_signals.h"
#include "app/standard_streams.h"
#include "link/one_line.h"
#include "scope/ui/tlogic_view.h"
#include "scope/ui/tscope_window.h"
#include "trace/descriptor_names.h"
#include "trace/program_trace.h"

#include <QApplication>
#include <QFile>

#include <unistd.h>

#include <array>
#include <cinttypes>
#include <optional>

namespace ploketa {

namespace {

using Status = trace::TraceReading::Status;

void say(std::FILE* err, const std::string& line) {
    std::fprintf(err, "ploketa: %s\n", line.c_str());
    std::fflush(err);
}

// Takes microseconds and prints seconds with six decimals: 1500000 gives "1.500000 s".
std::string seconds(std::int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(us) / 1e6);
    return text;
}

} // namespace

bool TraceViewer::load(const Options& options, std::FILE* err) {
    const std::string path = bytesFromArgument(options.viewFile);
    const std::string file = "trace file '" + oneLine(path) + "'";
    // A standard stream closed at start holds a stand-in that reads as an
    // empty file.
    if (const std::optional<int> fd = trace::descriptorNamed(path); fd && *fd <= STDERR_FILENO) {
        std::FILE* const stream =
            std::array{stdin, stdout, stderr}.at(static_cast<std::size_t>(*fd));
        if (closedAtStart(stream)) {
            say(err, file + " cannot be opened: " + closedText(*fd));
            exitCode_ = kNoTraceExitCode;
            return false;
        }
    }
    {
        // Reading has nothing of its own to finish: Ctrl+C ends it at once,
        // also while a FIFO's writer keeps it waiting.
        const QuitSignalsActAtOnce atOnce;
        trace_ = std::make_unique<scope::RecordedTrace>(path);
    }
    const trace::TraceReading& reading = trace_->reading();

    const auto portGiven =
        options.portGiven ? std::optional<std::size_t>(options.port) : std::nullopt;
    // A port given with --port is kept even where it has no traffic, so that the message below can
    // name it.
    const std::optional<std::size_t> lpt = portGiven ? portGiven : trace_->firstPortWithTraffic();
    const bool shown = lpt && trace_->accesses(*lpt) > 0;
    const bool whole = reading.status == Status::Whole;
    if (!whole) {
        std::string line = file + " " + oneLine(reading.problem);
        if (reading.status == Status::NotATrace) {
            line += "; view opens the traces that --trace writes and the logic view saves";
        } else if (shown) {
            line += "; showing the " + std::to_string(reading.accesses) + " accesses before";
        }
        say(err, line);
    }
    if (!shown) {
        // Where the file broke off before any access, the line above has already told the cause,
        // and nothing is added about ports.
        if (whole || reading.accesses > 0) {
            const auto first = trace_->firstPortWithTraffic();
            if (!first) {
                say(err, file + " holds no access to " + lptNameList("or"));
            } else {
                // Here lpt is set and came from --port: without that option it would equal first,
                // whose traffic would have been shown.
                const std::string other(kLptPorts.at(*first).name);
                say(err, file + " holds no access to " + lptLabel(*lpt) + "; it has traffic on " +
                             other + " (--port=" + other + ")");
            }
        }
        exitCode_ = kNoTraceExitCode;
        return false;
    }
    lpt_ = *lpt;
    scope::SampleRecorder& recorder = trace_->recorder(lpt_);
    // The recorder may hold fewer accesses than the trace has; the time of the oldest one held
    // tells the user where the view begins.
    if (trace_->accesses(lpt_) > recorder.held()) {
        say(err, file + " holds " + std::to_string(trace_->accesses(lpt_)) + " accesses to " +
                     std::string(kLptPorts.at(lpt_).name) + "; the view holds the last " +
                     std::to_string(recorder.held()) + ", from " +
                     seconds(recorder.at(recorder.first()).timeUs) + " on");
    }
    title_ = QStringLiteral("Logic view \u2014 %1 (%2)")
                 .arg(QFile::decodeName(QByteArray::fromStdString(path)),
                      QString::fromUtf8(kLptPorts.at(lpt_).name.data(),
                                        static_cast<qsizetype>(kLptPorts.at(lpt_).name.size())));
    // A trace shown only in part still opens, but run() returns this code once the event loop ends
    // with 0.
    exitCode_ = whole ? 0 : trace::kIncompleteTraceExitCode;
    return true;
}

int TraceViewer::run() {
    TScopeWindow window(trace_->recorder(lpt_), oneLine(title_));
    // Closing the window is what ends exec() below, for the close button and a quit signal alike.
    window.setAttribute(Qt::WA_QuitOnClose, true);
    TLogicView* view = window.view();
    // Paused on the last transfer, or on the end of the traffic.
    if (!view->fitLastTransfer()) {
        view->setPaused(true);
        // load() lets through only a port with accesses, so there is a last one to scroll to.
        view->scrollTo(trace_->recorder(lpt_).last().timeUs);
    }
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &window, &QWidget::close);
    window.show();
    window.activateWindow();
    const int status = QApplication::exec();
    return status != 0 ? status : exitCode_;
}

} // namespace ploketa
