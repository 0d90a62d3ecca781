// Who the program runs as, as far as opening a device file goes: the
// process's user and groups, and the groups the user database gives that
// user now (which a session started before a change does not have yet).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace ploketa::ports {

struct Account {
    uid_t uid = 0;    // effective
    std::string user; // its name, or the number where it has none
    // The effective group and the supplementary groups of this process.
    std::vector<gid_t> processGroups;
    // The groups the user database (/etc/group and the passwd entry) gives
    // the user now.
    std::vector<gid_t> databaseGroups;
    // Names of users and groups, or their numbers where they have none.
    std::function<std::string(uid_t)> userName;
    std::function<std::string(gid_t)> groupName;

    [[nodiscard]] bool inProcessGroup(gid_t gid) const;
    [[nodiscard]] bool inDatabaseGroup(gid_t gid) const;
    // The same by the group's name (for a device file not there yet).
    [[nodiscard]] bool inProcessGroup(const std::string& name) const;
    [[nodiscard]] bool inDatabaseGroup(const std::string& name) const;

    // This process's account, with the system's user database.
    static Account ofThisProcess();
};

} // namespace ploketa::ports
