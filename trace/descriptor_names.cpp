#include "trace/descriptor_names.h"

#include <unistd.h>

#include <string_view>

namespace ploketa::trace {

namespace {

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

} // namespace ploketa::trace
