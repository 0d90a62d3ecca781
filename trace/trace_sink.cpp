#include "trace/trace_sink.h"

#include "trace/descriptor_names.h"

#include "link/one_line.h"
#include "link/tick.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ploketa::trace {

namespace {

// A stream's writer looks this often whether it is to give up.
constexpr int kPollSliceMillis = 50;

std::string cannotWrite(const std::string& path, const std::string& cause) {
    return "cannot write trace file '" + oneLine(path) + "': " + cause;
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

// Up to PIPE_BUF bytes of `bytes`, ending after a line where one ends there.
std::size_t chunkLength(std::string_view bytes) {
    if (bytes.size() <= PIPE_BUF) {
        return bytes.size();
    }
    const std::size_t lineEnd = bytes.rfind('\n', PIPE_BUF - 1);
    return lineEnd == std::string_view::npos ? PIPE_BUF : lineEnd + 1;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::optional<TraceSink::Handed> TraceSink::handedDescriptor(const std::string& path) {
    if (const std::optional<int> fd = descriptorNamed(path); fd && path != "/dev/stdin") {
        return Handed{*fd};
    }
    // Another name of the file that standard output or standard error is
    // open on (--trace=log >>log, a link to /dev/stdout).
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        return std::nullopt;
    }
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open {};
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && (flags & O_PATH) == 0 &&
            ::fstat(fd, &open) == 0 && sameFile(named, open)) {
            return Handed{fd};
        }
    }
    return std::nullopt;
}

TraceSink::Opened TraceSink::open(const std::string& path) {
    ignoreSigpipe();
    if (const std::optional<Handed> handed = handedDescriptor(path)) {
        return openHanded(path, *handed);
    }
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
        // A new file is never made through a link: it may point anywhere.
        if (error == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            return {nullptr, cannotWrite(path, "it is a symbolic link to a file that does not "
                                               "exist (name the file itself, or create it first)")};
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
    return {std::unique_ptr<TraceSink>(new TraceSink(path, fd, kind, created, false)), {}};
}

TraceSink::Opened TraceSink::openHanded(const std::string& path, const Handed& handed) {
    const std::string name = descriptorName(handed.fd);
    const int flags = ::fcntl(handed.fd, F_GETFL);
    // A descriptor opened O_PATH stands in for one closed at start, so
    // that no file the program opens takes its number; one that was not
    // handed over is the program's own, if anything.
    if (flags < 0 || (flags & O_PATH) != 0 || !wasHanded(handed.fd)) {
        return {nullptr, cannotWrite(path, name + " is closed")};
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        return {nullptr, cannotWrite(path, name + " is open for reading only")};
    }
    // A descriptor of the program's own that shares the shell's: the same
    // offset, the same append mode, the same blocking mode.
    const int fd = ::fcntl(handed.fd, F_DUPFD_CLOEXEC, 3);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        return {nullptr, cannotWrite(path, std::strerror(error))};
    }
    const Kind kind = S_ISREG(st.st_mode) ? Kind::RegularFile : Kind::Stream;
    return {std::unique_ptr<TraceSink>(new TraceSink(path, fd, kind, false, true)), {}};
}

TraceSink::TraceSink(std::string path, int fd, Kind kind, bool created, bool handed)
    : path_(std::move(path)), fd_(fd), kind_(kind), created_(created), handed_(handed),
      giveUpAt_(std::numeric_limits<std::int64_t>::max()) {}

TraceSink::~TraceSink() { finish(); }

bool TraceSink::begin() {
    if (begun_ || fd_ < 0) {
        return !failed();
    }
    begun_ = true;
    // A file the shell opened is the shell's: it was emptied (>) or is
    // appended to (>>) as the user asked.
    if (kind_ == Kind::RegularFile && !handed_ && ::ftruncate(fd_, 0) != 0) {
        fail(errno);
    }
    return !failed();
}

void TraceSink::giveUpAfter(int millis) {
    giveUpMillis_.store(millis, std::memory_order_relaxed);
    giveUpAt_.store(monotonicNanoseconds() + std::int64_t{millis} * 1'000'000,
                    std::memory_order_relaxed);
}

bool TraceSink::waitUntilWritable() {
    const std::int64_t giveUpAt = giveUpAt_.load(std::memory_order_relaxed);
    const std::int64_t left = giveUpAt - monotonicNanoseconds();
    if (left <= 0) {
        fail("its reader did not take the rest within " +
             seconds(giveUpMillis_.load(std::memory_order_relaxed)) + " of the end");
        return false;
    }
    pollfd p{fd_, POLLOUT, 0};
    const auto slice =
        static_cast<int>(std::min<std::int64_t>(kPollSliceMillis, left / 1'000'000 + 1));
    ::poll(&p, 1, slice); // POLLERR and POLLHUP show in the next write
    return true;
}

std::size_t TraceSink::writeAll(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t length = bytes.size() - done;
        if (handed_) {
            // Through the shell's descriptor, in whole lines of at most
            // PIPE_BUF bytes: a pipe takes each at once and whole, so the
            // program's other output to it falls between lines, never into
            // one. A stream that may block is written only once poll() says
            // it takes more, so that the writer can still give up.
            length = chunkLength(bytes.substr(done));
            if (kind_ == Kind::Stream && !nonBlocking()) {
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, 0) == 0) {
                    if (!waitUntilWritable()) {
                        return done;
                    }
                    continue;
                }
            }
        }
        const ssize_t n =
            kind_ == Kind::RegularFile && !handed_
                ? ::pwrite(fd_, bytes.data() + done, length, static_cast<off_t>(end_ + done))
                : ::write(fd_, bytes.data() + done, length);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The reader has not taken what is there yet.
            if (!waitUntilWritable()) {
                return done;
            }
            continue;
        }
        fail(n < 0 ? errno : EIO);
        return done;
    }
    return done;
}

bool TraceSink::nonBlocking() const {
    const int flags = ::fcntl(fd_, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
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
    if (kind_ == Kind::RegularFile && !handed_) {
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
