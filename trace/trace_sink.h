// Where a trace goes: a regular file, or a stream (a FIFO or pipe, a
// terminal, /dev/null, /dev/full, ...), written from the trace's own thread.
//
// - Nothing blocks: the file is opened without waiting (a FIFO that nobody
//   reads is refused at once rather than waited on), and a stream whose
//   reader does not take more is waited on only until the writer gives up.
// - An existing file keeps its content until begin(): the program calls it
//   once it is sure to run. A file the sink created and never began is
//   removed again.
// - A regular file holds whole records only, also when the disk fills up:
//   what a failed write leaves of a record is cut off again.
// - A reader that has gone is a failure like a full disk, not a death by
//   SIGPIPE: the signal is ignored from the first open on.
// - The first failure is kept; after it nothing more is written.
// - A stream the shell handed over (/dev/stdout, /dev/stderr, /dev/fd/N, or
//   another name of the file standard output or standard error is open on)
//   is written through that descriptor as the shell opened it: at its
//   offset, appending where it appends, never emptied nor cut back, in
//   whole lines of at most PIPE_BUF bytes each, so that the program's other
//   output to it falls between lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ploketa::trace {

class TraceSink {
public:
    enum class Kind { RegularFile, Stream };

    struct Opened {
        std::unique_ptr<TraceSink> sink; // null if the file cannot be written
        std::string error;               // "cannot write trace file 'X': reason"
    };

    // Opens `path` (bytes, as given) for writing, creating a missing file.
    static Opened open(const std::string& path);

    ~TraceSink();
    TraceSink(const TraceSink&) = delete;
    TraceSink& operator=(const TraceSink&) = delete;

    // From here on the file is the trace's: an existing regular file is
    // emptied. False if that failed (see failure()).
    bool begin();

    // Writes `bytes`, records that end at the offsets `recordEnds` (in
    // order, the last at bytes.size()). False once anything has failed.
    bool append(std::string_view bytes, const std::vector<std::size_t>& recordEnds);

    // Ends the file (closes it); a sink never begun is left as it was found
    // (a file it created is removed). False if anything failed.
    bool finish();

    // A stream that takes nothing more is given up on from now + `millis`:
    // a write waiting then fails. Callable from any thread.
    void giveUpAfter(int millis);

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] bool failed() const { return !failure_.empty(); }
    // The cause of the first failure, as one phrase ("No space left on device").
    [[nodiscard]] const std::string& failure() const { return failure_; }
    // Bytes of whole records written.
    [[nodiscard]] std::uint64_t size() const { return end_; }

    // Whether the trace goes through a descriptor the program was handed.
    [[nodiscard]] bool handed() const { return handed_; }

private:
    struct Handed {
        int fd;
    };
    // The descriptor that `path` names of those the program was handed, if
    // it names one.
    static std::optional<Handed> handedDescriptor(const std::string& path);
    static Opened openHanded(const std::string& path, const Handed& handed);

    TraceSink(std::string path, int fd, Kind kind, bool created, bool handed);

    // Writes until done, waiting for a stream to take more; the number of
    // bytes written (all of them unless it failed).
    std::size_t writeAll(std::string_view bytes);
    // Waits a little for a stream to take more; false (and failed) once it
    // is time to give up.
    bool waitUntilWritable();
    [[nodiscard]] bool nonBlocking() const;
    void fail(const std::string& cause);
    void fail(int error);

    const std::string path_;
    int fd_;
    const Kind kind_;
    const bool created_;
    const bool handed_;
    bool begun_ = false;
    std::uint64_t end_ = 0; // where the next record goes in a regular file
    std::string failure_;
    std::atomic<std::int64_t> giveUpAt_; // monotonic nanoseconds
    std::atomic<int> giveUpMillis_{0};
};

} // namespace ploketa::trace
