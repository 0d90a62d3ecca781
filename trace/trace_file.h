// Reading a trace file back (trace_parser.h) from a regular file or a
// stream (a FIFO, a pipe, /dev/stdin), in pieces, in bounded memory, and
// without ever waiting long: a stream that brings nothing for a while is
// given up, and what it brought before is kept.
#pragma once

#include "trace/trace_parser.h"

#include <string>

namespace ploketa::trace {

struct TraceFileSettings {
    // How long a stream may bring nothing before reading gives up.
    int stallMillis = 10'000;
    // The bytes read at a time.
    std::size_t pieceBytes = 1 << 16;
};

// Reads the file at `path` (bytes, as given) and hands each access it
// records to `sink`. A file that cannot be opened or read is Unreadable,
// with the reason in `problem` ("cannot be read: No such file or directory");
// what came before a failure to read has been handed on.
TraceReading readTraceFile(const std::string& path, const AccessSink& sink,
                           const TraceFileSettings& settings = {});

} // namespace ploketa::trace
