// The built program at start-up, facing a display or a session bus that
// accepts the connection and never answers (a socket of the test's own):
// it ends by itself once its bound has passed, or at once on SIGINT, SIGTERM
// or SIGHUP, with the documented status and one line naming what did not
// answer; a trace file it created is removed, an existing one is untouched.
#include "support/raw_program.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace ploketa::testing;

namespace {

constexpr int kDisplay = 4713; // no X server runs there but the test's silent one
constexpr int kBoundSeconds = 10;
constexpr const char* kEarlierTrace = "12 W 0x378 0x00\n";

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A listening socket that takes connections and never says a word. An X
// server's is in the abstract namespace (where libxcb looks first), so that
// the test leaves no file in /tmp/.X11-unix.
class SilentServer {
public:
    explicit SilentServer(const std::string& name, bool abstract) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        name.copy(address.sun_path + offset, sizeof address.sun_path - 1 - offset);
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              ::listen(fd_, 8) == 0;
    }
    ~SilentServer() {
        for (const int fd : accepted_) {
            ::close(fd);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] bool ok() const { return ok_; }

    // Waits up to `millis` for a client; true once one has connected.
    bool accept(int millis) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, millis) != 1) {
            return false;
        }
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            accepted_.push_back(client);
        }
        return client >= 0;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::vector<int> accepted_;
};

enum class Silent { Display, SessionBus };
enum class TraceFile { Created, Existing };

struct StartCase {
    const char* name;
    Silent silent;
    int signal; // 0: none, the bound ends the wait
    TraceFile trace;
    int exitCode;
    std::string message; // %d: the display number
};

class SilentStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(SilentStart, EndsInBoundedTimeWithOneLineAndNoTraceLeftBehind) {
    const StartCase& c = GetParam();
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string trace = base + "/run.txt";
    if (c.trace == TraceFile::Existing) {
        std::ofstream(trace, std::ios::binary) << kEarlierTrace;
    }
    const std::string display = ":" + std::to_string(kDisplay);
    SilentServer server(c.silent == Silent::Display ? "/tmp/.X11-unix/X" + std::to_string(kDisplay)
                                                    : base + "/bus",
                        c.silent == Silent::Display);
    if (!server.ok()) {
        GTEST_SKIP() << "the silent server's socket could not be made: " << std::strerror(errno);
    }
    RawProgram::Environment env{{"WAYLAND_DISPLAY", std::nullopt},
                                {"XDG_RUNTIME_DIR", base},
                                {"ASAN_OPTIONS", "detect_leaks=0"}};
    if (c.silent == Silent::Display) {
        env["QT_QPA_PLATFORM"] = "xcb";
        env["DISPLAY"] = display;
        env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    } else {
        env["QT_QPA_PLATFORM"] = "offscreen";
        env["DISPLAY"] = std::nullopt;
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + base + "/bus";
    }
    const std::string errors = base + "/stderr";
    RawProgram program;
    ASSERT_TRUE(
        program.start({PLOKETA_BINARY, "--board=virtual", "--trace=" + trace}, env, errors));
    // The program is waiting once it has connected.
    ASSERT_TRUE(server.accept(60'000)) << readFile(errors);
    const auto waitingSince = std::chrono::steady_clock::now();
    if (c.signal != 0) {
        program.signal(c.signal);
    }
    // Generous: the bound plus a loaded machine's delays.
    ASSERT_TRUE(program.wait((kBoundSeconds + 50) * 1000)) << "still running:\n"
                                                           << readFile(errors);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - waitingSince)
                            .count();
    EXPECT_TRUE(program.exited()) << "died of signal " << program.termSignal();
    EXPECT_EQ(program.exitCode(), c.exitCode) << readFile(errors);
    std::string message = c.message;
    if (const std::size_t at = message.find("%d"); at != std::string::npos) {
        message.replace(at, 2, std::to_string(kDisplay));
    }
    EXPECT_EQ(readFile(errors), message + "\n");
    if (c.signal == 0) {
        EXPECT_GE(waited, kBoundSeconds * 1000 - 500) << "gave up before its bound";
    } else {
        // At once, not at the bound.
        EXPECT_LT(waited, kBoundSeconds * 1000) << "waited for the bound despite the signal";
    }
    struct stat st {};
    if (c.trace == TraceFile::Existing) {
        EXPECT_EQ(readFile(trace), kEarlierTrace);
    } else {
        EXPECT_NE(::lstat(trace.c_str(), &st), 0) << "the trace file it created is left";
    }
}

const std::string kDisplayRemedy =
    " (check that DISPLAY or WAYLAND_DISPLAY names a display server that runs)";
const std::string kBusRemedy =
    " (check that the session's D-Bus daemon runs, or unset DBUS_SESSION_BUS_ADDRESS)";

INSTANTIATE_TEST_SUITE_P(
    Waits, SilentStart,
    ::testing::Values(
        StartCase{"DisplayBound", Silent::Display, 0, TraceFile::Created, 1,
                  "ploketa: the display ':%d' did not answer within 10 s" + kDisplayRemedy},
        StartCase{"DisplayBoundExistingTrace", Silent::Display, 0, TraceFile::Existing, 1,
                  "ploketa: the display ':%d' did not answer within 10 s" + kDisplayRemedy},
        StartCase{"DisplaySigterm", Silent::Display, SIGTERM, TraceFile::Created, 143,
                  "ploketa: ended by SIGTERM while waiting for the display ':%d' to answer"},
        StartCase{"DisplaySigint", Silent::Display, SIGINT, TraceFile::Existing, 130,
                  "ploketa: ended by SIGINT while waiting for the display ':%d' to answer"},
        StartCase{"DisplaySighup", Silent::Display, SIGHUP, TraceFile::Created, 129,
                  "ploketa: ended by SIGHUP while waiting for the display ':%d' to answer"},
        StartCase{"SessionBusBound", Silent::SessionBus, 0, TraceFile::Created, 1,
                  "ploketa: the session bus did not answer within 10 s" + kBusRemedy},
        StartCase{"SessionBusSigterm", Silent::SessionBus, SIGTERM, TraceFile::Existing, 143,
                  "ploketa: ended by SIGTERM while waiting for the session bus to answer"},
        StartCase{"SessionBusSigint", Silent::SessionBus, SIGINT, TraceFile::Created, 130,
                  "ploketa: ended by SIGINT while waiting for the session bus to answer"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
