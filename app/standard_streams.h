// Standard input, output and error as the program was started with them.
#pragma once

#include <cstdio>
#include <string>

namespace ploketa {

// Puts a stand-in on each of descriptors 0, 1 and 2 that was closed at
// start (an O_PATH descriptor of /dev/null, which cannot be read nor
// written), so that no file the program opens later takes its number and
// gets its output. Called first thing, before any other file is opened.
void holdClosedStandardStreams();

// Whether `stream`'s descriptor was closed when the program started.
bool closedAtStart(std::FILE* stream);

// "standard output is closed" where `stream`'s descriptor was closed at
// start, else the cause of `error` ("No space left on device").
std::string writeFailure(std::FILE* stream, int error);

// Writes `bytes` to `stream` and flushes it: 0, or on failure the error
// number, with the cause as writeFailure() gives it.
int writeAll(std::FILE* stream, const std::string& bytes, std::string& cause);

} // namespace ploketa
