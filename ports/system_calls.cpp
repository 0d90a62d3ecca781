/*
 * Passes the port layer's calls on to the kernel, keeping the convention of -1 with errno set
 * where a call can fail. Port I/O is compiled in for x86 only; elsewhere ioperm fails, outb does
 * nothing and inb returns a fixed byte. The one call with logic of its own is ioctlWithin, which
 * limits a blocking ioctl with a timer signal.
 */
#include "ports/system_calls.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
// Defined as 1 or 0 on every platform, so test it with #if; #ifdef would hold on both.
#define PLOKETA_HAVE_PORT_IO 1
#else
#define PLOKETA_HAVE_PORT_IO 0
#endif

namespace ploketa::ports {

int RealSystemCalls::open(const char* path, int flags) { return ::open(path, flags); }

int RealSystemCalls::close(int fd) { return ::close(fd); }

int RealSystemCalls::ioctl(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}

namespace {
// An empty handler is still needed: ignoring SIGALRM would not interrupt the ioctl, and its
// default action would end the process.
extern "C" void interruptOnly(int) {}
} // namespace

int RealSystemCalls::ioctlWithin(int fd, unsigned long request, void* argument, int timeoutMs) {
    // A one-shot timer signals this thread alone; its handler does nothing
    // and is installed without SA_RESTART, so a blocked call returns EINTR.
    struct sigaction interrupt {};
    struct sigaction previous {};
    interrupt.sa_handler = interruptOnly;
    sigemptyset(&interrupt.sa_mask);
    // Without the handler no timer may be armed, so the ioctl runs with no time limit.
    if (::sigaction(SIGALRM, &interrupt, &previous) != 0) {
        return ::ioctl(fd, request, argument);
    }
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
    timer_t timer{};
    const bool armed = ::timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
    if (armed) {
        itimerspec when{};
        // Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500,000,000
        // ns. A timeout of 0 leaves both fields zero, which does not arm the timer, so the call is
        // then unlimited.
        when.it_value.tv_sec = timeoutMs / 1000;
        when.it_value.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1'000'000;
        ::timer_settime(timer, 0, &when, nullptr);
    }
    const int result = ::ioctl(fd, request, argument);
    // Kept because the cleanup calls below may overwrite errno, and the caller needs the ioctl's
    // own, EINTR above all.
    const int error = errno;
    // The timer goes before the previous action returns, so that it cannot expire into that
    // action.
    if (armed) {
        ::timer_delete(timer);
    }
    ::sigaction(SIGALRM, &previous, nullptr);
    errno = error;
    return result;
}

int RealSystemCalls::stat(const char* path, struct ::stat* info) { return ::stat(path, info); }

int RealSystemCalls::ioperm(unsigned long from, unsigned long count, int on) {
#if PLOKETA_HAVE_PORT_IO
    return ::ioperm(from, count, on);
#else
    (void)from;
    (void)count;
    (void)on;
    errno = ENOSYS;
    return -1;
#endif
}

void RealSystemCalls::outb(std::uint8_t value, std::uint16_t port) {
#if PLOKETA_HAVE_PORT_IO
    ::outb(value, port);
#else
    (void)value;
    (void)port;
#endif
}

std::uint8_t RealSystemCalls::inb(std::uint16_t port) {
#if PLOKETA_HAVE_PORT_IO
    return ::inb(port);
#else
    (void)port;
    // No error can be returned here; ioperm failing with ENOSYS is what tells a caller that there
    // is no port I/O.
    return 0xFF;
#endif
}

// Called by number, as glibc offers no wrapper; syscall() itself turns a failure into -1 and
// errno.
int RealSystemCalls::capget(cap_user_header_t header, cap_user_data_t data) {
    return static_cast<int>(::syscall(SYS_capget, header, data));
}

int RealSystemCalls::capset(cap_user_header_t header, const cap_user_data_t data) {
    return static_cast<int>(::syscall(SYS_capset, header, data));
}

SystemRoots SystemRoots::fromEnvironment() {
    // Each root is replaced on its own, and a variable that is unset or empty leaves its default:
    // setting only PLOKETA_DEV_ROOT keeps /proc and /sys.
    SystemRoots roots;
    // secure_getenv gives nothing to a process started with raised
    // privileges (a binary given a capability).
    if (const char* proc = ::secure_getenv("PLOKETA_PROC_ROOT"); proc != nullptr && *proc != 0) {
        roots.proc = proc;
    }
    if (const char* dev = ::secure_getenv("PLOKETA_DEV_ROOT"); dev != nullptr && *dev != 0) {
        roots.dev = dev;
    }
    if (const char* sys = ::secure_getenv("PLOKETA_SYS_ROOT"); sys != nullptr && *sys != 0) {
        roots.sys = sys;
    }
    return roots;
}

} // namespace ploketa::ports
