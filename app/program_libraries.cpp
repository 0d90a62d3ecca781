#include "app/program_libraries.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace ploketa {

namespace {

// lib/ploketa/<library> under the prefix of the program's own file
// (/usr/bin/ploketa: /usr/lib/ploketa/...), or empty where it is unknown.
std::string installedPath(const std::string& name) {
    char exe[PATH_MAX];
    if (realpath("/proc/self/exe", exe) == nullptr) {
        return {};
    }
    std::string prefix(exe);
    for (int up = 0; up < 2; ++up) { // the file's name, then its directory
        const auto slash = prefix.rfind('/');
        if (slash == std::string::npos) {
            return {};
        }
        prefix.resize(slash);
    }
    return prefix + "/lib/ploketa/" + name;
}

// The directories the loader searches for the program's own libraries, in
// its order: its run path, and the system's (the environment's only where
// the program runs without a capability). Asked of the loader rather than
// left to dlopen() by name, which searches the run path of whoever calls it:
// under a sanitizer, that is the sanitizer's library.
std::vector<std::string> searchedDirectories() {
    void* program = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (program == nullptr || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0) {
        return {};
    }
    std::vector<std::max_align_t> space(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(space.data());
    *info = size;
    if (dlinfo(program, RTLD_DI_SERINFO, info) != 0) {
        return {};
    }
    std::vector<std::string> directories;
    for (unsigned i = 0; i < info->dls_cnt; ++i) {
        directories.emplace_back(info->dls_serpath[i].dls_name);
    }
    return directories;
}

// The library's absolute path: installed, else where the loader would find it.
std::string libraryPath(const std::string& name, const std::string& installed) {
    if (!installed.empty() && access(installed.c_str(), F_OK) == 0) {
        return installed;
    }
    for (const std::string& directory : searchedDirectories()) {
        if (directory.starts_with('/')) {
            const std::string path = directory + "/" + name;
            if (access(path.c_str(), F_OK) == 0) {
                return path;
            }
        }
    }
    return {};
}

std::string loaderError() {
    const char* cause = dlerror();
    return cause ? cause : "unknown cause";
}

// Loads the library `name` (the `what`, "window library") and returns the
// address of its `entry`, or null with the cause in `error`.
void* loadEntry(const std::string& name, const std::string& what, const char* entry,
                std::string& error) {
    const std::string installed = installedPath(name);
    const std::string path = libraryPath(name, installed);
    if (path.empty()) {
        error = "cannot find the " + what + " " + name + " (reinstall ploketa" +
                (installed.empty() ? std::string(")") : ", which puts it at " + installed + ")");
        return nullptr;
    }
    // Loaded once for the rest of the run, its symbols resolved at once, so
    // that a library that does not fit the program says so here.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // The loader's cause names the file.
        error = "cannot load the " + what + ": " + loaderError() + " (reinstall ploketa)";
        return nullptr;
    }
    void* address = dlsym(library, entry);
    if (address == nullptr) {
        error = "the " + what + " " + path + " has no entry " + entry + ": " + loaderError() +
                " (reinstall ploketa)";
    }
    return address;
}

} // namespace

RunWindowsEntry loadWindowLibrary(std::string& error) {
    return reinterpret_cast<RunWindowsEntry>(
        loadEntry(kWindowLibraryName, "window library", kRunWindowsSymbol, error));
}

ConnectToPanelEntry loadBusLibrary(std::string& error) {
    return reinterpret_cast<ConnectToPanelEntry>(
        loadEntry(kBusLibraryName, "bus library", kConnectToPanelSymbol, error));
}

scope::SvgWriter loadSvgLibrary(std::string& error) {
    return reinterpret_cast<scope::SvgWriter>(
        loadEntry(kSvgLibraryName, "SVG library", scope::kSvgWriterSymbol, error));
}

} // namespace ploketa
