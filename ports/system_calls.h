// The system calls through which the program reaches the machine's parallel
// ports, gathered behind one interface so that tests can serve them, and the
// places where the kernel lists the ports and their device files.
#pragma once

#include "ports/account.h"

#include <linux/capability.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ploketa::ports {

// Each call behaves as the system call of the same name: -1 with errno set
// on failure.
class SystemCalls {
public:
    virtual ~SystemCalls() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    // ioctl, given up with EINTR should it block for longer than `timeoutMs`.
    virtual int ioctlWithin(int fd, unsigned long request, void* argument, int timeoutMs) = 0;
    virtual int stat(const char* path, struct ::stat* info) = 0;
    virtual int ioperm(unsigned long from, unsigned long count, int on) = 0;
    virtual void outb(std::uint8_t value, std::uint16_t port) = 0;
    virtual std::uint8_t inb(std::uint16_t port) = 0;
    virtual int capget(cap_user_header_t header, cap_user_data_t data) = 0;
    virtual int capset(cap_user_header_t header, const cap_user_data_t data) = 0;
};

// The kernel's own calls.
class RealSystemCalls : public SystemCalls {
public:
    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    int ioctlWithin(int fd, unsigned long request, void* argument, int timeoutMs) override;
    int stat(const char* path, struct ::stat* info) override;
    int ioperm(unsigned long from, unsigned long count, int on) override;
    void outb(std::uint8_t value, std::uint16_t port) override;
    std::uint8_t inb(std::uint16_t port) override;
    int capget(cap_user_header_t header, cap_user_data_t data) override;
    int capset(cap_user_header_t header, const cap_user_data_t data) override;
};

// Where the kernel shows its parallel ports: <proc>/sys/dev/parport/parportN
// and the device files <dev>/parportN; and <sys>, where it shows its
// modules, its lockdown and the firmware's devices.
struct SystemRoots {
    std::string proc = "/proc";
    std::string dev = "/dev";
    std::string sys = "/sys";

    // The standard roots, unless PLOKETA_PROC_ROOT, PLOKETA_DEV_ROOT or
    // PLOKETA_SYS_ROOT name others. Only the end-to-end tests set them, to show the program a
    // machine of their making; a binary given a capability ignores them.
    static SystemRoots fromEnvironment();
};

// What attaching the ports works with.
struct System {
    std::shared_ptr<SystemCalls> calls = std::make_shared<RealSystemCalls>();
    SystemRoots roots;
    // Who this process runs as, asked where a device file is refused.
    std::function<Account()> account = Account::ofThisProcess;
};

} // namespace ploketa::ports
