/*
 * Writes the content to a temporary file in the target's own directory, flushes and closes it,
 * then renames it over the target. Every outcome comes back as a Replaced, which replaceFailure()
 * turns into a line for the user. The write, flush, close and rename of the new file go through
 * FileCalls, so a subclass can make them fail; the other steps call the system directly.
 */
#include "files/replace_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ploketa::files {

ssize_t FileCalls::write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}
int FileCalls::fsync(int fd) { return ::fsync(fd); }
int FileCalls::close(int fd) { return ::close(fd); }
int FileCalls::rename(const char* from, const char* to) { return ::rename(from, to); }

namespace {

Replaced failed(int error, bool existed) { return {false, error, std::strerror(error), existed}; }

// "/a/f" gives "/a", "/f" gives "/" and a bare "f" gives ".".
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that `path` names, through any links to it (a link that names a
// missing file gives that file).
std::string followLinks(std::string path) {
    // The bound ends the walk when links form a loop.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            break;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        // readlink() cuts a long target short without an error, so a full buffer may hold a
        // truncated name and is not followed.
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
            break;
        }
        const std::string to(target, static_cast<std::size_t>(n));
        // A relative target counts from the link's own directory: /a/l pointing to b/f becomes
        // /a/b/f.
        path = to.front() == '/' ? to : directoryOf(path) + "/" + to;
    }
    return path;
}

// The umask can be read only by setting it, so a second call puts it back. A mask of 022 gives
// 0644.
mode_t newFileMode() {
    // As open(..., 0666) would give: what the umask lets through.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

Replaced replaceFile(const std::string& path, std::string_view content) {
    FileCalls calls;
    return replaceFile(path, content, calls);
}

Replaced replaceFile(const std::string& path, std::string_view content, FileCalls& calls) {
    const std::string target = followLinks(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        // `existed` is false for a directory, so the message says "nothing was written" and speaks
        // of no old file.
        return failed(EISDIR, false);
    }
    if (exists && !S_ISREG(old.st_mode)) {
        // No system call failed here, so `error` stays 0, which replaceFailure() answers with
        // "choose another name".
        return {false, 0, "not a regular file", true};
    }
    const std::string directory = directoryOf(target);
    const std::size_t slash = target.rfind('/');
    // For /a/f the template is /a/.f.XXXXXX, and mkostemp() writes the name it chose back into the
    // string. Being in the same directory matters because rename() cannot cross file systems.
    std::string temporary =
        directory + "/." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return failed(errno, exists);
    }
    // For failures while fd is still open. The caller's errno arrives by value, before close() and
    // unlink() can change it.
    const auto abandon = [&](int error) {
        calls.close(fd);
        ::unlink(temporary.c_str());
        return failed(error, exists);
    };
    // The old file's permissions and, where allowed, its owner.
    if (::fchmod(fd, exists ? (old.st_mode & 07777) : newFileMode()) != 0) {
        return abandon(errno);
    }
    if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    }
    // write() may take only part of the bytes, so each pass goes on from `done`. Empty content
    // skips the loop and gives an empty file.
    for (std::size_t done = 0; done < content.size();) {
        const ssize_t n = calls.write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands for it; retrying instead could loop
            // for ever.
            return abandon(n < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(n);
    }
    // Every byte on the disk before the name moves: a failed flush here
    // (a full disk discovered late, an I/O error) leaves the old file.
    if (calls.fsync(fd) != 0) {
        return abandon(errno);
    }
    // close() can still report a write error. abandon() is not used from here on, since it would
    // close fd a second time.
    if (calls.close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(error, exists);
    }
    // The name moves in one step: whoever opens the target finds the whole old file or the whole
    // new one.
    if (calls.rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(error, exists);
    }
    // The new name on the disk too, where the file system lets it be flushed.
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // The result is not looked at: the new file is already in place, so a failure could no
        // longer mean that the old one was kept.
        calls.fsync(dir);
        ::close(dir);
    }
    return {true, 0, {}, exists};
}

std::string replaceFailure(const std::string& shown, const Replaced& replaced) {
    const char* remedy = "try again, or save it elsewhere";
    switch (replaced.error) {
    case ENOSPC:
    case EDQUOT:
        remedy = "free some space, or save it elsewhere";
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        remedy = "choose a folder you can write to";
        break;
    case ENOENT:
    case ENOTDIR:
        remedy = "choose a folder that exists";
        break;
    case EISDIR:
    case 0:
        remedy = "choose another name";
        break;
    default:
        break;
    }
    return "cannot save '" + shown + "': " + replaced.cause + "; " +
           (replaced.existed ? "the file there is as it was" : "nothing was written") + " (" +
           remedy + ")";
}

} // namespace ploketa::files
