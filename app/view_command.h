// `ploketa view FILE`: a trace the program wrote (text or Value Change Dump)
// opened in the logic view, paused on its last transfer, for one port: the
// one chosen with --port, or the first the trace has traffic on. It touches
// no port and needs no panel nor session bus; it needs a display, like the
// panel.
#pragma once

#include "app/options.h"
#include "scope/recorded_trace.h"

#include <cstdio>
#include <memory>

namespace ploketa {

class TraceViewer {
public:
    // Reads the trace before any display is sought, and says on `err`, in
    // one line, what keeps it from being shown whole. False where nothing
    // can be shown: exitCode() is then the program's status.
    bool load(const Options& options, std::FILE* err);

    // Shows the view (the application object exists) and runs until its
    // window is closed or a quit signal comes.
    int run();

    [[nodiscard]] int exitCode() const { return exitCode_; }

private:
    std::unique_ptr<scope::RecordedTrace> trace_;
    std::size_t lpt_ = 0;
    QString title_;
    int exitCode_ = 0;
};

} // namespace ploketa
