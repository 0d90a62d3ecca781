// The names under which a program reaches the descriptors it was handed:
// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N and
// /proc/PID/fd/N of its own process.
#pragma once

#include <optional>
#include <string>

namespace ploketa::trace {

// The descriptor that `path` names so, if it does (ASCII digits only).
std::optional<int> descriptorNamed(const std::string& path);

} // namespace ploketa::trace
