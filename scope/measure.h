// Measurements on the held samples: the edge nearest a moment, the pulse of a
// line around a moment, and the read-outs of two cursors. Each looks at the
// samples near the moment only (binary search), never at the whole record.
#pragma once

#include "scope/samples.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ploketa::scope {

// The moment of the edge of `line` (or of any line, for -1) nearest to
// `timeUs` no further than `withinUs` away; nullopt if none.
std::optional<std::int64_t> nearestEdge(const SampleRecorder& samples, std::int64_t timeUs,
                                        std::int64_t withinUs, int line = -1);

// The level of `line` at `timeUs`, between the edges around it.
struct Pulse {
    bool high = false;
    std::optional<std::int64_t> startUs; // the edge that began it, if held
    std::optional<std::int64_t> endUs;   // the edge that ended it, if any yet
    std::optional<std::int64_t> nextUs;  // the edge after that, if any yet

    [[nodiscard]] std::optional<std::int64_t> widthUs() const;
    // From the end of this pulse to the next edge of the line.
    [[nodiscard]] std::optional<std::int64_t> gapUs() const;
};
// Searching at most `limitUs` on either side of `timeUs`.
std::optional<Pulse> pulseAt(const SampleRecorder& samples, int line, std::int64_t timeUs,
                             std::int64_t limitUs);

// Two cursors' read-out: "C1 120.000 ms  C2 130.500 ms  Δ 10.500 ms", times
// from `originUs`; either cursor may be unset.
std::string cursorReadout(std::optional<std::int64_t> c1, std::optional<std::int64_t> c2,
                          std::int64_t originUs);

// "10.500 ms", "2.000 s", "350 µs": a duration in the unit that suits it.
std::string formatDuration(std::int64_t us);

} // namespace ploketa::scope
