// Writing a file in place of another: the new content is put beside the old
// file, made sure to be on disk, and only then renamed over it, so that the
// old file stays byte for byte should anything fail on the way (a full
// disk, a write or flush error), and no half-written file is ever left.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace ploketa::files {

// The system calls the replacement makes, for tests to answer in their own
// way.
class FileCalls {
public:
    virtual ~FileCalls() = default;
    virtual ssize_t write(int fd, const void* data, std::size_t size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const char* from, const char* to);
};

struct Replaced {
    bool ok = false;
    int error = 0;        // errno of the step that failed, where there is one
    std::string cause;    // "No space left on device", "not a regular file"
    bool existed = false; // a file was there before, and still is
};

// Replaces the file at `path` (bytes, as given) with `content`, or creates
// it. A link is followed: the file it names is replaced, the link stays. An
// existing file keeps its permissions. On failure nothing is changed: the
// temporary file beside it is removed again.
Replaced replaceFile(const std::string& path, std::string_view content);
Replaced replaceFile(const std::string& path, std::string_view content, FileCalls& calls);

// One line on a failed replacement of `shown` (the path as the user
// gave it): what failed, that the old file is as it was, and the remedy.
std::string replaceFailure(const std::string& shown, const Replaced& replaced);

} // namespace ploketa::files
