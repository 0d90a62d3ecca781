// Standard input, output and error as the program was started with them.
#pragma once

#include <cerrno>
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

// "standard input is closed", "standard output is closed" or "standard
// error is closed", for descriptor 0, 1 or 2.
std::string closedText(int fd);

// "standard output is closed" where `stream`'s descriptor was closed at
// start, else the cause of `error` ("No space left on device").
std::string writeFailure(std::FILE* stream, int error);

// A write that fails because its reader has gone (SIGPIPE) or a file has
// reached the size limit (SIGXFSZ) returns its error (EPIPE, EFBIG), which
// the program says, instead of ending the program. Called first thing.
void failedWritesAreErrors();

// What writeAll() returns where a quit signal came while the stream took
// nothing.
inline constexpr int kQuitWhileBlocked = EINTR;

// Writes `bytes` to `stream` and flushes it: 0, or on failure the error
// number, with the cause as writeFailure() gives it. While the stream takes
// nothing (a reader that does not read), it waits until it does, or until
// one of the quit signals caught (quit_signals.h) comes, or at once where
// `quitCame` says one has been taken already: kQuitWhileBlocked, with that
// as the cause, and what was not written is dropped.
int writeAll(std::FILE* stream, const std::string& bytes, std::string& cause,
             bool quitCame = false);

} // namespace ploketa
