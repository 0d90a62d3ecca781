// Direct port access taken and the capabilities dropped for real, each case
// in a child process so that the drop touches nothing else. The capabilities
// are only there to drop when the tests run with CAP_SYS_RAWIO (as root).
#include "ports/hardware.h"
#include "ports/system_calls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

using namespace ploketa::ports;

namespace {

// What the child found out, brought back to the parent. The defaults lean towards failure: a blank
// Outcome has capgetWorked false and rawioAfter true, so a child that never reported cannot pass
// expectNothingHeld.
struct Outcome {
    DirectAccess access;
    bool capgetWorked = false;
    // Version 3 of the capability interface splits each set into 32-bit halves, so there is one
    // element for each half.
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> after{};
    bool rawioAfter = true; // whether ioperm still works after the drop
};

// Tells whether there is a capability to drop; the tests skip themselves if not. A failed capget
// counts as not holding it.
bool holdsRawio() {
    // Process id 0 asks about the caller itself.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
    RealSystemCalls calls;
    return calls.capget(&header, sets.data()) == 0 &&
           (sets.at(CAP_TO_INDEX(CAP_SYS_RAWIO)).permitted & CAP_TO_MASK(CAP_SYS_RAWIO)) != 0;
}

// The outcome as the child sends it: each field on its own, the text with
// its length first, so that no object is copied byte by byte across the
// process boundary.
class OutcomeBytes {
public:
    // Writes the fields in a fixed order that read() repeats; a field added to one must be added
    // to the other at the same place. Numbers go out in the machine's own layout, which is enough
    // because both ends are the same program after a fork.
    static std::string of(const Outcome& o) {
        OutcomeBytes w;
        for (const bool port : o.access.lpt) {
            w.put(port);
        }
        w.put(o.access.granted);
        w.put(o.access.capable);
        w.put(o.access.error);
        w.put(o.access.dropped);
        w.put(o.access.ioports.size());
        w.bytes_ += o.access.ioports;
        w.put(o.capgetWorked);
        for (const auto& set : o.after) {
            w.put(set.effective);
            w.put(set.permitted);
            w.put(set.inheritable);
        }
        w.put(o.rawioAfter);
        // bytes_ is a member of the local object, not a local itself, so it would be copied
        // without the explicit move.
        return std::move(w.bytes_);
    }

    // The outcome in `bytes`, or nothing if they are not exactly one.
    static std::optional<Outcome> read(std::string bytes) {
        // The same class serves as the reader: at_ walks through bytes_, and ok_ turns false at
        // the first shortage and stays so. That allows one check at the end in place of one after
        // each field.
        OutcomeBytes r;
        r.bytes_ = std::move(bytes);
        Outcome o;
        for (bool& port : o.access.lpt) {
            r.get(port);
        }
        r.get(o.access.granted);
        r.get(o.access.capable);
        r.get(o.access.error);
        r.get(o.access.dropped);
        std::size_t length = 0;
        r.get(length);
        // Compares the length with what is left, not at_ + length with the size, as a garbled
        // length could make that sum overflow. With 40 bytes and at_ at 30, a length of 11 is
        // refused. The subtraction cannot wrap, since at_ never passes the end.
        if (r.ok_ && length <= r.bytes_.size() - r.at_) {
            o.access.ioports = r.bytes_.substr(r.at_, length);
            r.at_ += length;
        } else {
            r.ok_ = false;
        }
        r.get(o.capgetWorked);
        for (auto& set : o.after) {
            r.get(set.effective);
            r.get(set.permitted);
            r.get(set.inheritable);
        }
        r.get(o.rawioAfter);
        // Bytes left over are refused just like missing ones, as either means that the two sides
        // disagree about the fields.
        if (!r.ok_ || r.at_ != r.bytes_.size()) {
            return std::nullopt;
        }
        return o;
    }

private:
    // Limited to arithmetic types, so that a string or a struct, whose bytes may be pointers,
    // cannot be sent by mistake.
    template <typename T> void put(T value) {
        static_assert(std::is_arithmetic_v<T>);
        char raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        bytes_.append(raw, sizeof raw);
    }

    // Copies the next value out and moves on. When too few bytes are left, the value keeps what it
    // had and every later call does nothing.
    template <typename T> void get(T& value) {
        static_assert(std::is_arithmetic_v<T>);
        if (!ok_ || bytes_.size() - at_ < sizeof value) {
            ok_ = false;
            return;
        }
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
    }

    std::string bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// A write may take fewer bytes than offered, so this goes on from where the last one stopped: if 4
// of 10 are taken, the next call offers the remaining 6.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        // Interrupted by a signal before anything was written; the same bytes are offered again.
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Collects until the other side is closed. A read error ends it too, without a sign of its own;
// OutcomeBytes::read then notices whatever is missing.
std::string readToEnd(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// Runs acquireDirectAccess on `calls` in a child and brings back what it
// got and the capability sets the kernel shows afterwards.
Outcome inChild(SystemCalls& calls) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        Outcome o;
        o.access = acquireDirectAccess(calls);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        RealSystemCalls real;
        // Asks the kernel through a fresh RealSystemCalls and not through `calls`, so a test's
        // replacement cannot colour the answer.
        o.capgetWorked = real.capget(&header, o.after.data()) == 0;
        // A port not taken before the drop cannot be taken after it.
        o.rawioAfter = real.ioperm(0x80, 1, 1) == 0;
        ::_exit(writeAll(pipeFds[1], OutcomeBytes::of(o)) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    // Reads before it waits: a child whose output did not fit in the pipe would block in write and
    // never exit. The parent's own write end has to be closed by now, or the read would never come
    // to an end.
    const std::optional<Outcome> o = OutcomeBytes::read(readToEnd(pipeFds[0]));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The report must decode and the child must have exited with 0, which it does only after
    // writing all of it.
    EXPECT_TRUE(o.has_value() && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return o.value_or(Outcome{});
}

// Checks the drop from three sides: what acquireDirectAccess says, what the kernel lists, and
// whether ioperm is refused afterwards.
void expectNothingHeld(const Outcome& o) {
    EXPECT_TRUE(o.access.dropped);
    // Ends the check here, because `after` starts as zeros and would look like emptied sets if
    // capget had failed.
    ASSERT_TRUE(o.capgetWorked);
    for (const auto& set : o.after) {
        EXPECT_EQ(set.effective, 0u);
        EXPECT_EQ(set.permitted, 0u);
        EXPECT_EQ(set.inheritable, 0u);
    }
    EXPECT_FALSE(o.rawioAfter);
}

// The kernel's own ioperm, except that it grants: as on a machine whose
// kernel allows direct port I/O.
class GrantingIoperm : public RealSystemCalls {
public:
    // The only call replaced. The others still reach the kernel, so the grant is pretended but the
    // drop is real.
    int ioperm(unsigned long, unsigned long, int) override { return 0; }
};

TEST(CapabilityDrop, TheKernelsAnswerToIopermIsKeptAndEverySetEmptied) {
    if (!holdsRawio()) {
        GTEST_SKIP() << "the tests do not hold CAP_SYS_RAWIO here";
    }
    // What this kernel says to ioperm while the capability is held.
    RealSystemCalls real;
    const bool kernelGrants = real.ioperm(0x378, 2, 1) == 0;
    // Read right after the call, before anything else can change errno. It is 0 on a grant, to
    // match access.error.
    const int kernelError = kernelGrants ? 0 : errno;
    // Gives the ports back, since only the answer was wanted.
    if (kernelGrants) {
        real.ioperm(0x378, 2, 0);
    }

    const Outcome o = inChild(real);
    EXPECT_TRUE(o.access.capable);
    EXPECT_EQ(o.access.granted, kernelGrants);
    EXPECT_EQ(o.access.lpt[0], kernelGrants);
    EXPECT_EQ(o.access.error, kernelError);
    expectNothingHeld(o);
}

TEST(CapabilityDrop, AGrantedPortOutlivesTheDrop) {
    if (!holdsRawio()) {
        GTEST_SKIP() << "the tests do not hold CAP_SYS_RAWIO here";
    }
    GrantingIoperm calls;
    const Outcome o = inChild(calls);
    EXPECT_TRUE(o.access.capable);
    EXPECT_TRUE(o.access.granted);
    // With every request granted, each port must be marked as taken, and still be so after the
    // drop.
    EXPECT_EQ(o.access.lpt, ploketa::everyLpt(true));
    EXPECT_EQ(o.access.error, 0);
    expectNothingHeld(o);
}

// --- A start with raised privileges ---

// Runs `program` as nobody with an environment that asks Qt and GTK to load
// code from the user's paths; returns what it printed, or "" if it failed.
std::string runAsNobody(const std::string& program) {
    int out[2];
    if (::pipe(out) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        constexpr uid_t kNobody = 65534;
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. The exit status 126 tells this failure from 127, a program that could not be
        // started.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(126);
        }
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        // Replaces the whole environment, so nothing from the test run's own variables reaches the
        // program and its output can be compared word for word.
        char* const envp[] = {const_cast<char*>("QT_PLUGIN_PATH=/tmp/plugins"),
                              const_cast<char*>("QT_QPA_PLATFORM_PLUGIN_PATH=/tmp/platforms"),
                              const_cast<char*>("GTK_MODULES=mine"),
                              const_cast<char*>("QT_QPA_PLATFORM=offscreen"),
                              const_cast<char*>("LANG=C.UTF-8"),
                              const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"),
                              nullptr};
        ::execve(program.c_str(), argv, envp);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string output;
    char buffer[512];
    ssize_t got = 0;
    // Ends when the program has closed its standard output, and only then is the child waited for.
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return output;
}

struct StartCase {
    const char* name;
    bool capability; // the copy is given CAP_SYS_RAWIO
    const char* expected;
};

// Found by GoogleTest when it prints a parameter; without it a failure would show the struct as
// raw bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class PrivilegedStart : public ::testing::TestWithParam<StartCase> {};

// Works on a copy of the helper program in a directory of its own, so that the capability is never
// put on the built file. Missing root, setcap or file system support skips the test and does not
// fail it.
TEST_P(PrivilegedStart, LeavesNoWayToLoadCodeOrPassPrivilegesOn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a copy a capability and running it as nobody needs root";
    }
    const char* setcap = ::access("/usr/sbin/setcap", X_OK) == 0 ? "/usr/sbin/setcap"
                         : ::access("/sbin/setcap", X_OK) == 0   ? "/sbin/setcap"
                                                                 : nullptr;
    if (setcap == nullptr) {
        GTEST_SKIP() << "setcap (libcap2-bin) is not installed";
    }
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char dir[] = "/tmp/ploketa_start_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string copy = std::string(dir) + "/privileged_start";
    namespace fs = std::filesystem;
    fs::copy_file(PLOKETA_PRIVILEGED_START, copy);
    // mkdtemp makes a directory that only its owner can enter; nobody has to get in to run the
    // copy.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    bool given = true;
    if (GetParam().capability) {
        // The letters e and p put the capability in the file's effective and permitted sets, so
        // the program holds it from its first instruction.
        const std::string command = std::string(setcap) + " cap_sys_rawio+ep " + copy;
        given = std::system(command.c_str()) == 0;
    }
    const std::string output = given ? runAsNobody(copy) : std::string();
    // Comes before the skip and the comparison, so the directory is gone whichever way the test
    // ends.
    fs::remove_all(dir);
    if (!given) {
        GTEST_SKIP() << "this file system takes no file capabilities";
    }
    EXPECT_EQ(output, GetParam().expected);
}

// Both copies must end with no capabilities and with no_new_privs set. They differ in the
// environment: the copy with a capability must lose the three variables that name code to load,
// while the plain one, which has no more rights than its user, keeps them. QT_QPA_PLATFORM and
// LANG survive in both.
INSTANTIATE_TEST_SUITE_P(Copies, PrivilegedStart,
                         ::testing::Values(StartCase{"GivenACapability", true,
                                                     "secure=1\n"
                                                     "no_new_privs=1\n"
                                                     "capabilities=0\n"
                                                     "QT_PLUGIN_PATH=(unset)\n"
                                                     "QT_QPA_PLATFORM_PLUGIN_PATH=(unset)\n"
                                                     "GTK_MODULES=(unset)\n"
                                                     "QT_QPA_PLATFORM=offscreen\n"
                                                     "LANG=C.UTF-8\n"},
                                           StartCase{"Plain", false,
                                                     "secure=0\n"
                                                     "no_new_privs=1\n"
                                                     "capabilities=0\n"
                                                     "QT_PLUGIN_PATH=/tmp/plugins\n"
                                                     "QT_QPA_PLATFORM_PLUGIN_PATH=/tmp/platforms\n"
                                                     "GTK_MODULES=mine\n"
                                                     "QT_QPA_PLATFORM=offscreen\n"
                                                     "LANG=C.UTF-8\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
