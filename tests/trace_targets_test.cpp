// The program with every kind of trace target (files, FIFOs whose reader
// goes or stalls, a full disk, /dev/full, a directory, names that are not
// UTF-8) and with or without a display: it never hangs nor dies, and says
// what went wrong once.
#include "support/child_process.h"
#include "support/raw_program.h"
#include "support/trace_fixture.h"
#include "support/vcd_reader.h"
#include "trace/trace_format.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>

using namespace ploketa;
using namespace ploketa::testing;
using trace::TraceFormat;
using trace::TraceRecorder;

namespace {

// --- The program with every kind of trace target ---------------------------

// Where the trace goes, and what stands in its way.
enum class Target {
    NewFile,          // a file that does not exist yet
    ExistingFile,     // a file holding an earlier trace
    NoReader,         // a FIFO that nobody reads
    ReaderExits,      // a FIFO whose reader takes the header, then goes
    ReaderStalls,     // a FIFO whose reader takes nothing, its buffer full
    FullTmpfs,        // a file on a tmpfs with no room left, mounted privately
    DevFull,          // a link to /dev/full
    DanglingLink,     // a link to a file that does not exist
    MissingDirectory, // a file in a directory that does not exist
    Directory,        // an existing directory
};
enum class Screen { Offscreen, None, Unreachable };
// When the test ends the run with SIGTERM; kNever: it ends by itself.
enum class EndAfter { Never, TraceOpen, FirstRecord, Message, ReaderGone };
// What the target holds after the run.
enum class After { Absent, Untouched, ValidText, ValidVcd, Empty, FifoWithFillerOnly };

struct TargetCase {
    const char* name;
    Target target;
    std::string file; // bytes, in a fresh directory
    Screen screen;
    EndAfter end;
    int exitCode;
    // The program's one line about it (%s: the path, %d: the display), or
    // empty where it says nothing.
    std::string message;
    After after;
};

constexpr int kUnreachableDisplay = 4711; // no X server answers there
constexpr const char* kEarlierTrace = "12 W 0x378 0x00\n";
constexpr std::size_t kPipeSize = 4096;

class TraceTargets : public TraceTest, public ::testing::WithParamInterface<TargetCase> {
protected:
    void TearDown() override {
        for (const int fd : fds_) {
            ::close(fd);
        }
    }
    int keep(int fd) {
        fds_.push_back(fd);
        return fd;
    }
    std::vector<int> fds_;
};

// Whether the program (not the test's child still on its way to exec) has
// `file` open.
bool holdsOpen(pid_t pid, const std::string& file) {
    const std::string proc = "/proc/" + std::to_string(pid);
    char exe[4096];
    const ssize_t length = ::readlink((proc + "/exe").c_str(), exe, sizeof exe);
    if (length <= 0 || QFileInfo(QString::fromUtf8(exe, length)) != QFileInfo(PLOKETA_BINARY)) {
        return false;
    }
    const std::string fds = proc + "/fd";
    QDir dir(QString::fromStdString(fds));
    for (const QString& entry : dir.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        char target[4096];
        const ssize_t n =
            ::readlink((fds + "/" + entry.toStdString()).c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == file) {
            return true;
        }
    }
    return false;
}

// The lines of the program's own ("ploketa: ..."), without the toolkit's.
std::string ownLines(const std::string& errors) {
    std::istringstream in(errors);
    std::string own;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("ploketa:", 0) == 0) {
            own += line + "\n";
        }
    }
    return own;
}

std::string format(std::string text, const std::string& path) {
    for (std::size_t at; (at = text.find("%s")) != std::string::npos;) {
        text.replace(at, 2, path);
    }
    const std::string display = std::to_string(kUnreachableDisplay);
    for (std::size_t at; (at = text.find("%d")) != std::string::npos;) {
        text.replace(at, 2, display);
    }
    return text;
}

TEST_P(TraceTargets, NeverHangNorDieAndSayWhatWentWrongOnce) {
    const TargetCase& c = GetParam();
    const std::string base = dir.path().toStdString();
    const std::string file = base + "/" + c.file;
    const std::string outside = base + "/outside"; // what a private mount leaves behind
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((base + "/runtime").c_str(), 0700), 0);

    int reader = -1;
    std::string filler;
    switch (c.target) {
    case Target::NewFile:
    case Target::MissingDirectory:
        break;
    case Target::ExistingFile: {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(kEarlierTrace, f);
        std::fclose(f);
        break;
    }
    case Target::Directory:
        ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
        break;
    case Target::NoReader:
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        break;
    case Target::ReaderExits:
    case Target::ReaderStalls: {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        reader = keep(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(reader, 0);
        if (c.target == Target::ReaderStalls) {
            // The pipe is full before the program comes, and stays so.
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            ASSERT_GE(::fcntl(writer, F_SETPIPE_SZ, static_cast<int>(kPipeSize)), 0);
            for (ssize_t n; (n = ::write(writer, "filler..", 8)) == 8;) {
                filler += "filler..";
            }
            ::close(writer);
            ASSERT_GE(filler.size(), kPipeSize);
        }
        break;
    }
    case Target::FullTmpfs: {
        if (::access("/usr/bin/unshare", X_OK) != 0) {
            GTEST_SKIP() << "unshare(1) is not installed";
        }
        ASSERT_EQ(::mkdir((base + "/tmpfs").c_str(), 0700), 0);
        QProcess probe;
        const QString mountPoint = QString::fromStdString(base + "/tmpfs");
        probe.start(QStringLiteral("unshare"),
                    {QString::fromLatin1(::geteuid() == 0 ? "-m" : "-rm"), QStringLiteral("mount"),
                     QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("probe"),
                     mountPoint});
        if (!probe.waitForFinished(30'000) || probe.exitCode() != 0) {
            GTEST_SKIP() << "no tmpfs in a private mount namespace here: "
                         << probe.readAllStandardError().toStdString();
        }
        break;
    }
    case Target::DevFull:
        ASSERT_EQ(::symlink("/dev/full", file.c_str()), 0);
        break;
    case Target::DanglingLink:
        ASSERT_EQ(::symlink((base + "/outside/nothing.txt").c_str(), file.c_str()), 0);
        break;
    }

    std::vector<std::string> argv{PLOKETA_BINARY, "--board=virtual", "--trace=" + file};
    if (c.target == Target::FullTmpfs) {
        // The program runs in a mount namespace of its own, on a tmpfs of one
        // page that a filler takes up; the shell there saves what the file
        // holds after the run where the test can see it.
        const char* script = "mount -t tmpfs -o size=4k ploketa-test \"$1/tmpfs\" || exit 97\n"
                             "head -c 4096 /dev/zero >\"$1/tmpfs/filler\" 2>/dev/null\n"
                             "\"$2\" --board=virtual \"--trace=$3\" & echo $! >\"$1/outside/pid\"\n"
                             "wait $!; status=$?\n"
                             "cp \"$3\" \"$1/outside/result\"\n"
                             "exit $status\n";
        argv = {"/usr/bin/unshare",
                ::geteuid() == 0 ? "-m" : "-rm",
                "/bin/sh",
                "-c",
                script,
                "sh",
                base,
                PLOKETA_BINARY,
                file};
    }
    RawProgram::Environment env{{"XDG_RUNTIME_DIR", base + "/runtime"},
                                {"QT_QPA_PLATFORM", std::nullopt},
                                {"WAYLAND_DISPLAY", std::nullopt},
                                {"DISPLAY", std::nullopt}};
    if (c.screen == Screen::Offscreen) {
        env["QT_QPA_PLATFORM"] = "offscreen";
    } else if (c.screen == Screen::Unreachable) {
        env["DISPLAY"] = ":" + std::to_string(kUnreachableDisplay);
    }
    const std::string errorFile = base + "/stderr";
    RawProgram program;
    ASSERT_TRUE(program.start(argv, env, errorFile));

    // The program that the signal is for.
    pid_t pid = program.pid();
    if (c.target == Target::FullTmpfs) {
        ASSERT_TRUE(eventually([&] { return !readFile(outside + "/pid").empty(); }));
        pid = static_cast<pid_t>(std::stol(readFile(outside + "/pid")));
    }
    std::string got; // what the reader has taken
    const auto ready = [&] {
        switch (c.end) {
        case EndAfter::Never:
            return true;
        case EndAfter::TraceOpen:
            return holdsOpen(pid, file);
        case EndAfter::FirstRecord: {
            const std::string text = readFile(file);
            const std::size_t dumped = text.find("$end\n", text.find("$dumpvars\n"));
            return text != kEarlierTrace && !text.empty() &&
                   (trace::formatForPath(file) == TraceFormat::Text ||
                    (dumped != std::string::npos && text.size() > dumped + 5));
        }
        case EndAfter::Message:
            return readFile(errorFile).find("ploketa: trace file") != std::string::npos;
        case EndAfter::ReaderGone: {
            got += readAvailable(reader, 100);
            if (got.find("$enddefinitions") == std::string::npos) {
                return false;
            }
            EXPECT_NO_THROW(parseVcd(got.substr(0, got.rfind('\n') + 1))) << got;
            ::close(reader); // the reader goes
            fds_.clear();
            return true;
        }
        }
        return false;
    };
    if (c.end != EndAfter::Never) {
        ASSERT_TRUE(eventually([&] { return program.wait(0) || ready(); })) << readFile(errorFile);
        ASSERT_TRUE(program.running()) << "ended before it was told to:\n" << readFile(errorFile);
        ::kill(pid, SIGTERM);
    }
    // Bounded: at most a few seconds, however loaded the machine.
    const bool ended = program.wait(30'000);
    const std::string errors = readFile(errorFile);
    ASSERT_TRUE(ended) << "still running 30 s on:\n" << errors;
    if (c.target == Target::FullTmpfs && program.exitCode() == 97) {
        GTEST_SKIP() << "the tmpfs could not be mounted: " << errors;
    }
    EXPECT_TRUE(program.exited()) << "died of signal " << program.termSignal() << ":\n" << errors;
    EXPECT_EQ(program.exitCode(), c.exitCode) << errors;
    EXPECT_EQ(ownLines(errors), c.message.empty() ? "" : format(c.message, file) + "\n") << errors;

    struct stat st {};
    const bool exists = ::lstat(file.c_str(), &st) == 0;
    switch (c.after) {
    case After::Absent:
        EXPECT_FALSE(exists);
        break;
    case After::Untouched:
        ASSERT_TRUE(exists);
        if (c.target == Target::Directory) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        } else if (c.target == Target::NoReader || c.target == Target::ReaderExits) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else if (c.target == Target::DevFull) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(QFileInfo(QString::fromStdString(file)).symLinkTarget(),
                      QStringLiteral("/dev/full"));
        } else if (c.target == Target::DanglingLink) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(base + "/outside/nothing.txt")));
        } else {
            EXPECT_EQ(readFile(file), kEarlierTrace);
        }
        break;
    case After::ValidText: {
        const std::string text = readFile(file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        std::istringstream lines(text);
        const std::regex line(R"(\d+ [WR] 0x[0-9A-F]{3} 0x[0-9A-F]{2})");
        for (std::string l; std::getline(lines, l);) {
            EXPECT_TRUE(std::regex_match(l, line)) << l;
        }
        break;
    }
    case After::ValidVcd:
        EXPECT_NO_THROW(parseVcd(readFile(file)));
        break;
    case After::Empty:
        ASSERT_EQ(::stat((outside + "/result").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        break;
    case After::FifoWithFillerOnly:
        // Nothing of the program's, not even part of a record, got in.
        EXPECT_EQ(readAvailable(reader, 1000), filler);
        break;
    }
    // Nothing else appeared beside it (a file of another name, say).
    std::vector<std::string> names;
    DIR* listing = ::opendir(base.c_str());
    ASSERT_NE(listing, nullptr);
    for (const dirent* entry; (entry = ::readdir(listing)) != nullptr;) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "outside" && name != "runtime" &&
            name != "stderr" && name != "tmpfs") {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    EXPECT_EQ(names, exists ? std::vector<std::string>{c.file} : std::vector<std::string>{});
}

// A device named on the command line (--lpt1) is opened by the bytes given:
// a file whose name is not UTF-8 is found, and told apart from its
// neighbour that differs in one such byte.

const std::string kCannotWrite = "ploketa: cannot write trace file '%s': ";
const std::string kIncomplete = "ploketa: trace file '%s' is incomplete: ";

INSTANTIATE_TEST_SUITE_P(
    Sinks, TraceTargets,
    ::testing::Values(
        TargetCase{
            "FifoWithoutReader", Target::NoReader, "run.txt", Screen::Offscreen, EndAfter::Never, 2,
            kCannotWrite + "no program reads the pipe (start its reader first)", After::Untouched},
        TargetCase{"ReaderExits", Target::ReaderExits, "run.vcd", Screen::Offscreen,
                   EndAfter::ReaderGone, 4, kIncomplete + "its reader has gone (Broken pipe)",
                   After::Untouched},
        TargetCase{"ReaderStalls", Target::ReaderStalls, "run.vcd", Screen::Offscreen,
                   EndAfter::TraceOpen, 4,
                   kIncomplete + "its reader did not take the rest within 2 s of the end",
                   After::FifoWithFillerOnly},
        TargetCase{"TinyTmpfs", Target::FullTmpfs, "tmpfs/run.txt", Screen::Offscreen,
                   EndAfter::Message, 4, kIncomplete + "No space left on device", After::Empty},
        TargetCase{"DevFullText", Target::DevFull, "full.txt", Screen::Offscreen, EndAfter::Message,
                   4, kIncomplete + "No space left on device", After::Untouched},
        TargetCase{"DevFullVcd", Target::DevFull, "full.vcd", Screen::Offscreen, EndAfter::Message,
                   4, kIncomplete + "No space left on device", After::Untouched},
        TargetCase{"UnwritablePath", Target::MissingDirectory, "missing/run.txt", Screen::None,
                   EndAfter::Never, 2, kCannotWrite + "No such file or directory", After::Absent},
        TargetCase{"Directory", Target::Directory, "run.vcd", Screen::None, EndAfter::Never, 2,
                   kCannotWrite + "Is a directory", After::Untouched},
        TargetCase{"DanglingLink", Target::DanglingLink, "run.txt", Screen::None, EndAfter::Never,
                   2,
                   kCannotWrite + "it is a symbolic link to a file that does not exist (name the "
                                  "file itself, or create it first)",
                   After::Untouched},
        TargetCase{"NonUtf8Name", Target::NewFile, "\xff\xfe.txt", Screen::Offscreen,
                   EndAfter::FirstRecord, 0, "", After::ValidText},
        TargetCase{"NonUtf8NameVcd", Target::NewFile, "r\xfcn.vcd", Screen::Offscreen,
                   EndAfter::FirstRecord, 0, "", After::ValidVcd},
        TargetCase{"ExistingFileWithoutDisplay", Target::ExistingFile, "run.txt", Screen::None,
                   EndAfter::Never, 1,
                   "ploketa: no display to show the window on (neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set)",
                   After::Untouched},
        TargetCase{"ExistingFileUnreachableDisplay", Target::ExistingFile, "run.vcd",
                   Screen::Unreachable, EndAfter::Never, 1,
                   "ploketa: cannot show the window: could not connect to display :%d (check "
                   "that DISPLAY or WAYLAND_DISPLAY names a display server that runs)",
                   After::Untouched},
        TargetCase{"NewFileWithoutDisplay", Target::NewFile, "run.vcd", Screen::None,
                   EndAfter::Never, 1,
                   "ploketa: no display to show the window on (neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set)",
                   After::Absent},
        TargetCase{"ExistingFileReplacedOnceTheWindowIsUp", Target::ExistingFile, "run.txt",
                   Screen::Offscreen, EndAfter::FirstRecord, 0, "", After::ValidText}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
