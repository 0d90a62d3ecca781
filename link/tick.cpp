/*
 * Tick counts come from one process-wide replaceable function, or from the monotonic clock while
 * that function is empty.
 */
#include "link/tick.h"

#include <time.h>

namespace ploketa {

namespace {
TickSource& installedSource() {
    // Built empty on first use, so calls during static initialization work too.
    static TickSource source;
    return source;
}
} // namespace

std::int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::uint32_t monotonicTickCount() {
    // The cast keeps the low 32 bits: 4294967297 ms reads as 1.
    return static_cast<std::uint32_t>(monotonicNanoseconds() / 1'000'000);
}

std::uint32_t tickCount() {
    const TickSource& source = installedSource();
    return source ? source() : monotonicTickCount();
}

void setTickSource(TickSource source) { installedSource() = std::move(source); }

bool tickSourceInstalled() { return static_cast<bool>(installedSource()); }

} // namespace ploketa
