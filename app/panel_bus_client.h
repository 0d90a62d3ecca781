// The commands' side of the session bus: a command goes through the panel
// that runs on this session instead of taking the port itself. It lives in
// the bus library (app/program_libraries.h), which the program loads only for
// a command that may go through the panel, so that the others never load Qt
// D-Bus and libdbus.
#pragma once

#include "app/commands.h"

#include <cstdio>
#include <memory>

namespace ploketa {

// A link through the panel that runs on this session, or none where there is
// no session bus or no panel on it. Says on `err` that it goes through the
// panel.
std::unique_ptr<BoardLink> connectToRunningPanel(const Options& options, std::FILE* err);

// The bus library's entry, found by name (kConnectToPanelSymbol):
// connectToRunningPanel(), the link handed over to the caller (null: none).
using ConnectToPanelEntry = BoardLink* (*)(const Options& options, std::FILE* err);
inline constexpr char kConnectToPanelSymbol[] = "ploketa_connect_to_running_panel";

} // namespace ploketa
