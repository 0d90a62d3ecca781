// Run by the capability tests, as a copy given a capability or as a plain
// copy: makes the program's privileged start and says, one line each, what
// it left behind.
#include "ports/hardware.h"
#include "ports/privileges.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main() {
    ploketa::ports::acquireDirectAccess();
    std::printf("secure=%d\n", ploketa::ports::startedPrivileged() ? 1 : 0);
    std::printf("no_new_privs=%d\n", ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0));
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    unsigned long held = 0;
    if (::syscall(SYS_capget, &header, sets) != 0) {
        held = ~0ul;
    }
    for (const auto& set : sets) {
        held |= set.effective | set.permitted | set.inheritable;
    }
    std::printf("capabilities=%lx\n", held);
    for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "GTK_MODULES",
                             "QT_QPA_PLATFORM", "LANG"}) {
        const char* value = std::getenv(name);
        std::printf("%s=%s\n", name, value != nullptr ? value : "(unset)");
    }
    return 0;
}
