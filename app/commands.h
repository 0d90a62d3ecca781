// The commands that script the board without a display: write, read and
// watch. They run the panel's own transfers and paced wait on the same port
// layer, either on a port of their own or through a running panel.
#pragma once

#include "app/options.h"

#include <QString>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ploketa {

namespace ports {
struct DirectAccess;
}
namespace board {
class VirtualBoard;
}

// Switches as a transfer reads them: bit n - 1 is switch n.
using SwitchBits = std::uint8_t;

// Eight 0s and 1s, number 8 first, as the panel shows them left to right.
std::string leftToRight(const std::array<bool, 8>& levels);
std::string leftToRight(SwitchBits bits);

// One reading as `read` prints it (without the line's end); `lpt` is 1 to 3.
std::string formatReading(SwitchBits bits, ReadFormat format, int lpt);

// What a command drives: the board on a port of its own, or a running panel.
class BoardLink {
public:
    virtual ~BoardLink() = default;
    // Lights diodes 8 .. 1 as given (left to right): one output transfer.
    virtual bool write(const std::array<bool, 8>& diodes, QString& error) = 0;
    // One input transfer.
    virtual std::optional<SwitchBits> read(QString& error) = 0;
    // The port it drives, 1 to 3 for LPT1 .. LPT3.
    [[nodiscard]] virtual int lpt() const = 0;
};

// The command's own port LPT`lpt` on the process's port space, with the
// virtual board plugged in there if it is the one (its diodes are then told
// on `err` after each write, unless `err` is null).
std::unique_ptr<BoardLink> portLink(int lpt, std::shared_ptr<board::VirtualBoard> virtualBoard,
                                    std::FILE* err);

// What tests do between the readings of `watch`.
struct WatchHooks {
    // Called after each reading, before the pause (tests only).
    std::function<void()> afterReading;
};

// Runs `write`, `read` or `watch` on a port of the command's own, as the
// options say, and returns the exit status. Needs the application object (a QCoreApplication) to
// exist; prints results on `out` and everything else on `err`.
int runCommand(const Options& options, const ports::DirectAccess& direct, std::FILE* out,
               std::FILE* err);

// The same over a given link: a running panel, or a test's.
int runCommand(const Options& options, BoardLink& link, std::FILE* out, std::FILE* err,
               const WatchHooks& hooks = {});

} // namespace ploketa
