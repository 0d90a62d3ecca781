// What the benchmarks that run the built program need around it: a private X
// server and session bus, children started and ended, and what /proc says of
// them. Header-only; Linux.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

inline double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

// Starts ARGV with standard input from /dev/null, standard output to
// `out` (or /dev/null) and standard error to `err` (or /dev/null).
inline pid_t spawn(const std::vector<std::string>& argv, const char* out = nullptr,
                   const char* err = nullptr, int passFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out ? out : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err ? err : "/dev/null",
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (passFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, passFd, 3);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        die("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    return pid;
}

// Waits up to `ms` for `pid` to end; its status, or -1 if it still runs.
inline int waitFor(pid_t pid, double ms, rusage* usage = nullptr) {
    const double deadline = nowMs() + ms;
    for (;;) {
        int status = 0;
        rusage u{};
        const pid_t r = wait4(pid, &status, WNOHANG, &u);
        if (r == pid) {
            if (usage) {
                *usage = u;
            }
            return status;
        }
        if (nowMs() > deadline) {
            return -1;
        }
        usleep(1000);
    }
}

// Ends `pid` with SIGTERM, then SIGKILL after 5 s.
inline void end(pid_t pid) {
    kill(pid, SIGTERM);
    if (waitFor(pid, 5000) == -1) {
        kill(pid, SIGKILL);
        waitFor(pid, 5000);
    }
}

// Resident set of `pid` in kB (VmRSS), or -1.
inline long rssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// CPU time of `pid` (user and system, all threads) in ms, or -1.
inline double cpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int n = 3; fields >> field; ++n) {
        if (n == 14) {
            utime = std::stol(field);
        } else if (n == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits until `pid` has used no CPU for `quietMs` (at most `boundMs`).
inline void waitIdle(pid_t pid, double quietMs = 150, double boundMs = 3000) {
    const double deadline = nowMs() + boundMs;
    double last = cpuMs(pid);
    double since = nowMs();
    while (nowMs() < deadline) {
        usleep(10'000);
        const double cpu = cpuMs(pid);
        if (cpu != last) {
            last = cpu;
            since = nowMs();
        } else if (nowMs() - since >= quietMs) {
            return;
        }
    }
}

inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    in >> one >> five;
    return one + "/" + five;
}

// Reads one line from `fd`, waiting at most `ms`.
inline std::string readLine(int fd, double ms) {
    std::string line;
    const double deadline = nowMs() + ms;
    while (nowMs() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n <= 0 || c == '\n') {
            return line;
        }
        line += c;
    }
    return line;
}

// A private X server and session bus, for the children this process starts
// after it (DISPLAY and DBUS_SESSION_BUS_ADDRESS are set in the environment).
class Session {
public:
    Session() {
        // -noreset: the server does not reset as each child leaves. A reset
        // drops a child still connecting, and its cost would fall on the
        // start measured next.
        xvfb_ = startWithFd({"Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", "1600x1000x24",
                             "-nolisten", "tcp"},
                            &display_);
        setenv("DISPLAY", (":" + display_).c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        bus_ =
            startWithFd({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, &address_);
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~Session() {
        end(bus_);
        end(xvfb_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    [[nodiscard]] const std::string& display() const { return display_; }

private:
    static pid_t startWithFd(const std::vector<std::string>& argv, std::string* line) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            die("pipe: " + std::string(std::strerror(errno)));
        }
        // Above 3, so that the child's descriptor 3 is a copy (without close-on-exec).
        const int writeEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        close(fds[1]);
        const pid_t pid = spawn(argv, nullptr, nullptr, writeEnd);
        close(writeEnd);
        *line = readLine(fds[0], 20'000);
        close(fds[0]);
        if (line->empty()) {
            end(pid);
            die(argv[0] + " did not start (is it installed? scripts/deps.sh test installs it)");
        }
        return pid;
    }

    pid_t xvfb_ = 0;
    pid_t bus_ = 0;
    std::string display_;
    std::string address_;
};

// Median and spread of a sample.
struct Spread {
    double median = NAN;
    double low = NAN;  // the smallest
    double high = NAN; // the largest
};

inline Spread spread(std::vector<double> v) {
    Spread s;
    if (v.empty()) {
        return s;
    }
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.low = v.front();
    s.high = v.back();
    return s;
}

} // namespace bench
