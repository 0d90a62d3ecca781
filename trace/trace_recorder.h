// Records every access of a port space to a file while the program runs.
//
// The port accesses must not wait for the disk, nor for the thread that writes
// it: the observer only stamps each access and puts it into a ring that it
// shares with a writer thread without a lock; the writer thread formats and
// writes what the ring holds every tenth of a second, and on close writes the
// rest and ends the file. Should the ring ever fill up before the writer
// thread comes round, accesses queue behind it under a lock until the writer
// thread has taken both, so none is lost and their order stays.
//
// Nothing reaches the file before begin(): an existing file keeps its content
// until the program is sure to run. The sink (trace_sink.h) never lets the
// program wait long on the file, nor die of it. A failure to write is said
// once, when it happens, on the diagnostics stream; recording stops there,
// the file keeps the records written whole, and close() returns false.
#pragma once

#include "link/port_io.h"
#include "trace/trace_format.h"
#include "trace/trace_sink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ploketa::trace {

class TraceRecorder final : public PortObserver {
public:
    // Microseconds since the trace began.
    using Clock = std::function<std::uint64_t()>;

    struct Settings {
        // Empty: the monotonic clock, from the moment the recorder is opened.
        Clock clock;
        // Where a failure to write is reported, once, when it happens.
        std::FILE* diagnostics = stderr;
        // For the dump's $version.
        std::string version = "ploketa";
        // Accesses the ring holds (rounded up to a power of two) before
        // further ones queue behind it.
        std::size_t ringSize = 1 << 16;
        // Accesses that may queue behind the ring while a stream's reader
        // takes nothing; past them the trace fails rather than fill memory.
        std::size_t backlogLimit = 1 << 22;
        // How long close() waits for a stream's reader to take the rest.
        int giveUpMillis = 2000;
        // The registers a Value Change Dump shows.
        std::vector<VcdRegister> registers = lptRegisters();
    };

    struct Opened {
        std::unique_ptr<TraceRecorder> recorder; // null if the file cannot be written
        std::string error;                       // "cannot write trace file 'X': reason"
    };

    // Opens the file at `path` (created if missing, its content kept until
    // begin()) and starts observing `space`. The format follows the file's
    // name (formatForPath).
    static Opened open(PortSpace& space, const std::string& path, Settings settings);
    static Opened open(PortSpace& space, const std::string& path) {
        return open(space, path, Settings{});
    }

    ~TraceRecorder() override;
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    // The run is sure to go on: the file's old content goes, and what has
    // been recorded so far and from now on is written to it.
    void begin();

    void portAccessed(const PortAccess& access) override;

    // Stops observing, writes what is queued (giving a stream's reader
    // giveUpMillis to take it) and ends the file; without begin(), leaves
    // the file as it was. Later calls do nothing. Returns false if part of
    // the trace could not be written; the reason is in failure() and has
    // been reported to the diagnostics stream.
    bool close();

    // "trace file 'X' is incomplete: reason", once something has failed
    // (read it after close()).
    [[nodiscard]] const std::string& failure() const { return failure_; }
    [[nodiscard]] TraceFormat format() const { return format_; }

private:
    TraceRecorder(PortSpace& space, std::unique_ptr<TraceSink> sink, TraceFormat format,
                  Settings settings);

    std::uint64_t now() const;
    // Stores the event in the ring if it has room; false if it is full.
    bool pushToRing(const TraceEvent& event);
    void queueBehindRing(const TraceEvent& event);
    void run();
    void takeRing(std::vector<TraceEvent>& batch);
    void drain(std::vector<TraceEvent>& batch);
    void writeBatch(const std::vector<TraceEvent>& batch);
    void start();
    void end(std::uint64_t micros);
    // Reports the sink's first failure, once.
    void checkSink();
    void report(const std::string& cause);

    PortSpace& space_;
    const std::unique_ptr<TraceSink> sink_;
    const TraceFormat format_;
    Settings settings_;
    const std::int64_t startNanos_;

    // The ring: slots [tail_, head_) hold accesses not yet taken. Only the
    // observing thread moves head_, only the writer thread tail_.
    const std::uint64_t ringSize_;
    const std::unique_ptr<TraceEvent[]> ring_;
    alignas(64) std::atomic<std::uint64_t> head_{0};
    std::uint64_t tailSeen_ = 0; // the observer's last look at tail_
    alignas(64) std::atomic<std::uint64_t> tail_{0};

    // Accesses made while the ring was full, in order after all in the ring.
    std::mutex overflowMutex_;
    std::atomic<bool> overflowing_{false}; // set under overflowMutex_
    std::vector<TraceEvent> overflow_;     // guarded by overflowMutex_
    bool backlogFull_ = false;             // guarded by overflowMutex_

    // Set once recording has stopped for a failure: the observer records
    // nothing more.
    std::atomic<bool> stopped_{false};

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopping_ = false;       // guarded by wakeMutex_
    bool hurry_ = false;          // guarded by wakeMutex_
    bool beginWanted_ = false;    // guarded by wakeMutex_
    std::uint64_t endMicros_ = 0; // guarded by wakeMutex_

    // The writer thread's own (and close()'s, once it has joined).
    VcdBuilder vcd_;
    bool begun_ = false;
    std::string buffer_;
    std::vector<std::size_t> recordEnds_; // of the records in buffer_
    std::string failure_;

    bool closed_ = false;
    std::thread writer_;
};

} // namespace ploketa::trace
