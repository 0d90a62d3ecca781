// The commands that script the board without a display: write, read and
// watch. They run the panel's own transfers and paced wait on the same port
// layer, either on a port of their own or through a running panel.
#pragma once

#include "app/options.h"

#include <QString>

#include <cstddef>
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

// What a command drives: the board on a port of its own, or a running panel.
class BoardLink {
public:
    virtual ~BoardLink() = default;
    // Lights the diodes as given: one output transfer.
    virtual bool write(Pattern diodes, QString& error) = 0;
    // One input transfer.
    virtual std::optional<Pattern> read(QString& error) = 0;
    // The port it drives, its row of the port table.
    [[nodiscard]] virtual std::size_t lpt() const = 0;
};

// The command's own port (row `lpt` of the port table) on the process's port space, with the
// virtual board plugged in there if it is the one (its diodes are then told
// on `err` after each write, unless `err` is null).
std::unique_ptr<BoardLink>
portLink(std::size_t lpt, std::shared_ptr<board::VirtualBoard> virtualBoard, std::FILE* err);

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
