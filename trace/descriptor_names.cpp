#include "trace/descriptor_names.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ploketa::trace {

namespace {

// The descriptors open when the program started, below kNotedLimit; empty
// where that was not noted.
constexpr int kNotedLimit = 1024;
std::vector<bool> handedAtStart;

// The number after `prefix` in `path`, ASCII digits only.
std::optional<int> descriptorAfter(std::string_view path, std::string_view prefix) {
    if (path.substr(0, prefix.size()) != prefix || path.size() == prefix.size() ||
        path.size() - prefix.size() > 9) {
        return std::nullopt;
    }
    int fd = 0;
    for (const char c : path.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        fd = fd * 10 + (c - '0');
    }
    return fd;
}

} // namespace

std::optional<int> descriptorNamed(const std::string& path) {
    if (path == "/dev/stdin") {
        return STDIN_FILENO;
    }
    if (path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    const std::string ownFds = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string_view prefix :
         {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
          std::string_view(ownFds)}) {
        if (const std::optional<int> fd = descriptorAfter(path, prefix)) {
            return fd;
        }
    }
    return std::nullopt;
}

std::string descriptorName(int fd) {
    switch (fd) {
    case STDIN_FILENO:
        return "standard input";
    case STDOUT_FILENO:
        return "standard output";
    case STDERR_FILENO:
        return "standard error";
    default:
        return "descriptor " + std::to_string(fd);
    }
}

void noteHandedDescriptors() {
    handedAtStart.assign(kNotedLimit, false);
    // One poll() over all of them answers at once, where a descriptor asked
    // after one by one costs a system call each (a thousand, at every start
    // of every command): each one not open comes back POLLNVAL, as does one
    // opened O_PATH, which counts as closed anyway.
    std::vector<pollfd> fds(kNotedLimit);
    for (int fd = 0; fd < kNotedLimit; ++fd) {
        fds[static_cast<std::size_t>(fd)] = {fd, 0, 0};
    }
    if (::poll(fds.data(), fds.size(), 0) >= 0) {
        for (const pollfd& p : fds) {
            handedAtStart[static_cast<std::size_t>(p.fd)] = (p.revents & POLLNVAL) == 0;
        }
        return;
    }
    // Fewer descriptors allowed than asked about (RLIMIT_NOFILE): one by one.
    for (int fd = 0; fd < kNotedLimit; ++fd) {
        handedAtStart[static_cast<std::size_t>(fd)] = ::fcntl(fd, F_GETFD) >= 0;
    }
}

bool wasHanded(int fd) {
    if (handedAtStart.empty()) {
        return true;
    }
    if (fd < kNotedLimit) {
        return handedAtStart[static_cast<std::size_t>(fd)];
    }
    return ::fcntl(fd, F_GETFD) >= 0;
}

} // namespace ploketa::trace
