// The names under which a program reaches the descriptors it was handed:
// /dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N and
// /proc/PID/fd/N of its own process; and which ones it was handed.
#pragma once

#include <optional>
#include <string>

namespace ploketa::trace {

// The descriptor that `path` names so, if it does (ASCII digits only).
std::optional<int> descriptorNamed(const std::string& path);

// How a message names descriptor `fd`: "standard input", "descriptor 5".
std::string descriptorName(int fd);

// Notes the descriptors open now, below 1024, as those the program was
// handed. Called first thing at start, before the program opens any file.
void noteHandedDescriptors();

// Whether the program was handed `fd` at start: as noted, where it was
// noted; above the noted ones, where it is open, as the program's own files
// take the lowest numbers free, far below; any where nothing was noted. A
// descriptor not handed, if open, is the program's own (a signal's, an
// event's), and names no file of the user's.
bool wasHanded(int fd);

} // namespace ploketa::trace
