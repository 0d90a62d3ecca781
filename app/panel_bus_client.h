// The commands' side of the session bus: a command goes through the panel
// that runs on this session instead of taking the port itself.
#pragma once

#include "app/commands.h"

#include <cstdio>
#include <memory>

namespace ploketa {

// A link through the panel that runs on this session, or none where there is
// no session bus or no panel on it. Says on `err` that it goes through the
// panel.
std::unique_ptr<BoardLink> connectToRunningPanel(const Options& options, std::FILE* err);

} // namespace ploketa
