#include "link/tick.h"

#include <chrono>

namespace ploketa {

namespace {
TickSource& installedSource() {
    static TickSource source;
    return source;
}
} // namespace

std::uint32_t monotonicTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t tickCount() {
    const TickSource& source = installedSource();
    return source ? source() : monotonicTickCount();
}

void setTickSource(TickSource source) { installedSource() = std::move(source); }

} // namespace ploketa
