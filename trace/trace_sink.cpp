#include "trace/trace_sink.h"

#include "link/tick.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ploketa::trace {

namespace {

// A stream's writer looks this often whether it is to give up.
constexpr int kPollSliceMillis = 50;

std::string cannotWrite(const std::string& path, const std::string& cause) {
    return "cannot write trace file '" + path + "': " + cause;
}

std::string seconds(int millis) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", millis / 1000.0);
    return text;
}

void ignoreSigpipe() {
    // A reader that goes away makes write() fail with EPIPE, which the sink
    // reports, instead of ending the process.
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

} // namespace

TraceSink::Opened TraceSink::open(const std::string& path) {
    ignoreSigpipe();
    // Without O_TRUNC: the file keeps its content until begin(). Without
    // blocking: a FIFO nobody reads fails with ENXIO instead of waiting for
    // a reader, and a stream's writes wait in poll(), which can give up.
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    bool created = false;
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
    }
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            return {nullptr, cannotWrite(path, "no program reads the pipe (start its reader "
                                               "first)")};
        }
        return {nullptr, cannotWrite(path, std::strerror(error))};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return {nullptr, cannotWrite(path, std::strerror(error))};
    }
    const Kind kind = S_ISREG(st.st_mode) ? Kind::RegularFile : Kind::Stream;
    return {std::unique_ptr<TraceSink>(new TraceSink(path, fd, kind, created)), {}};
}

TraceSink::TraceSink(std::string path, int fd, Kind kind, bool created)
    : path_(std::move(path)), fd_(fd), kind_(kind), created_(created),
      giveUpAt_(std::numeric_limits<std::int64_t>::max()) {}

TraceSink::~TraceSink() { finish(); }

bool TraceSink::begin() {
    if (begun_ || fd_ < 0) {
        return !failed();
    }
    begun_ = true;
    if (kind_ == Kind::RegularFile && ::ftruncate(fd_, 0) != 0) {
        fail(errno);
    }
    return !failed();
}

void TraceSink::giveUpAfter(int millis) {
    giveUpMillis_.store(millis, std::memory_order_relaxed);
    giveUpAt_.store(monotonicNanoseconds() + std::int64_t{millis} * 1'000'000,
                    std::memory_order_relaxed);
}

std::size_t TraceSink::writeAll(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = kind_ == Kind::RegularFile
                              ? ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                         static_cast<off_t>(end_ + done))
                              : ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The reader has not taken what is there yet.
            const std::int64_t giveUpAt = giveUpAt_.load(std::memory_order_relaxed);
            const std::int64_t left = giveUpAt - monotonicNanoseconds();
            if (left <= 0) {
                fail("its reader did not take the rest within " +
                     seconds(giveUpMillis_.load(std::memory_order_relaxed)) + " of the end");
                return done;
            }
            pollfd p{fd_, POLLOUT, 0};
            const auto slice =
                static_cast<int>(std::min<std::int64_t>(kPollSliceMillis, left / 1'000'000 + 1));
            ::poll(&p, 1, slice); // POLLERR and POLLHUP show in the next write
            continue;
        }
        fail(n < 0 ? errno : EIO);
        return done;
    }
    return done;
}

bool TraceSink::append(std::string_view bytes, const std::vector<std::size_t>& recordEnds) {
    if (failed() || fd_ < 0 || !begun_ || bytes.empty()) {
        return !failed();
    }
    const std::size_t written = writeAll(bytes);
    if (written == bytes.size()) {
        end_ += written;
        return true;
    }
    if (kind_ == Kind::RegularFile) {
        // Keep the records that went out whole; cut off the rest.
        const auto after = std::upper_bound(recordEnds.begin(), recordEnds.end(), written);
        end_ += after == recordEnds.begin() ? 0 : *(after - 1);
        while (::ftruncate(fd_, static_cast<off_t>(end_)) != 0 && errno == EINTR) {
        }
    }
    return false;
}

bool TraceSink::finish() {
    if (fd_ < 0) {
        return !failed();
    }
    const int fd = fd_;
    fd_ = -1;
    if (!begun_) {
        // The run never began: the file stays as it was found.
        ::close(fd);
        if (created_) {
            ::unlink(path_.c_str());
        }
        return !failed();
    }
    if (::close(fd) != 0 && errno != EINTR && !failed()) {
        fail(errno);
    }
    return !failed();
}

void TraceSink::fail(const std::string& cause) {
    if (failure_.empty()) {
        failure_ = cause;
    }
}

void TraceSink::fail(int error) {
    if (error == EPIPE) {
        fail(std::string("its reader has gone (") + std::strerror(error) + ")");
        return;
    }
    fail(std::string(std::strerror(error)));
}

} // namespace ploketa::trace
