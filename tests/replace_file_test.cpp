// Files written in place of others: the old file stays byte for byte until
// the new content is on disk, whatever step fails, and no stray file is
// left beside it.
#include "files/replace_file.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ploketa::files::FileCalls;
using ploketa::files::Replaced;
using ploketa::files::replaceFailure;
using ploketa::files::replaceFile;

namespace {

// Drives replaceFile on real files in temporary directories and judges it by the returned
// Replaced, the message replaceFailure builds, the bytes, the mode and the directory listing. The
// FailedReplacement cases hand it a FailingCalls, which passes the system calls through until the
// chosen step and then fails with the chosen errno. The Replacement tests use the default calls to
// check modes, links and targets that are not regular files. The last of them forks a child that
// fills a small tmpfs and reports back through a pipe.
constexpr const char* kOld = "old content\n\x01\xff\n";

// A file that can't be opened reads as an empty string, so comparing with the non-empty kOld also
// catches a file that has vanished.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // bytes are in the file before the caller's next step. A failed write goes unreported.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Hidden entries are listed too, so a leftover temporary file shows up whatever its name. A
// directory that can't be opened gives the same empty list as an empty one.
std::vector<std::string> names(const std::string& directory) {
    std::vector<std::string> found;
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        return found;
    }
    for (const dirent* entry; (entry = ::readdir(listing)) != nullptr;) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            found.push_back(name);
        }
    }
    ::closedir(listing);
    // readdir promises no order; sorting lets the tests compare with a fixed list.
    std::sort(found.begin(), found.end());
    return found;
}

// The system calls, one of which fails as a full or failing disk makes it.
class FailingCalls : public FileCalls {
public:
    // LateWrite lets the first write through and fails the next one, once some bytes are in the
    // file. None never fails, but writes still come in short pieces.
    enum class Step { None, Write, LateWrite, Fsync, Close, Rename };
    FailingCalls(Step step, int error) : step_(step), error_(error) {}

    ssize_t write(int fd, const void* data, std::size_t size) override {
        if (step_ == Step::Write || (step_ == Step::LateWrite && written_ > 0)) {
            errno = error_;
            return -1;
        }
        // Part of it, as a disk about to fill up takes it.
        const ssize_t n = FileCalls::write(fd, data, std::min<std::size_t>(size, 5));
        // Counts successful bytes only: a -1 from the real call would otherwise wrap to a huge
        // unsigned number.
        written_ += n > 0 ? static_cast<std::size_t>(n) : 0;
        return n;
    }
    int fsync(int fd) override { return fails(Step::Fsync) ? -1 : FileCalls::fsync(fd); }
    int close(int fd) override {
        // The descriptor is really closed before the failure is reported, so none leaks. This also
        // has to come before fails(), since the real close could overwrite the errno set there.
        const int result = FileCalls::close(fd);
        return fails(Step::Close) ? -1 : result;
    }
    int rename(const char* from, const char* to) override {
        return fails(Step::Rename) ? -1 : FileCalls::rename(from, to);
    }

private:
    // Sets errno as a side effect when the step matches, so callers must return -1 right after it.
    bool fails(Step step) const {
        if (step_ != step) {
            return false;
        }
        errno = error_;
        return true;
    }
    Step step_;
    int error_;
    std::size_t written_ = 0;
};

struct FailureCase {
    const char* name;
    FailingCalls::Step step;
    int error;
    bool existing; // a file is there before
    // What follows "cannot save '<path>': " in the message: the system's error text, what became
    // of the target, and the advice in parentheses.
    const char* says;
};

class FailedReplacement : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedReplacement, LeavesTheOldFileByteForByteAndNothingBesideIt) {
    const FailureCase& c = GetParam();
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string file = base + "/view.vcd";
    if (c.existing) {
        writeFile(file, kOld);
        // Set explicitly because the mode writeFile leaves depends on the umask of whoever runs
        // the tests.
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    }
    FailingCalls calls(c.step, c.error);
    // With at most 5 bytes taken per call, 10,000 bytes need 2,000 writes, so the cases that fail
    // after writing also require the caller to carry on after short writes.
    const Replaced replaced = replaceFile(file, std::string(10'000, 'n'), calls);
    EXPECT_FALSE(replaced.ok);
    EXPECT_EQ(replaced.error, c.error);
    const std::string message = replaceFailure(file, replaced);
    EXPECT_EQ(message, "cannot save '" + file + "': " + c.says) << message;
    if (c.existing) {
        EXPECT_EQ(readFile(file), kOld);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions with setuid, setgid and
        // sticky.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(names(base), std::vector<std::string>{"view.vcd"});
    } else {
        EXPECT_EQ(names(base), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailedReplacement,
    ::testing::Values(
        FailureCase{"DiskFullAtOnce", FailingCalls::Step::Write, ENOSPC, true,
                    "No space left on device; the file there is as it was (free some space, or "
                    "save it elsewhere)"},
        FailureCase{"DiskFullOnTheWay", FailingCalls::Step::LateWrite, ENOSPC, true,
                    "No space left on device; the file there is as it was (free some space, or "
                    "save it elsewhere)"},
        FailureCase{"NewFileOnAFullDisk", FailingCalls::Step::LateWrite, ENOSPC, false,
                    "No space left on device; nothing was written (free some space, or save it "
                    "elsewhere)"},
        // What Qt 6.4's QSaveFile::commit() let through: the flush fails.
        FailureCase{"FlushFails", FailingCalls::Step::Fsync, EIO, true,
                    "Input/output error; the file there is as it was (try again, or save it "
                    "elsewhere)"},
        FailureCase{"QuotaAtClose", FailingCalls::Step::Close, EDQUOT, true,
                    "Disk quota exceeded; the file there is as it was (free some space, or save "
                    "it elsewhere)"},
        FailureCase{"RenameRefused", FailingCalls::Step::Rename, EACCES, true,
                    "Permission denied; the file there is as it was (choose a folder you can "
                    "write to)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Replacement, KeepsTheModeFollowsALinkAndGivesNewFilesTheUmasksMode) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string file = base + "/kept.txt";
    writeFile(file, kOld);
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    // The target is relative, so it resolves from the link's own directory and not from the
    // working directory.
    ASSERT_EQ(::symlink("kept.txt", (base + "/link.txt").c_str()), 0);

    ASSERT_TRUE(replaceFile(base + "/link.txt", "new\n").ok);
    EXPECT_EQ(readFile(file), "new\n");
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report a regular file even with the
    // link intact.
    ASSERT_EQ(::lstat((base + "/link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)); // the link stays a link
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // 0666 less 027 gives the 0640 expected below. The umask belongs to the whole process, so it
    // is restored before the next ASSERT, which could leave the test early.
    const mode_t mask = ::umask(027);
    const Replaced created = replaceFile(base + "/new.txt", "");
    ::umask(mask);
    ASSERT_TRUE(created.ok) << created.cause;
    ASSERT_EQ(::stat((base + "/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, 0);
    // The extra parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(names(base), (std::vector<std::string>{"kept.txt", "link.txt", "new.txt"}));
}

TEST(Replacement, RefusesWhatIsNoRegularFileAndLeavesItAlone) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_EQ(::mkdir((base + "/folder.png").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((base + "/pipe.txt").c_str(), 0600), 0);
    const Replaced folder = replaceFile(base + "/folder.png", "x");
    EXPECT_FALSE(folder.ok);
    EXPECT_EQ(replaceFailure("folder.png", folder),
              "cannot save 'folder.png': Is a directory; nothing was written (choose another "
              "name)");
    const Replaced fifo = replaceFile(base + "/pipe.txt", "x");
    EXPECT_FALSE(fifo.ok);
    EXPECT_EQ(replaceFailure("pipe.txt", fifo),
              "cannot save 'pipe.txt': not a regular file; the file there is as it was (choose "
              "another name)");
    struct stat st {};
    ASSERT_EQ(::lstat((base + "/pipe.txt").c_str(), &st), 0);
    // Still a FIFO: a rename over it would have left a regular file under the same name.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names(base), (std::vector<std::string>{"folder.png", "pipe.txt"}));
}

// A real disk that fills up during the save: a tmpfs of 64 KiB, mounted in
// a mount namespace of a child's own, with an old file and a filler that
// leave less room than the new content needs.
TEST(Replacement, OnARealFullDiskKeepsTheOldFile) {
    QTemporaryDir dir;
    const std::string mountPoint = dir.path().toStdString();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // Ends the child with _exit, so no destructor runs there: QTemporaryDir's would remove the
        // directory the parent still uses. It also keeps the child from returning into the test
        // runner.
        const auto say = [&](const std::string& text, int status) {
            [[maybe_unused]] const ssize_t n = ::write(report[1], text.data(), text.size());
            ::_exit(status);
        };
        // The order matters: a namespace of its own first, then private propagation, so that the
        // tmpfs mounted last doesn't show up outside. Without the privilege for this the test is
        // skipped through status 77.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("ploketa-test", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
            say(std::string("no tmpfs in a private mount namespace here: ") + std::strerror(errno),
                77);
        }
        const std::string file = mountPoint + "/view.png";
        writeFile(file, kOld);
        // With 4 KiB pages, the filler's 48 KiB and one page for the old file leave about 12 of
        // the 64 KiB, too little for the 32 KiB that follow.
        writeFile(mountPoint + "/filler", std::string(48 * 1024, 'f'));
        const Replaced replaced = replaceFile(file, std::string(32 * 1024, 'n'));
        std::string listing;
        for (const std::string& name : names(mountPoint)) {
            listing += name + " ";
        }
        // Three fields split by "|": the outcome, whether the old bytes survived, and the sorted
        // names with a space after each.
        say(std::string(replaced.ok ? "replaced" : replaceFailure("view.png", replaced)) + "|" +
                (readFile(file) == kOld ? "old" : "changed") + "|" + listing,
            0);
    }
    ::close(report[1]);
    std::string got;
    char chunk[512];
    // Reads until end of file, which comes once the child has exited and the parent's own write
    // end is closed. Reading before waitpid keeps a child with a long report from blocking on a
    // full pipe.
    for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) {
        got.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << got;
    }
    EXPECT_EQ(got, "cannot save 'view.png': No space left on device; the file there is as it was "
                   "(free some space, or save it elsewhere)|old|filler view.png ");
}

} // namespace
