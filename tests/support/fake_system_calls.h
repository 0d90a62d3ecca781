// The system calls of the real-port layer, served by a fake machine: device
// files with ppdev behind them, ioperm, the processor's port instructions and
// the process's capability sets.
#pragma once

#include "ports/system_calls.h"

#include <cerrno>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ploketa::testing {

class FakeSystemCalls : public ports::SystemCalls {
public:
    // A device file and what answers behind it.
    struct Device {
        int openError = 0;  // errno of open, 0 to open
        int claimError = 0; // errno of PPCLAIM
        // Another driver (lp, say) is registered on the port: a claim after
        // PPEXCL fails with ENXIO, a claim without it succeeds unless
        // `sharedClaimError` says otherwise (EINTR: it waited too long).
        bool othersRegistered = false;
        int sharedClaimError = 0;
        int writeError = 0;  // errno of PPWDATA
        int readError = 0;   // errno of PPRSTATUS
        unsigned major = 99; // ppdev's
        uid_t owner = 0;
        gid_t group = 0;
        mode_t mode = 0660;
        std::uint8_t status = 0x7F;
        // What was done to it.
        int opens = 0;
        bool exclusive = false; // asked for since the last open
        int claimTimeoutMs = 0; // of the last claim given a time limit
        bool claimed = false;
        int releases = 0;
        int closes = 0;
        std::vector<std::uint8_t> writes;
    };

    Device& device(const std::string& path) { return devices_[path]; }
    [[nodiscard]] int openFds() const { return static_cast<int>(fds_.size()); }

    int open(const char* path, int) override {
        const auto it = devices_.find(path);
        if (it == devices_.end()) {
            return fail(ENOENT);
        }
        ++it->second.opens;
        it->second.exclusive = false;
        if (it->second.openError != 0) {
            return fail(it->second.openError);
        }
        const int fd = nextFd_++;
        fds_[fd] = &it->second;
        return fd;
    }

    int close(int fd) override {
        const auto it = fds_.find(fd);
        if (it == fds_.end()) {
            return fail(EBADF);
        }
        ++it->second->closes;
        fds_.erase(it);
        return 0;
    }

    int ioctlWithin(int fd, unsigned long request, void* argument, int timeoutMs) override {
        if (const auto it = fds_.find(fd); it != fds_.end()) {
            it->second->claimTimeoutMs = timeoutMs;
        }
        return ioctl(fd, request, argument);
    }

    int ioctl(int fd, unsigned long request, void* argument) override {
        const auto it = fds_.find(fd);
        if (it == fds_.end()) {
            return fail(EBADF);
        }
        Device& d = *it->second;
        // As ppdev: only PPEXCL and PPCLAIM are answered before the claim.
        if (request == PPEXCL) {
            if (d.claimed) {
                return fail(EINVAL);
            }
            d.exclusive = true;
            return 0;
        }
        if (request == PPCLAIM) {
            if (d.claimError != 0) {
                return fail(d.claimError);
            }
            if (d.exclusive && d.othersRegistered) {
                return fail(ENXIO);
            }
            if (!d.exclusive && d.sharedClaimError != 0) {
                return fail(d.sharedClaimError);
            }
            d.claimed = true;
            return 0;
        }
        if (!d.claimed) {
            return fail(EINVAL);
        }
        auto* byte = static_cast<unsigned char*>(argument);
        switch (request) {
        case PPRELEASE:
            d.claimed = false;
            ++d.releases;
            return 0;
        case PPDATADIR:
            return 0;
        case PPWDATA:
            if (d.writeError != 0) {
                return fail(d.writeError);
            }
            d.writes.push_back(*byte);
            return 0;
        case PPRDATA:
            *byte = d.writes.empty() ? 0 : d.writes.back();
            return 0;
        case PPRSTATUS:
            if (d.readError != 0) {
                return fail(d.readError);
            }
            *byte = d.status;
            return 0;
        default:
            return fail(ENOTTY);
        }
    }

    int stat(const char* path, struct ::stat* info) override {
        const auto it = devices_.find(path);
        // A file that opens with ENOENT is not there.
        if (it == devices_.end() || it->second.openError == ENOENT) {
            return fail(ENOENT);
        }
        *info = {};
        info->st_mode = S_IFCHR | it->second.mode;
        info->st_rdev = makedev(it->second.major, 0);
        info->st_uid = it->second.owner;
        info->st_gid = it->second.group;
        return 0;
    }

    // ioperm: refused with `iopermError` unless 0.
    int iopermError = 0;
    std::vector<std::pair<unsigned long, unsigned long>> iopermGranted; // from, count
    int ioperm(unsigned long from, unsigned long count, int on) override {
        if (iopermError != 0) {
            return fail(iopermError);
        }
        if (on != 0) {
            iopermGranted.emplace_back(from, count);
        }
        return 0;
    }

    std::vector<std::pair<std::uint16_t, std::uint8_t>> outs; // port, value
    std::vector<std::uint16_t> ins;
    std::map<std::uint16_t, std::uint8_t> inValues;
    // Data registers of ports that are there: each reads back the last byte
    // written to it (0 at first). Elsewhere, and unless `inValues` says
    // otherwise, the empty bus reads 0xFF.
    std::set<std::uint16_t> presentPorts;
    void outb(std::uint8_t value, std::uint16_t port) override {
        outs.emplace_back(port, value);
        if (presentPorts.count(port) != 0) {
            dataRegisters_[port] = value;
        }
    }
    std::uint8_t inb(std::uint16_t port) override {
        ins.push_back(port);
        if (const auto it = inValues.find(port); it != inValues.end()) {
            return it->second;
        }
        if (presentPorts.count(port) != 0) {
            return dataRegisters_[port];
        }
        return 0xFF;
    }
    // The bytes written to `port`, in order.
    [[nodiscard]] std::vector<std::uint8_t> writesAt(std::uint16_t port) const {
        std::vector<std::uint8_t> values;
        for (const auto& [at, value] : outs) {
            if (at == port) {
                values.push_back(value);
            }
        }
        return values;
    }

    // The process's capability sets (the first 32 capabilities suffice).
    std::uint32_t effective = 0;
    std::uint32_t permitted = 0;
    std::uint32_t inheritable = 0;
    int capsetError = 0;
    int capsets = 0;
    int capget(cap_user_header_t, cap_user_data_t data) override {
        data[0] = {effective, permitted, inheritable};
        data[1] = {};
        return 0;
    }
    int capset(cap_user_header_t, const cap_user_data_t data) override {
        ++capsets;
        if (capsetError != 0) {
            return fail(capsetError);
        }
        // As the kernel: nothing may be added to the permitted set, and the
        // effective set stays within it.
        if ((data[0].permitted & ~permitted) != 0 ||
            (data[0].effective & ~data[0].permitted) != 0) {
            return fail(EPERM);
        }
        effective = data[0].effective;
        permitted = data[0].permitted;
        inheritable = data[0].inheritable;
        return 0;
    }

private:
    static int fail(int error) {
        errno = error;
        return -1;
    }

    std::map<std::string, Device> devices_;
    std::map<std::uint16_t, std::uint8_t> dataRegisters_;
    std::map<int, Device*> fds_;
    int nextFd_ = 100;
};

} // namespace ploketa::testing
