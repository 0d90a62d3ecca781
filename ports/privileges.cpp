/*
 * Tells whether the process was started with raised privileges, clears environment variables that
 * could make libraries load chosen code, and bars gaining privileges through later execs. The
 * three functions share no state and do not call one another. Clearing helps only against code
 * that reads the environment afterwards, so it belongs before such libraries start and before
 * other threads use the environment.
 */
#include "ports/privileges.h"

#include <sys/auxv.h>
#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace ploketa::ports {

namespace {

// Beginnings of the names that choose code: plugin and import paths,
// plugin and driver names, modules to load.
constexpr std::array<std::string_view, 17> kCodeLoadingPrefixes{
    "QT_",    "QML",         "LIBGL_", "MESA_",      "EGL_",         "__EGL_",
    "__GLX_", "GBM_",        "VK_",    "LIBVA_",     "VDPAU_",       "GTK",
    "GIO_",   "GDK_PIXBUF_", "TSLIB_", "XLOCALEDIR", "XLOCALELIBDIR"};

// Qt variables that only choose among what is installed, or tune it.
constexpr std::array<std::string_view, 8> kKeptQtVariables{"QT_QPA_PLATFORM",
                                                           "QT_SCALE_FACTOR",
                                                           "QT_SCREEN_SCALE_FACTORS",
                                                           "QT_ENABLE_HIGHDPI_SCALING",
                                                           "QT_SCALE_FACTOR_ROUNDING_POLICY",
                                                           "QT_FONT_DPI",
                                                           "QT_ACCESSIBILITY",
                                                           "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"};

// The exact names are tested first because they also begin with QT_: QT_QPA_PLATFORM is kept,
// while QT_QPA_PLATFORM_PLUGIN_PATH matches only the prefix and is cleared.
bool loadsCode(std::string_view name) {
    if (std::find(kKeptQtVariables.begin(), kKeptQtVariables.end(), name) !=
        kKeptQtVariables.end()) {
        return false;
    }
    return std::any_of(kCodeLoadingPrefixes.begin(), kCodeLoadingPrefixes.end(),
                       [name](std::string_view prefix) { return name.rfind(prefix, 0) == 0; });
}

} // namespace

// The kernel fixes AT_SECURE at exec, so dropping privileges later does not change the answer.
bool startedPrivileged() { return ::getauxval(AT_SECURE) != 0; }

std::vector<std::string> clearCodeLoadingEnvironment() {
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        const std::string_view name(*entry, equals == nullptr
                                                ? std::strlen(*entry)
                                                : static_cast<std::size_t>(equals - *entry));
        if (loadsCode(name)) {
            // Stores a copy, as the view points into the environment that is changed below.
            names.emplace_back(name);
        }
    }
    // Unset after the walk: unsetenv moves the entries.
    for (const std::string& name : names) {
        ::unsetenv(name.c_str());
    }
    return names;
}

// Cannot be undone, and children inherit it: set-user-ID programs such as sudo gain nothing when
// run from here afterwards.
bool forbidNewPrivileges() { return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0; }

} // namespace ploketa::ports
