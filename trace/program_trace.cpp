#include "trace/program_trace.h"

#include "trace/trace_recorder.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace ploketa::trace {

namespace {

// Owned here rather than by main(), so that exit() and a return alike finish it.
TraceRecorder* programTrace = nullptr;
bool incomplete = false;
// A file that the trace created, while the run has not begun; removed
// should the program end before. Set before the watcher of start-up may
// read it, cleared (under the lock) once the run begins.
std::mutex createdMutex;
std::string createdFile;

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
    struct stat st {};
    const bool existed = ::lstat(path.c_str(), &st) == 0;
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
    if (!existed && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const std::lock_guard lock(createdMutex);
        createdFile = path;
    }
    static const bool hooked = std::atexit(closeProgramTrace) == 0;
    (void)hooked;
    return true;
}

void beginProgramTrace() {
    {
        const std::lock_guard lock(createdMutex);
        createdFile.clear();
    }
    if (programTrace != nullptr) {
        programTrace->begin();
    }
}

int finishProgramTrace(int status) {
    closeProgramTrace();
    return incomplete && status == 0 ? kIncompleteTraceExitCode : status;
}

void abandonProgramTrace() { closeProgramTrace(); }

void discardProgramTraceFile() {
    const std::lock_guard lock(createdMutex);
    if (!createdFile.empty()) {
        ::unlink(createdFile.c_str());
        createdFile.clear();
    }
}

} // namespace ploketa::trace
