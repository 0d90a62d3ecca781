#include "app/standard_streams.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio_ext.h>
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

std::string writeFailure(std::FILE* stream, int error) {
    const int fd = ::fileno(stream);
    if (fd >= 0 && fd < 3) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (closedFds.at(static_cast<std::size_t>(fd)) || flags < 0 || (flags & O_PATH) != 0) {
            return fd == 1   ? "standard output is closed"
                   : fd == 2 ? "standard error is closed"
                             : "standard input is closed";
        }
    }
    return std::strerror(error);
}

int writeAll(std::FILE* stream, const std::string& bytes, std::string& cause) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
        std::fflush(stream) == 0) {
        return 0;
    }
    const int error = errno != 0 ? errno : EIO;
    // What stdio still holds would only fail again at exit.
    __fpurge(stream);
    std::clearerr(stream);
    cause = writeFailure(stream, error);
    return error;
}

} // namespace ploketa
