#include "ports/account.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace ploketa::ports {

namespace {

// Big enough for the entries of any sane user database; a larger one just
// shows numbers.
constexpr std::size_t kEntryBuffer = 16384;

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

    account.processGroups.push_back(::getegid());
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, groups.data());
        groups.resize(static_cast<std::size_t>(std::max(got, 0)));
        account.processGroups.insert(account.processGroups.end(), groups.begin(), groups.end());
    }

    std::vector<char> buffer(kEntryBuffer);
    struct ::passwd entry {};
    struct ::passwd* found = nullptr;
    if (::getpwuid_r(account.uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        int n = 64;
        std::vector<gid_t> groups(static_cast<std::size_t>(n));
        if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n) < 0 && n > 0) {
            groups.resize(static_cast<std::size_t>(n));
            ::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n);
        }
        groups.resize(static_cast<std::size_t>(std::max(n, 0)));
        account.databaseGroups = std::move(groups);
    }
    return account;
}

} // namespace ploketa::ports
