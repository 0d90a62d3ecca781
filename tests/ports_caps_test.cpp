// Direct port access taken and the capabilities dropped for real, each case
// in a child process so that the drop touches nothing else. The capabilities
// are only there to drop when the tests run with CAP_SYS_RAWIO (as root).
#include "ports/hardware.h"
#include "ports/system_calls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

using namespace ploketa::ports;

namespace {

struct Outcome {
    DirectAccess access;
    bool capgetWorked = false;
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> after{};
    bool rawioAfter = true; // whether ioperm still works after the drop
};

bool holdsRawio() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
    RealSystemCalls calls;
    return calls.capget(&header, sets.data()) == 0 &&
           (sets.at(CAP_TO_INDEX(CAP_SYS_RAWIO)).permitted & CAP_TO_MASK(CAP_SYS_RAWIO)) != 0;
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
        o.capgetWorked = real.capget(&header, o.after.data()) == 0;
        // A port not taken before the drop cannot be taken after it.
        o.rawioAfter = real.ioperm(0x80, 1, 1) == 0;
        const bool sent = ::write(pipeFds[1], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    Outcome o;
    const bool got = ::read(pipeFds[0], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return o;
}

void expectNothingHeld(const Outcome& o) {
    EXPECT_TRUE(o.access.dropped);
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
    int ioperm(unsigned long, unsigned long, int) override { return 0; }
};

TEST(CapabilityDrop, TheKernelsAnswerToIopermIsKeptAndEverySetEmptied) {
    if (!holdsRawio()) {
        GTEST_SKIP() << "the tests do not hold CAP_SYS_RAWIO here";
    }
    // What this kernel says to ioperm while the capability is held.
    RealSystemCalls real;
    const bool kernelGrants = real.ioperm(0x378, 2, 1) == 0;
    const int kernelError = kernelGrants ? 0 : errno;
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
    EXPECT_EQ(o.access.lpt, (std::array<bool, 3>{true, true, true}));
    EXPECT_EQ(o.access.error, 0);
    expectNothingHeld(o);
}

} // namespace
