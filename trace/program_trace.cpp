#include "trace/program_trace.h"

#include "trace/trace_recorder.h"

#include <cstdlib>
#include <memory>

namespace ploketa::trace {

namespace {

// Owned here rather than by main(), so that exit() and a return alike finish it.
TraceRecorder* programTrace = nullptr;
bool incomplete = false;

void closeProgramTrace() {
    if (programTrace == nullptr) {
        return;
    }
    const std::unique_ptr<TraceRecorder> recorder(programTrace);
    programTrace = nullptr;
    incomplete = !recorder->close();
}

} // namespace

bool openProgramTrace(PortSpace& space, const std::string& path, const std::string& version,
                      std::FILE* err) {
    TraceRecorder::Settings settings;
    settings.diagnostics = err;
    settings.version = version;
    auto opened = TraceRecorder::open(space, path, std::move(settings));
    if (!opened.recorder) {
        std::fprintf(err, "ploketa: %s\n", opened.error.c_str());
        std::fflush(err);
        return false;
    }
    programTrace = opened.recorder.release();
    static const bool hooked = std::atexit(closeProgramTrace) == 0;
    (void)hooked;
    return true;
}

void beginProgramTrace() {
    if (programTrace != nullptr) {
        programTrace->begin();
    }
}

int finishProgramTrace(int status) {
    closeProgramTrace();
    return incomplete && status == 0 ? kIncompleteTraceExitCode : status;
}

void abandonProgramTrace() { closeProgramTrace(); }

} // namespace ploketa::trace
