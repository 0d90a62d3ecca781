// Who the program runs as, as far as opening a device file goes: the
// process's user and groups, and the groups the user database gives that
// user now (which a session started before a change does not have yet);
// and whether that account may open a given device file, and why not.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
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

class SystemCalls;

struct DeviceFile {
    bool exists = false;
    bool character = false; // a character device, as ppdev's are
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0; // permission bits
    std::string owner;
    std::string group;
};

// The device file at `path` as stat shows it, with the names of its owner
// and group.
DeviceFile deviceFile(SystemCalls& calls, const Account& account, const std::string& path);

// Whether this user may open a port's device file for reading and writing.
struct OpenVerdict {
    enum class Kind {
        Yes,
        NoDevice,   // no device file (ppdev not loaded)
        NotADevice, // something else under that name
        NotInGroup, // the user is not in the file's group
        LogInAgain, // in it in the user database, not in this session
        ModeDenies, // the permission bits leave this user out
    };
    Kind kind = Kind::NoDevice;
    std::string group;  // the group that would let the user in
    std::string text;   // "yes", or why not
    std::string reason; // why not, as the text says after its "no, "
};

// As the kernel decides without capabilities (the program drops them all
// at start, root's too): the owner's bits for the owner, the group's for a
// member, the others' for the rest.
OpenVerdict openVerdict(const DeviceFile& file, const Account& account);

// The group whose members should open `file`: its own, but lp where the
// file belongs to root's group, which no user should join to reach a port
// (udev gives the ports' device files to lp), and where there is no file.
std::string groupToJoin(const DeviceFile& file);

// The group the account must still join to open `file` through it once the
// remedy's commands are done: lp where the file is given to lp, else the
// file's own; and whether the user database has the account in it already,
// so that logging in again is enough. None where the account owns the file
// or is in that group in this session.
struct GroupStep {
    std::string group;
    bool logInAgain = false;
};
std::optional<GroupStep> groupStep(const DeviceFile& file, const Account& account);

// The command that gives `device` to group lp.
std::string regroupCommand(const std::string& device);

// The command that gives the account reading and writing of `device`
// through its mode: the owner's bits for its owner, else the group's, the
// file given to lp first where it belongs to root's group and the account
// is not in it.
std::string permissionsCommand(const DeviceFile& file, const Account& account,
                               const std::string& device);

} // namespace ploketa::ports
