// Preloaded into the panel program by its end-to-end test: stands in for
// the ppdev driver on the fake device files the test made (regular files
// under a /dev root of its own), logs every ppdev call, and plays the user.
//
//   PLOKETA_SHIM_LOG     file to which each ppdev call is appended as a line
//                        ("claim", "w 06", "r", "release", "close", ...)
//   PLOKETA_SHIM_STATUS  the status register's value, in hex (default 7f)
//   PLOKETA_SHIM_HELD    "1": another program holds the port for itself, so
//                        every claim is refused (ENXIO)
//   PLOKETA_SHIM_FAIL    "write": every PPWDATA fails with EIO; "read":
//                        every PPRSTATUS does
//   PLOKETA_SHIM_PLAY    "upisi": once the window's activation has written
//                        the data register, press D1 and D8 and then
//                        "Upisi", and close the window when the transfer's
//                        last byte is out; "close": close the window as
//                        soon as the program runs its event loop
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <linux/ppdev.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

// The activation's write and the output transfer's 26.
constexpr int kWritesToWatch = 27;

std::set<int>& fakeFds() {
    // Never destroyed: the program's own statics release and close their
    // ports at exit, after this library's would be gone.
    static auto* fds = new std::set<int>;
    return *fds;
}

void log(const char* line) {
    const char* path = std::getenv("PLOKETA_SHIM_LOG");
    if (path == nullptr) {
        return;
    }
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

bool playing(const char* script) {
    const char* play = std::getenv("PLOKETA_SHIM_PLAY");
    return play != nullptr && std::strcmp(play, script) == 0;
}

bool failing(const char* access) {
    const char* fail = std::getenv("PLOKETA_SHIM_FAIL");
    return fail != nullptr && std::strcmp(fail, access) == 0;
}

QWidget* control(const char* name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (QWidget* w = top->findChild<QWidget*>(QString::fromLatin1(name))) {
            return w;
        }
    }
    return nullptr;
}

void press(const char* name) {
    if (QWidget* w = control(name)) {
        const QPointF centre(w->width() / 2.0, w->height() / 2.0);
        QMouseEvent event(QEvent::MouseButtonPress, centre, w->mapToGlobal(centre), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &event);
    }
}

void closeSoon() {
    QTimer::singleShot(0, qApp, [] { QApplication::closeAllWindows(); });
}

void written(unsigned char byte) {
    static int count = 0;
    char line[16];
    std::snprintf(line, sizeof line, "w %02x", byte);
    log(line);
    if (!playing("upisi")) {
        return;
    }
    ++count;
    if (count == 1) {
        QTimer::singleShot(0, qApp, [] {
            press("D1");
            press("D8");
            if (auto* upisi = qobject_cast<QPushButton*>(control("Upisi"))) {
                upisi->click();
            }
        });
    } else if (count == kWritesToWatch) {
        closeSoon();
    }
}

int fakeIoctl(int fd, unsigned long request, void* argument) {
    auto* byte = static_cast<unsigned char*>(argument);
    switch (request) {
    case PPEXCL:
        log("exclusive");
        return 0;
    case PPCLAIM:
        if (const char* held = std::getenv("PLOKETA_SHIM_HELD"); held != nullptr && *held == '1') {
            log("claim refused");
            errno = ENXIO;
            return -1;
        }
        fakeFds().insert(fd);
        log("claim");
        return 0;
    case PPRELEASE:
        log("release");
        return 0;
    case PPDATADIR:
        log("forward");
        return 0;
    case PPWDATA:
        if (failing("write")) {
            errno = EIO;
            return -1;
        }
        written(*byte);
        return 0;
    case PPRSTATUS: {
        if (failing("read")) {
            errno = EIO;
            return -1;
        }
        const char* status = std::getenv("PLOKETA_SHIM_STATUS");
        *byte = static_cast<unsigned char>(std::strtoul(status ? status : "7f", nullptr, 16));
        log("r");
        return 0;
    }
    default:
        errno = ENOTTY;
        return -1;
    }
}

bool isFake(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

void startUp() {
    if (playing("close") && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        closeSoon();
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startUp)

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (_IOC_TYPE(request) == PP_IOCTL && isFake(fd)) {
        return fakeIoctl(fd, request, argument);
    }
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto next = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, argument);
}

extern "C" int close(int fd) {
    if (fakeFds().erase(fd) != 0) {
        log("close");
    }
    using Close = int (*)(int);
    static const auto next = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
    return next(fd);
}
