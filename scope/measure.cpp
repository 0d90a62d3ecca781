/*
 * Finds edges by comparing each sample with the one before it, so an edge carries the stamp of the
 * first sample that shows the new level. The searches take a split from the recorder's binary
 * search and walk outward from it, backward and forward, until they meet an edge or a time limit.
 * A pulse is put together from such walks, and the formatters turn microseconds into text.
 */
#include "scope/measure.h"

#include "scope/lines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ploketa::scope {

namespace {

// A negative `line` compares the six lines one by one; register bits that belong to no line are
// ignored.
bool differs(const Sample& a, const Sample& b, int line) {
    if (line >= 0) {
        return level(a, line) != level(b, line);
    }
    for (int l = 0; l < kLineCount; ++l) {
        if (level(a, l) != level(b, l)) {
            return true;
        }
    }
    return false;
}

// The first edge of `line` at a sample numbered from `from` on, stamped no
// later than `untilUs`.
std::optional<std::uint64_t> edgeForward(const SampleRecorder& r, std::uint64_t from,
                                         std::int64_t untilUs, int line) {
    // The oldest held sample has no held predecessor, so the walk starts one after it: n - 1 would
    // otherwise name a slot the ring has reused, or wrap below zero.
    for (std::uint64_t n = std::max(from, r.first() + 1); n < r.end(); ++n) {
        if (r.at(n).timeUs > untilUs) {
            break;
        }
        if (differs(r.at(n - 1), r.at(n), line)) {
            return n;
        }
    }
    return std::nullopt;
}

// The last edge of `line` at a sample numbered below `before`, stamped no
// earlier than `sinceUs`.
std::optional<std::uint64_t> edgeBackward(const SampleRecorder& r, std::uint64_t before,
                                          std::int64_t sinceUs, int line) {
    // Stopping at first() + 1 keeps n - 1 held after the decrement; an empty record does not enter
    // the loop.
    for (std::uint64_t n = std::min(before, r.end()); n > r.first() + 1;) {
        --n;
        if (r.at(n).timeUs < sinceUs) {
            break;
        }
        if (differs(r.at(n - 1), r.at(n), line)) {
            return n;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> nearestEdge(const SampleRecorder& r, std::int64_t timeUs,
                                        std::int64_t withinUs, int line) {
    // The split is the first sample later than `timeUs`, so an edge stamped exactly then is found
    // by the backward walk alone.
    const std::uint64_t split = r.upperBound(timeUs);
    const auto later = edgeForward(r, split, timeUs + withinUs, line);
    const auto earlier = edgeBackward(r, split, timeUs - withinUs, line);
    if (!later && !earlier) {
        return std::nullopt;
    }
    if (!later) {
        return r.at(*earlier).timeUs;
    }
    if (!earlier) {
        return r.at(*later).timeUs;
    }
    const std::int64_t a = r.at(*earlier).timeUs;
    const std::int64_t b = r.at(*later).timeUs;
    // A tie goes to the earlier edge: 90 and 110 around 100 give 90.
    return timeUs - a <= b - timeUs ? a : b;
}

std::optional<std::int64_t> Pulse::widthUs() const {
    if (startUs && endUs) {
        return *endUs - *startUs;
    }
    return std::nullopt;
}

std::optional<std::int64_t> Pulse::gapUs() const {
    if (endUs && nextUs) {
        return *nextUs - *endUs;
    }
    return std::nullopt;
}

std::optional<Pulse> pulseAt(const SampleRecorder& r, int line, std::int64_t timeUs,
                             std::int64_t limitUs) {
    const std::uint64_t split = r.upperBound(timeUs);
    // This also covers an empty record, where first() and end() are both 0.
    if (split == r.first()) {
        return std::nullopt; // before the record
    }
    Pulse p;
    p.high = level(r.at(split - 1), line);
    if (const auto start = edgeBackward(r, split, timeUs - limitUs, line)) {
        p.startUs = r.at(*start).timeUs;
    }
    if (const auto end = edgeForward(r, split, timeUs + limitUs, line)) {
        p.endUs = r.at(*end).timeUs;
        // The limit is counted afresh from the end edge, so `nextUs` can lie up to twice `limitUs`
        // after `timeUs`.
        if (const auto next = edgeForward(r, *end + 1, *p.endUs + limitUs, line)) {
            p.nextUs = r.at(*next).timeUs;
        }
    }
    return p;
}

std::string formatDuration(std::int64_t us) {
    char text[48];
    // The magnitude picks the unit while the signed value is printed: -1500 gives "-1.500 ms".
    // Seconds begin at 10,000,000.
    const std::int64_t a = std::llabs(us);
    if (a < 1000) {
        std::snprintf(text, sizeof text, "%lld \u00b5s", static_cast<long long>(us));
    } else if (a < 10'000'000) {
        std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(us) / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
    }
    return text;
}

std::string cursorReadout(std::optional<std::int64_t> c1, std::optional<std::int64_t> c2,
                          std::int64_t originUs) {
    std::string out;
    if (c1) {
        out += "C1 " + formatDuration(*c1 - originUs);
    }
    if (c2) {
        out += (out.empty() ? "" : "  ") + std::string("C2 ") + formatDuration(*c2 - originUs);
    }
    if (c1 && c2) {
        out += "  \u0394 " + formatDuration(*c2 - *c1);
    }
    return out;
}

} // namespace ploketa::scope
