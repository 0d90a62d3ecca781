// Records every access of a port space to a file while the program runs.
//
// The port accesses must not wait for the disk, nor for the thread that writes
// it: the observer only stamps each access and puts it into a ring that it
// shares with a writer thread without a lock; the writer thread formats and
// writes what the ring holds every tenth of a second, and on close writes the
// rest and ends the file. Should the ring ever fill up before the writer
// thread comes round, accesses queue behind it under a lock until the writer
// thread has taken both, so none is lost and their order stays. A Value Change Dump keeps room for
// its header at the start of the file and rewrites it in place when a new port appears, so the file
// is a valid dump after every write, not only after close.
#pragma once

#include "link/port_io.h"
#include "trace/trace_format.h"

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
        // Where a failure to write is reported, once, when the trace closes.
        std::FILE* diagnostics = stderr;
        // For the dump's $version.
        std::string version = "ploketa";
        // Accesses the ring holds (rounded up to a power of two) before
        // further ones queue behind it.
        std::size_t ringSize = 1 << 16;
    };

    struct Opened {
        std::unique_ptr<TraceRecorder> recorder; // null if the file cannot be written
        std::string error;                       // "cannot write trace file 'X': reason"
    };

    // Creates (or empties) the file at `path` and starts observing `space`.
    // The format follows the file's name (formatForPath).
    static Opened open(PortSpace& space, const std::string& path, Settings settings);
    static Opened open(PortSpace& space, const std::string& path) {
        return open(space, path, Settings{});
    }

    ~TraceRecorder() override;
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    void portAccessed(const PortAccess& access) override;

    // Stops observing, writes what is queued and ends the file. Later calls do
    // nothing. Returns false if part of the trace could not be written; the
    // reason is in failure() and has been reported to the diagnostics stream.
    bool close();

    [[nodiscard]] const std::string& failure() const { return failure_; }
    [[nodiscard]] TraceFormat format() const { return format_; }

private:
    TraceRecorder(PortSpace& space, std::string path, int fd, TraceFormat format,
                  Settings settings);

    std::uint64_t now() const;
    // Stores the event in the ring if it has room; false if it is full.
    bool pushToRing(const TraceEvent& event);
    void queueBehindRing(const TraceEvent& event);
    void run();
    void takeRing(std::vector<TraceEvent>& batch);
    void drain(std::vector<TraceEvent>& batch);
    void writeBatch(const std::vector<TraceEvent>& batch);
    void finish();
    // Writing goes on only while nothing has failed; the first failure is kept.
    void writeAt(std::uint64_t offset, const std::string& bytes);
    // Runs a positioned read or write, `transfer(done)`, until `length`
    // bytes are through; false once it has failed (and said why).
    template <typename Transfer> bool whole(std::size_t length, Transfer transfer);
    void append(const std::string& bytes);
    void writeHeader();
    void fail(int error);

    PortSpace& space_;
    const std::string path_;
    const int fd_;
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

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopping_ = false; // guarded by wakeMutex_
    bool hurry_ = false;    // guarded by wakeMutex_

    // The writer thread's own (and close()'s, once it has joined).
    VcdBuilder vcd_;
    std::uint64_t headerRoom_ = 0; // bytes kept for a dump's header
    std::uint64_t end_ = 0;        // where the next bytes go
    int error_ = 0;
    std::string buffer_;

    std::string failure_;
    bool closed_ = false;
    std::thread writer_;
};

} // namespace ploketa::trace
