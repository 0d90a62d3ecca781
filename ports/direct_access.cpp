#include "ports/direct_access.h"

#include "ports/discovery.h"
#include "ports/privileges.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace ploketa::ports {

DirectAccess acquireDirectAccess(SystemCalls& calls) {
    DirectAccess access;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
    const bool known = calls.capget(&header, sets.data()) == 0;

    const std::size_t index = CAP_TO_INDEX(CAP_SYS_RAWIO);
    const std::uint32_t rawio = CAP_TO_MASK(CAP_SYS_RAWIO);
    if (known && (sets.at(index).permitted & rawio) != 0) {
        access.capable = true;
        if ((sets.at(index).effective & rawio) == 0) {
            auto raised = sets;
            raised.at(index).effective |= rawio;
            header = {_LINUX_CAPABILITY_VERSION_3, 0};
            calls.capset(&header, raised.data());
        }
        // Data and status register of each port; ioperm's grant outlives
        // the capability.
        for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
            if (calls.ioperm(kLptPorts.at(lpt).base, 2, 1) == 0) {
                access.lpt.at(lpt) = true;
                access.granted = true;
            } else if (access.error == 0) {
                access.error = errno;
            }
        }
    }

    // Drop everything: effective, permitted and inheritable (the ambient
    // set follows the last two).
    const bool held = !known || std::any_of(sets.begin(), sets.end(), [](const auto& s) {
        return s.effective != 0 || s.permitted != 0 || s.inheritable != 0;
    });
    access.dropped = true;
    if (held) {
        std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> none{};
        header = {_LINUX_CAPABILITY_VERSION_3, 0};
        access.dropped = calls.capset(&header, none.data()) == 0;
    }
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> after{};
    header = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (calls.capget(&header, after.data()) == 0 &&
        std::any_of(after.begin(), after.end(), [](const auto& s) {
            return s.effective != 0 || s.permitted != 0 || s.inheritable != 0;
        })) {
        access.dropped = false;
    }
    return access;
}

DirectAccess acquireDirectAccess() {
    RealSystemCalls calls;
    // Read while root's capabilities still let the kernel show addresses.
    const std::string ioports = readIoPorts(SystemRoots::fromEnvironment());
    DirectAccess access = acquireDirectAccess(calls);
    access.ioports = ioports;
    if (!access.dropped) {
        std::fputs("ploketa: cannot drop the process's capabilities; refusing to run with "
                   "privileges\n",
                   stderr);
        std::exit(EXIT_FAILURE);
    }
    const bool privileged = startedPrivileged();
    if (privileged) {
        clearCodeLoadingEnvironment();
    }
    // The port grant outlives the capabilities and would pass to any
    // program started from here; the program starts none, and what it
    // might start could gain nothing at exec either.
    if (!forbidNewPrivileges() && (privileged || access.granted)) {
        std::fputs("ploketa: cannot set no_new_privs; refusing to run with privileges\n", stderr);
        std::exit(EXIT_FAILURE);
    }
    return access;
}

} // namespace ploketa::ports
