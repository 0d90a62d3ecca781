// A fake machine for the real-port layer's tests: its own /proc and /sys, a fake
// kernel behind the device files, and what the program says on standard
// error; with the requests and the direct access the tests hand it.
#pragma once

#include "link/lpt_ports.h"
#include "link/port_io.h"
#include "ports/hardware.h"
#include "support/fake_system_calls.h"
#include "support/fake_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ploketa::testing {

using namespace ploketa::ports;

inline constexpr std::uint32_t kRawio = 1u << CAP_SYS_RAWIO;
inline constexpr uid_t kAlice = 1000; // a user, and her own group
inline constexpr gid_t kLp = 7;

// A machine: a /proc root of its own, a fake kernel behind the device files
// <dev>/parportN, and what the program writes to standard error.
class Machine {
public:
    Machine() : calls_(std::make_shared<FakeSystemCalls>()), err_(std::tmpfile()) {
        system_.calls = calls_;
        system_.roots.proc = tree_.path("proc");
        system_.roots.sys = tree_.path("sys");
        system_.roots.dev = "/fakedev";
        system_.account = [this] {
            return account_;
        };
        account_.uid = kAlice;
        account_.user = "alice";
        account_.processGroups = account_.databaseGroups = {kAlice};
        account_.userName = [](uid_t uid) {
            return uid == 0 ? "root" : uid == kAlice ? "alice" : std::to_string(uid);
        };
        account_.groupName = [](gid_t gid) {
            return gid == 0        ? "root"
                   : gid == kLp    ? "lp"
                   : gid == kAlice ? "alice"
                                   : std::to_string(gid);
        };
    }
    ~Machine() {
        space.detachAll();
        std::fclose(err_);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Lists parportN with the text of its base-addr file; returns the
    // device file's fake, which answers unless told otherwise.
    FakeSystemCalls::Device& port(int n, const std::string& baseAddr) {
        listPorts();
        tree_.write("proc/sys/dev/parport/parport" + std::to_string(n) + "/base-addr", baseAddr);
        return calls_->device(devicePath(n));
    }
    // The parport driver is loaded, whether or not it lists ports.
    void listPorts() { tree_.mkdir("proc/sys/dev/parport/default"); }
    // Loaded modules, as /sys/module shows them.
    void modules(const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            tree_.mkdir("sys/module/" + name);
        }
    }
    static std::string devicePath(int n) { return "/fakedev/parport" + std::to_string(n); }

    // The kernel's drivers registered on parportN, and the one that has
    // claimed it ("" for none).
    void registered(int n, const std::vector<std::string>& names, const std::string& active) {
        tree_.registered(n, names, active);
    }
    // A process `pid` called `name` that has `file` open.
    void process(int pid, const std::string& name, const std::string& file) {
        tree_.process(pid, name, file);
    }
    void ioports(const std::string& text) { tree_.write("proc/ioports", text); }
    // The kernel's lockdown file, as <sys>/kernel/security/lockdown reads.
    void lockdown(const std::string& text) { tree_.write("sys/kernel/security/lockdown", text); }
    // Ports answer at these addresses.
    void answering(std::set<std::uint16_t> bases) { calls_->presentPorts = std::move(bases); }

    int attach(const Request& request, const DirectAccess& direct = {},
               Refusals* refusals = nullptr) {
        return attachHardware(space, request, direct, err_, system_, refusals);
    }

    // The lines said on standard error so far.
    std::vector<std::string> lines() {
        std::fflush(err_);
        std::rewind(err_);
        std::vector<std::string> result;
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, err_) != nullptr) {
            result.emplace_back(buffer);
        }
        std::fseek(err_, 0, SEEK_END);
        return result;
    }

    // The user the program runs as: alice (uid 1000), in her own group
    // only, unless a test says otherwise.
    Account& account() { return account_; }

    FakeSystemCalls& calls() { return *calls_; }
    // The bytes written to `port` from here on, by direct port I/O.
    void forgetPortInstructions() {
        calls_->outs.clear();
        calls_->ins.clear();
    }
    const System& system() const { return system_; }

    PortSpace space;

private:
    FakeTree tree_;
    std::shared_ptr<FakeSystemCalls> calls_;
    System system_;
    Account account_;
    std::FILE* err_;
};

// What --board=hardware asks for, and what --board=auto does.
inline Request hardwareOnly() {
    Request request;
    request.hardwareOnly = true;
    return request;
}
inline Request automatic() { return {}; }

// The base address of every port of the table.
inline std::set<std::uint16_t> everyBase() {
    std::set<std::uint16_t> bases;
    for (const LptPort& port : kLptPorts) {
        bases.insert(port.base);
    }
    return bases;
}

inline DirectAccess granted() {
    DirectAccess direct;
    direct.lpt = everyLpt(true);
    direct.granted = direct.capable = direct.dropped = true;
    return direct;
}

inline DirectAccess refused(int error) {
    DirectAccess direct;
    direct.capable = direct.dropped = true;
    direct.error = error;
    return direct;
}

inline ::testing::AssertionResult saysAll(const std::string& line,
                                          const std::vector<std::string>& words) {
    if (line.rfind("ploketa: ", 0) != 0 || line.empty() || line.back() != '\n') {
        return ::testing::AssertionFailure() << "not one line of the program's: " << line;
    }
    for (const std::string& w : words) {
        if (line.find(w) == std::string::npos) {
            return ::testing::AssertionFailure() << "'" << w << "' missing from: " << line;
        }
    }
    return ::testing::AssertionSuccess();
}

// LPT1 at 0x378, its device file answering the opening and the claims
// with these errors (0 for none).
inline FakeSystemCalls::Device& refusingLpt1(Machine& m, int openError, int claimError,
                                             bool othersRegistered, int sharedClaimError) {
    auto& lpt1 = m.port(0, "888\t1912\n");
    lpt1.openError = openError;
    lpt1.claimError = claimError;
    lpt1.othersRegistered = othersRegistered;
    lpt1.sharedClaimError = sharedClaimError;
    return lpt1;
}

// After the attaching: LPT1 left empty (nothing reaches its device, reads
// give 0xFF, its file closed again) and one line said naming it with
// `words`; returns that line ("" where there is not exactly one).
inline std::string expectLpt1LeftEmpty(Machine& m, const FakeSystemCalls::Device& lpt1,
                                       std::vector<std::string> words) {
    EXPECT_EQ(m.calls().openFds(), 0) << "a refused port is closed again";
    m.space.out(0x378, 0x02);
    EXPECT_EQ(m.space.in(0x379), 0xFF);
    EXPECT_TRUE(lpt1.writes.empty());
    const auto lines = m.lines();
    EXPECT_EQ(lines.size(), 1u);
    if (lines.size() != 1) {
        return {};
    }
    words.insert(words.end(), {"LPT1 (0x378)", "/fakedev/parport0"});
    EXPECT_TRUE(saysAll(lines[0], words));
    return lines[0];
}

} // namespace ploketa::testing
