// Starts a program with arguments and environment given as bytes (QProcess
// takes QStrings, which cannot hold a file name that is not UTF-8), its
// standard error into a file, and waits for it with a bound.
#pragma once

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <map>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ploketa::testing {

class RawProgram {
public:
    // Environment changes: a name with a value sets it, with nullopt removes it.
    using Environment = std::map<std::string, std::optional<std::string>>;

    RawProgram() = default;
    RawProgram(const RawProgram&) = delete;
    RawProgram& operator=(const RawProgram&) = delete;
    ~RawProgram() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }

    // Starts argv[0] (a path) with standard input and output on /dev/null
    // and standard error into `errorFile`. The child gets no raw port access.
    bool start(const std::vector<std::string>& argv, const Environment& changes,
               const std::string& errorFile) {
        const int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const bool started =
            err >= 0 && null >= 0 && start(argv, changes, {{0, null}, {1, null}, {2, err}});
        ::close(err);
        ::close(null);
        return started;
    }

    // The same with the child's descriptors as given: each key is a number
    // in the child, its value the test's descriptor to put there, or -1 to
    // leave it closed. Standard descriptors not given are closed too.
    bool start(const std::vector<std::string>& argv, const Environment& changes,
               const std::map<int, int>& fds) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (changes.count(entry.substr(0, entry.find('='))) == 0) {
                env.push_back(entry);
            }
        }
        for (const auto& [name, value] : changes) {
            if (value) {
                env.push_back(name + "=" + *value);
            }
        }
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        // Moved out of the way of the numbers they go to first.
        std::vector<std::pair<int, int>> moves;
        for (const auto& [target, source] : fds) {
            moves.emplace_back(target, source < 0 ? -1 : ::fcntl(source, F_DUPFD_CLOEXEC, 100));
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here: the test is threaded.
            ::prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0);
            // The signals of a failed write as a shell leaves them, whatever
            // the test runner does with them.
            struct sigaction standard {};
            standard.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &standard, nullptr);
            ::sigaction(SIGXFSZ, &standard, nullptr);
            for (int fd = 0; fd < 3; ++fd) {
                ::close(fd);
            }
            for (const auto& [target, source] : moves) {
                if (source >= 0) {
                    ::dup2(source, target);
                } else {
                    ::close(target);
                }
            }
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        for (const auto& move : moves) {
            if (move.second >= 0) {
                ::close(move.second);
            }
        }
        return pid_ > 0;
    }

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] bool running() const { return pid_ > 0 && !ended_; }

    // Waits up to `millis` for the program to end; true if it has.
    bool wait(int millis) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
        while (running()) {
            const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
            if (r == pid_) {
                ended_ = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ended_;
    }

    void signal(int number) const {
        if (running()) {
            ::kill(pid_, number);
        }
    }

    // After it has ended: whether it exited (rather than die of a signal),
    // and with what status.
    [[nodiscard]] bool exited() const { return ended_ && WIFEXITED(status_); }
    [[nodiscard]] int exitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    [[nodiscard]] int termSignal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

} // namespace ploketa::testing
