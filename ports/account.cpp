/*
 * Works out whether the account the process runs as may open a device file, without trying to open
 * it. The process's ids and the groups the user database holds now go into an Account, and what
 * stat says of one path goes into a DeviceFile. The verdict compares the two class by class, and
 * the later functions turn the same pair into a group to join or a shell command. Names are looked
 * up through functions kept in the account, with bare numbers used where none is set.
 */
#include "ports/account.h"

#include "ports/system_calls.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace ploketa::ports {

namespace {

// Big enough for the entries of any sane user database; a larger one just
// shows numbers.
constexpr std::size_t kEntryBuffer = 16384;

// The entry's strings live in the local buffer, so the name is copied into the returned string
// before the buffer goes. A missing user gives a zero result with a null entry, and an entry too
// big for the buffer gives an error; both end as the number, so uid 1234 becomes "1234".
std::string nameOfUser(uid_t uid) {
    std::vector<char> buffer(kEntryBuffer);
    struct ::passwd entry {};
    struct ::passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

std::string nameOfGroup(gid_t gid) {
    std::vector<char> buffer(kEntryBuffer);
    struct ::group entry {};
    struct ::group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->gr_name;
    }
    return std::to_string(gid);
}

bool contains(const std::vector<gid_t>& groups, gid_t gid) {
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Turns each gid into a name and compares that, so a group without a name matches its own number
// as text. Without a lookup function in the account, numbers are all it can match.
bool containsName(const Account& account, const std::vector<gid_t>& groups,
                  const std::string& name) {
    return std::any_of(groups.begin(), groups.end(), [&](gid_t gid) {
        return (account.groupName ? account.groupName(gid) : std::to_string(gid)) == name;
    });
}

} // namespace

bool Account::inProcessGroup(gid_t gid) const { return contains(processGroups, gid); }
bool Account::inDatabaseGroup(gid_t gid) const { return contains(databaseGroups, gid); }
bool Account::inProcessGroup(const std::string& name) const {
    return containsName(*this, processGroups, name);
}
bool Account::inDatabaseGroup(const std::string& name) const {
    return containsName(*this, databaseGroups, name);
}

Account Account::ofThisProcess() {
    Account account;
    account.uid = ::geteuid();
    account.userName = nameOfUser;
    account.groupName = nameOfGroup;
    account.user = nameOfUser(account.uid);

    // The supplementary list need not include the effective group, so that one is added by hand. A
    // duplicate does no harm, as the list is only searched.
    account.processGroups.push_back(::getegid());
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data());
        // A failed second call returns -1, which is clamped to 0 and leaves just the effective
        // group.
        groups.resize(static_cast<std::size_t>(std::max(got, 0)));
        account.processGroups.insert(account.processGroups.end(), groups.begin(), groups.end());
    }

    std::vector<char> buffer(kEntryBuffer);
    struct ::passwd entry {};
    struct ::passwd* found = nullptr;
    // Without a passwd entry databaseGroups stays empty, and no group is then reported as waiting
    // for a new login. The buffer must outlive the calls below, which read the name through the
    // entry.
    if (::getpwuid_r(account.uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        int n = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(n));
        // With too little room getgrouplist returns -1 and puts the needed count in n: for 70
        // groups n goes from 64 to 70, and the second call fits.
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n) < 0 && n > 0) {
            groups.resize(static_cast<std::size_t>(n));
            ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n);
        }
        // On success n is the number filled in, so a user in 3 groups has the 64 slots cut to 3.
        groups.resize(static_cast<std::size_t>(std::max(n, 0)));
        account.databaseGroups = std::move(groups);
    }
    return account;
}

// A stat that fails for whatever reason gives the default DeviceFile, with exists false and no
// names.
DeviceFile deviceFile(SystemCalls& calls, const Account& account, const std::string& path) {
    DeviceFile file;
    struct ::stat info {};
    if (calls.stat(path.c_str(), &info) != 0) {
        return file;
    }
    file.exists = true;
    file.character = S_ISCHR(info.st_mode);
    file.uid = info.st_uid;
    file.gid = info.st_gid;
    // Drops the file type and keeps the permission bits: 020660 becomes 0660.
    file.mode = info.st_mode & 07777;
    file.owner = account.userName ? account.userName(file.uid) : std::to_string(file.uid);
    file.group = account.groupName ? account.groupName(file.gid) : std::to_string(file.gid);
    return file;
}

OpenVerdict openVerdict(const DeviceFile& file, const Account& account) {
    constexpr mode_t kOwnerRw = S_IRUSR | S_IWUSR;
    constexpr mode_t kGroupRw = S_IRGRP | S_IWGRP;
    constexpr mode_t kOtherRw = S_IROTH | S_IWOTH;
    using Kind = OpenVerdict::Kind;
    const auto yes = [](std::string group, const std::string& how) {
        return OpenVerdict{Kind::Yes, std::move(group), "yes, " + how, ""};
    };
    const auto no = [](Kind kind, std::string group, const std::string& why) {
        return OpenVerdict{kind, std::move(group), "no, " + why, why};
    };
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.mode));
    if (!file.exists) {
        return no(Kind::NoDevice, "lp", "there is no device file (ppdev is not loaded)");
    }
    if (!file.character) {
        return no(Kind::NotADevice, "", "it is not a device file");
    }
    // Both bits must be there: mode 0640 masked with the group's 0060 gives 0040, which is a
    // refusal.
    const auto allows = [&](mode_t bits) {
        return (file.mode & bits) == bits;
    };
    // The first class that fits decides alone. An owner refused by mode 0060 gets no second chance
    // through the group, though its members could open the file.
    if (account.uid == file.uid) {
        return allows(kOwnerRw) ? yes("", "as its owner")
                                : no(Kind::ModeDenies, file.group,
                                     std::string("its mode ") + mode +
                                         " gives its owner no reading and writing");
    }
    if (account.inProcessGroup(file.gid)) {
        return allows(kGroupRw) ? yes(file.group, "through group " + file.group)
                                : no(Kind::ModeDenies, file.group,
                                     std::string("its mode ") + mode + " gives group " +
                                         file.group + " no reading and writing");
    }
    if (allows(kOtherRw)) {
        return yes("", "it is open to everyone");
    }
    // Tested before membership, because joining the group would gain nothing while the mode shuts
    // the group out, as 0600 does.
    if (!allows(kGroupRw)) {
        return no(Kind::ModeDenies, file.group,
                  std::string("its mode ") + mode + " lets only its owner " + file.owner +
                      " open it");
    }
    if (account.inDatabaseGroup(file.gid)) {
        return no(Kind::LogInAgain, file.group,
                  account.user + " is in group " + file.group +
                      " but this session started before: log in again");
    }
    return no(Kind::NotInGroup, file.group, account.user + " is not in group " + file.group);
}

std::string groupToJoin(const DeviceFile& file) {
    return file.exists && file.gid != 0 ? file.group : "lp";
}

std::optional<GroupStep> groupStep(const DeviceFile& file, const Account& account) {
    if (file.exists && file.uid == account.uid) {
        return std::nullopt;
    }
    // A process already in root's group skips this branch and needs no step. For others lp is
    // looked up by name, since the file's present gid is not yet that of lp.
    if (!file.exists || (file.gid == 0 && !account.inProcessGroup(file.gid))) {
        if (account.inProcessGroup("lp")) {
            return std::nullopt;
        }
        return GroupStep{"lp", account.inDatabaseGroup("lp")};
    }
    if (account.inProcessGroup(file.gid)) {
        return std::nullopt;
    }
    return GroupStep{file.group, account.inDatabaseGroup(file.gid)};
}

std::string regroupCommand(const std::string& device) { return "sudo chgrp lp " + device; }

std::string permissionsCommand(const DeviceFile& file, const Account& account,
                               const std::string& device) {
    if (file.uid == account.uid) {
        return "sudo chmod u+rw " + device;
    }
    // The same condition as in groupStep, so the file is given to the very group the account is
    // told to join. The chmod is chained with && and does not run if the chgrp fails.
    const bool regroup = file.gid == 0 && !account.inProcessGroup(file.gid);
    return (regroup ? regroupCommand(device) + " && " : std::string()) + "sudo chmod g+rw " +
           device;
}

} // namespace ploketa::ports
