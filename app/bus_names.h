// The names under which the running panel answers scripts on the D-Bus
// session bus, shared by the panel's side and the commands' side.
#pragma once

namespace ploketa::bus {

inline constexpr const char* kService = "org.ploketa.Panel";
inline constexpr const char* kPath = "/org/ploketa/Panel";
inline constexpr const char* kInterface = "org.ploketa.Panel";

// Errors the panel answers with.
inline constexpr const char* kErrorInvalidArgs = "org.ploketa.Panel.Error.InvalidArgs";
inline constexpr const char* kErrorBusy = "org.ploketa.Panel.Error.Busy";
inline constexpr const char* kErrorInterleaved = "org.ploketa.Panel.Error.Interleaved";
inline constexpr const char* kErrorClosed = "org.ploketa.Panel.Error.Closed";
inline constexpr const char* kErrorPortFailed = "org.ploketa.Panel.Error.PortFailed";

// Long enough for a transfer inside a nest of others; short enough that a
// script does not hang on a panel that has stopped answering.
inline constexpr int kCallTimeoutMs = 30000;
// What a command gives the session bus to connect and to say whether the
// panel is there.
inline constexpr int kConnectTimeoutMs = 5000;

} // namespace ploketa::bus
