// The millisecond tick counter that paces the transfers: 32 bits, unsigned,
// wrapping to 0 after 2^32 - 1, counted on the monotonic clock.
#pragma once

#include <cstdint>
#include <functional>

namespace ploketa {

using TickSource = std::function<std::uint32_t()>;

// Milliseconds since an arbitrary fixed point, modulo 2^32.
std::uint32_t tickCount();

// The monotonic clock's milliseconds, modulo 2^32 (whole milliseconds,
// truncated); what tickCount() reads unless a source has been installed.
std::uint32_t monotonicTickCount();

// The monotonic clock (CLOCK_MONOTONIC) in nanoseconds; the counter above is
// this divided by 10^6, truncated.
std::int64_t monotonicNanoseconds();

// Replaces the counter (tests); an empty source restores the monotonic one.
void setTickSource(TickSource source);

// Whether a source other than the monotonic clock is installed.
bool tickSourceInstalled();

// Installs a counter for the lifetime of the object.
class ScopedTickSource {
public:
    explicit ScopedTickSource(TickSource source) { setTickSource(std::move(source)); }
    ~ScopedTickSource() { setTickSource({}); }
    ScopedTickSource(const ScopedTickSource&) = delete;
    ScopedTickSource& operator=(const ScopedTickSource&) = delete;
};

} // namespace ploketa
