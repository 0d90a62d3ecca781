#include "link/port_io.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace ploketa {

namespace {

// Before the application object exists there is only the one thread.
[[maybe_unused]] bool onApplicationThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

// Ports below this are the machine's own system-board registers (DMA,
// interrupt and timer chips, ...), never a parallel port: an access there is
// a fault of the program (no port selected yet), refused and said once.
constexpr std::uint16_t kLowestParallelPort = 0x100;

bool refused(std::uint16_t port) {
    if (port >= kLowestParallelPort) {
        return false;
    }
    static bool said = false;
    if (!said) {
        said = true;
        std::fprintf(stderr,
                     "ploketa: refused an access to I/O port 0x%03x, where no parallel port can "
                     "be (no port selected); this is a fault of the program, please report it\n",
                     static_cast<unsigned>(port));
        std::fflush(stderr);
    }
    return true;
}

} // namespace

std::int32_t Port_podataka = 0;
std::int32_t Port_statusa = 0;

void selectPort(std::int32_t base) {
    Port_podataka = base;
    Port_statusa = Port_podataka + 1;
}

void PortSpace::attach(std::uint16_t base, std::uint16_t span, std::shared_ptr<PortDevice> device) {
    detach(base);
    if (device && span > 0) {
        windows_.push_back({base, span, std::move(device)});
    }
}

void PortSpace::detach(std::uint16_t base) {
    std::erase_if(windows_, [base](const Window& w) { return w.base == base; });
}

void PortSpace::detachAll() { windows_.clear(); }

std::shared_ptr<PortDevice> PortSpace::deviceAt(std::uint16_t base) const {
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [base](const Window& w) { return w.base == base; });
    return it == windows_.end() ? nullptr : it->device;
}

std::uint64_t PortSpace::failures() const {
    std::uint64_t count = 0;
    for (const Window& w : windows_) {
        count += w.device->failures();
    }
    return count;
}

std::optional<std::string> PortSpace::failedSince(std::uint64_t before, std::uint16_t base) const {
    if (failures() == before) {
        return std::nullopt;
    }
    std::string failure;
    if (const std::shared_ptr<PortDevice> device = deviceAt(base); device) {
        failure = device->failure();
    }
    for (const Window& w : windows_) {
        if (failure.empty()) {
            failure = w.device->failure();
        }
    }
    return (failure.empty() ? std::string("the port's driver failed an access") : failure) +
           "; the transfer failed";
}

void PortSpace::addObserver(PortObserver* observer) {
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void PortSpace::removeObserver(PortObserver* observer) {
    if (notifying_) {
        // Told of the access in progress: leave the list's shape alone until
        // the end of it.
        std::replace(observers_.begin(), observers_.end(), observer,
                     static_cast<PortObserver*>(nullptr));
    } else {
        std::erase(observers_, observer);
    }
}

const PortSpace::Window* PortSpace::find(std::uint16_t port) const {
    for (const Window& w : windows_) {
        if (port >= w.base && port - w.base < w.span) {
            return &w;
        }
    }
    return nullptr;
}

void PortSpace::notify(const PortAccess& access) {
    // On every access: no copy, no allocation. Observers added while being
    // told hear from the next access on; removed ones are dropped after it.
    const bool outermost = !notifying_;
    notifying_ = true;
    const std::size_t count = observers_.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (PortObserver* o = observers_[i]) {
            o->portAccessed(access);
        }
    }
    if (outermost) {
        notifying_ = false;
        std::erase(observers_, nullptr);
    }
}

void PortSpace::out(std::uint16_t port, std::uint8_t value) {
    Q_ASSERT(onApplicationThread());
    if (refused(port)) {
        return;
    }
    if (const Window* w = find(port)) {
        // Keep the device alive even if the write makes someone detach it.
        const auto device = w->device;
        device->write(static_cast<std::uint16_t>(port - w->base), value);
    }
    notify({PortDirection::Write, port, value});
}

std::uint8_t PortSpace::in(std::uint16_t port) {
    Q_ASSERT(onApplicationThread());
    std::uint8_t value = kEmptyBus;
    if (refused(port)) {
        return value;
    }
    if (const Window* w = find(port)) {
        const auto device = w->device;
        value = device->read(static_cast<std::uint16_t>(port - w->base));
    }
    notify({PortDirection::Read, port, value});
    return value;
}

PortSpace& ioSpace() {
    static PortSpace space;
    return space;
}

void PortOut(std::uint16_t port, std::uint8_t data) { ioSpace().out(port, data); }

std::uint8_t PortIn(std::uint16_t port) { return ioSpace().in(port); }

} // namespace ploketa
