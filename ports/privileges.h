// What a program started with raised privileges (a binary given a
// capability) must not let its user do: have Qt, or the libraries Qt loads,
// run code from a place of the user's choosing, or hand the privileges on.
#pragma once

#include <string>
#include <vector>

namespace ploketa::ports {

// Whether the kernel started the program in secure mode (AT_SECURE): it
// gained privileges at exec, as a binary given a capability does.
bool startedPrivileged();

// Removes every environment variable by which Qt or the graphics and
// desktop libraries it may load would take code or plugins from a path or
// name the user chose: all QT_ and QML variables except those that only
// choose the window system, the scaling and accessibility; and the loader
// variables of OpenGL, EGL, GBM, Vulkan, VA-API, VDPAU, GTK, GIO, GdkPixbuf,
// tslib and Xlib's locale modules. Returns the names removed. Call it before
// any thread exists.
std::vector<std::string> clearCodeLoadingEnvironment();

// Sets no_new_privs: nothing this process could ever start would gain
// privileges at exec. Returns whether the kernel took it.
bool forbidNewPrivileges();

} // namespace ploketa::ports
