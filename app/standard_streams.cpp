#include "app/standard_streams.h"

#include "app/quit_signals.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ploketa {

namespace {

std::array<bool, 3> closedFds{};

} // namespace

void holdClosedStandardStreams() {
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        closedFds.at(static_cast<std::size_t>(fd)) = true;
        // The lowest free number: this one, as the lower ones are taken.
        const int standIn = ::open("/dev/null", O_PATH);
        if (standIn >= 0 && standIn != fd) {
            ::dup2(standIn, fd);
            ::close(standIn);
        }
    }
}

bool closedAtStart(std::FILE* stream) {
    const int fd = ::fileno(stream);
    return fd >= 0 && fd < 3 && closedFds.at(static_cast<std::size_t>(fd));
}

std::string closedText(int fd) {
    return fd == 1   ? "standard output is closed"
           : fd == 2 ? "standard error is closed"
                     : "standard input is closed";
}

std::string writeFailure(std::FILE* stream, int error) {
    const int fd = ::fileno(stream);
    if (fd >= 0 && fd < 3) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (closedFds.at(static_cast<std::size_t>(fd)) || flags < 0 || (flags & O_PATH) != 0) {
            return closedText(fd);
        }
    }
    return std::strerror(error);
}

void failedWritesAreErrors() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int number : {SIGPIPE, SIGXFSZ}) {
        ::sigaction(number, &ignore, nullptr);
    }
}

namespace {

// Waits until `fd` takes bytes (or has an error for write() to name): 0; or
// until a quit signal caught waits to be read, or at once after one came:
// kQuitWhileBlocked.
int waitWritable(int fd, bool quitCame) {
    pollfd watched[2] = {{fd, POLLOUT, 0}, {quitSignalDescriptor(), POLLIN, 0}};
    const nfds_t count = watched[1].fd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = ::poll(watched, count, quitCame ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0; // write() says what is wrong
        }
        if (watched[0].revents != 0) {
            return 0;
        }
        if (ready == 0 || (count == 2 && (watched[1].revents & POLLIN) != 0)) {
            return kQuitWhileBlocked;
        }
    }
}

} // namespace

int writeAll(std::FILE* stream, const std::string& bytes, std::string& cause, bool quitCame) {
    errno = 0;
    int error = std::fflush(stream) == 0 ? 0 : (errno != 0 ? errno : EIO);
    const int fd = ::fileno(stream);
    if (fd < 0 && error == 0) {
        // A stream of the program's own, in memory: it takes all at once.
        if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() ||
            std::fflush(stream) != 0) {
            error = errno != 0 ? errno : EIO;
        }
    }
    // A terminal or a pipe is written through a description of its own that
    // never blocks (the shared one keeps its mode): a terminal with room
    // for some bytes may block on more, whatever the chunk. A file or
    // device of another kind is written as it is.
    int own = -1;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || ::isatty(fd) == 1)) {
        own = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                     O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    const int to = own >= 0 ? own : fd;
    for (std::size_t done = 0; to >= 0 && error == 0 && done < bytes.size();) {
        if ((error = waitWritable(to, quitCame)) != 0) {
            break;
        }
        // No more than a pipe takes at once once it has room: the write
        // does not block again.
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, PIPE_BUF);
        const ssize_t written = ::write(to, bytes.data() + done, chunk);
        if (written >= 0) {
            done += static_cast<std::size_t>(written);
        } else if (errno != EINTR && errno != EAGAIN) {
            error = errno;
        }
    }
    if (own >= 0) {
        ::close(own);
    }
    if (error == 0) {
        return 0;
    }
    // What stdio still holds would only fail again at exit.
    __fpurge(stream);
    std::clearerr(stream);
    cause = error == kQuitWhileBlocked ? "a quit signal came while its reader took nothing"
                                       : writeFailure(stream, error);
    return error;
}

} // namespace ploketa
