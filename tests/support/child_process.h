// Programs that tests start get no raw port access, even where the tests run
// as root on a machine whose kernel grants ioperm: they must never reach the
// machine's real ports.
#pragma once

#include <QProcess>

#include <linux/capability.h>
#include <sys/prctl.h>

namespace ploketa::testing {

inline void withoutRawPortAccess(QProcess& process) {
    process.setChildProcessModifier([] {
        // Out of the bounding set, the capability cannot come back at exec.
        ::prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0);
    });
}

} // namespace ploketa::testing
