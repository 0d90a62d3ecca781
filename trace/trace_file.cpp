#include "trace/trace_file.h"

#include "trace/descriptor_names.h"

#include "link/tick.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ploketa::trace {

namespace {

TraceReading unreadable(TraceReading reading, const std::string& why) {
    reading.status = TraceReading::Status::Unreadable;
    reading.problem = why;
    return reading;
}

std::string duration(int millis) {
    return millis % 1000 == 0 ? std::to_string(millis / 1000) + " s"
                              : std::to_string(millis) + " ms";
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

TraceReading readTraceFile(const std::string& path, const AccessSink& sink,
                           const TraceFileSettings& settings) {
    TraceParser parser(sink);
    // A descriptor the program was not handed names no file of the user's:
    // if open, it is one of the program's own (a signal's, an event's).
    const std::optional<int> named = descriptorNamed(path);
    if (named && !wasHanded(*named)) {
        return unreadable(parser.reading(),
                          "cannot be opened: " + descriptorName(*named) + " is closed");
    }
    // Without waiting for a FIFO's writer: the wait is poll()'s, bounded.
    int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0 && errno == ENXIO && named) {
        // A socket opens by no name: one handed over (standard input from a
        // socket) is read through its descriptor.
        opened = ::fcntl(*named, F_DUPFD_CLOEXEC, 3);
        errno = ENXIO;
    }
    const Descriptor fd(opened);
    if (fd.get() < 0) {
        return unreadable(parser.reading(),
                          std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return unreadable(parser.reading(), std::string("cannot be read: ") + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return unreadable(parser.reading(), "is a directory");
    }
    const bool stream = !S_ISREG(st.st_mode);
    std::string piece(settings.pieceBytes, '\0');
    for (;;) {
        if (stream) {
            // A FIFO that nobody has opened for writing yet, or a pipe whose
            // writer is slow, shows nothing: wait for data or the end, within
            // the bound.
            pollfd p{fd.get(), POLLIN, 0};
            const std::int64_t until = monotonicNanoseconds() / 1'000'000 + settings.stallMillis;
            int ready = 0;
            for (;;) {
                const std::int64_t left = until - monotonicNanoseconds() / 1'000'000;
                ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left, 0)));
                if (ready >= 0 || errno != EINTR) {
                    break;
                }
            }
            if (ready == 0) {
                return unreadable(parser.reading(), "brought nothing for " +
                                                        duration(settings.stallMillis) +
                                                        " (is a program writing to it?)");
            }
        }
        const ssize_t n = ::read(fd.get(), piece.data(), piece.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return unreadable(parser.reading(),
                              std::string("cannot be read: ") + std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        if (!parser.feed(std::string_view(piece.data(), static_cast<std::size_t>(n)))) {
            break;
        }
    }
    return parser.finish();
}

} // namespace ploketa::trace
