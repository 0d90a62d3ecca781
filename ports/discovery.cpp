/*
 * Gathers what the kernel tells about parallel ports through the proc, sys and dev trees named by
 * SystemRoots: the ports and their drivers, the I/O regions in use, the lockdown mode and the
 * process that has a device open. The functions share no state and can be called in any order;
 * readIoPorts() supplies raw text of the kind that parseIoPorts() takes apart. Read errors are not
 * reported as such: they show as an empty string, a shorter list or a port left out, so an empty
 * result can also mean that the caller was not allowed to look.
 */
#include "ports/discovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace ploketa::ports {

namespace {

// N of "parportN", or -1 for any other name (the directory also holds
// "default").
int portNumber(const std::string& name) {
    static const std::string prefix = "parport";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
        return -1;
    }
    int n = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        // The bound is tested before the multiplication, so n cannot overflow: 100000 may still
        // take a digit and become at most 1000009, and a further digit is refused.
        if (name[i] < '0' || name[i] > '9' || n > 100000) {
            return -1;
        }
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// The first line of a small text file, without its end; empty where it
// cannot be read.
std::string firstLine(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The drivers registered on a port: each has a directory of its own under
// devices/, beside the file "active" that names the one holding the claim.
void readDevices(const std::filesystem::path& portDir, DiscoveredPort& port) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path devices = portDir / "devices";
    for (fs::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) {
            port.registered.push_back(it->path().filename().string());
        }
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(port.registered.begin(), port.registered.end());
    // An empty name afterwards means that no driver holds the claim, or that the file could not be
    // read.
    port.active = firstLine(devices / "active");
    if (port.active == "none") {
        port.active.clear();
    }
}

bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

Discovery discoverPorts(const SystemRoots& roots) {
    namespace fs = std::filesystem;
    Discovery found;
    const fs::path dir = fs::path(roots.proc) / "sys/dev/parport";
    std::error_code ec;
    // Without the directory driverLoaded stays false, which tells a missing driver from a loaded
    // one that has found no ports.
    if (!fs::is_directory(dir, ec)) {
        return found;
    }
    found.driverLoaded = true;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const int number = portNumber(name);
        if (number < 0) {
            continue;
        }
        std::ifstream file(it->path() / "base-addr");
        unsigned long base = 0;
        // Only the first number is taken, as decimal: 888 gives 0x378. A port whose base is
        // unreadable or beyond the 16-bit I/O space is left out altogether.
        if (!(file >> base) || base > 0xFFFF) {
            continue;
        }
        DiscoveredPort port;
        port.number = number;
        port.base = static_cast<std::uint32_t>(base);
        // The path is put together from the name only; whether the device file exists is not
        // checked here.
        port.device = (fs::path(roots.dev) / name).string();
        readDevices(it->path(), port);
        found.ports.push_back(std::move(port));
    }
    std::sort(found.ports.begin(), found.ports.end(),
              [](const DiscoveredPort& a, const DiscoveredPort& b) { return a.number < b.number; });
    return found;
}

// Keeps only the innermost regions, judged by indentation: of "0000-0cf7 : PCI Bus" followed by an
// indented "0378-037a : parport0", just the second is returned.
std::vector<IoRegion> parseIoPorts(const std::string& text) {
    struct Line {
        std::size_t depth;
        IoRegion region;
    };
    std::vector<Line> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t depth = line.find_first_not_of(' ');
        if (depth == std::string::npos) {
            continue;
        }
        unsigned first = 0;
        unsigned last = 0;
        int nameAt = 0;
        // sscanf does not count %n in its result, so nameAt still being 0 is what reveals a
        // missing colon. It counts from the first non-blank: for "  0378-037a : parport0" it is
        // 12, and the name starts at 2 + 12.
        if (std::sscanf(line.c_str() + depth, "%x-%x : %n", &first, &last, &nameAt) != 2 ||
            nameAt == 0 || first > last) {
            continue;
        }
        lines.push_back(
            {depth, {first, last, line.substr(depth + static_cast<std::size_t>(nameAt))}});
    }
    std::vector<IoRegion> innermost;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Nested regions directly follow the one that encloses them, so looking at the next kept
        // line is enough.
        const bool hasInner = i + 1 < lines.size() && lines[i + 1].depth > lines[i].depth;
        if (!hasInner) {
            innermost.push_back(lines[i].region);
        }
    }
    return innermost;
}

std::string readIoPorts(const SystemRoots& roots) {
    // Read at every start, before anything else: with the system calls
    // alone, which cost a command a fraction of what a first file stream
    // (and the locale it sets up) would.
    const std::string path = roots.proc + "/ioports";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            // An interrupted read is tried again; any other error ends the loop and returns what
            // was read so far.
            text.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return text;
}

std::string kernelLockdown(const SystemRoots& roots) {
    const std::string path = roots.sys + "/kernel/security/lockdown";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char text[128];
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    const std::string_view read(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    // The mode in force is the bracketed one: "none [integrity] confidentiality" gives
    // "integrity".
    const std::size_t open = read.find('[');
    const std::size_t close = read.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
        return {};
    }
    return std::string(read.substr(open + 1, close - open - 1));
}

std::string processHolding(const SystemRoots& roots, const std::string& device) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The links under fd/ show resolved paths, so a device named through a symlink must be
    // resolved before comparing.
    fs::path wanted = fs::weakly_canonical(device, ec);
    if (ec) {
        wanted = device;
    }
    const std::string self = std::to_string(::getpid());
    for (fs::directory_iterator proc(roots.proc, ec), end; !ec && proc != end; proc.increment(ec)) {
        const std::string pid = proc->path().filename().string();
        if (!allDigits(pid) || pid == self) {
            continue;
        }
        // Kept apart from ec: a process that has exited or whose fd directory may not be read is
        // passed over, and the outer scan goes on.
        std::error_code fdError;
        for (fs::directory_iterator fd(proc->path() / "fd", fdError), fdEnd;
             !fdError && fd != fdEnd; fd.increment(fdError)) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(fd->path(), linkError);
            if (!linkError && (target == wanted || target == device)) {
                std::string name = firstLine(proc->path() / "comm");
                return (name.empty() ? "a program" : name) + " (pid " + pid + ")";
            }
        }
    }
    return {};
}

} // namespace ploketa::ports
